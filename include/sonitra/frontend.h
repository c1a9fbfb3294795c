// The front end: the run from the banner to the completion message.
#ifndef SONITRA_FRONTEND_H
#define SONITRA_FRONTEND_H

void PrintHelp();
int SonitraMain(int argc, char **argv);

#endif
