#include <sonitra/sonitra.h>

int main(int argc, char **argv) { return SonitraMain(argc, argv); }
