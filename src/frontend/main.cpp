#include <sonitra/frontend.h>

int main(int argc, char **argv) { return SonitraMain(argc, argv); }
