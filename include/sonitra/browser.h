// What the platform gives the tool in a browser page: the keys the page
// types for the prompts, and the end of a run, which unwinds back to the
// page's call instead of ending anything.
#ifndef SONITRA_BROWSER_H
#define SONITRA_BROWSER_H

// Thrown by EndProcess: the run is over with this status.
struct RunEnded {
  int Status;
};

// The answers to the run's prompts, one key each; ReadKey gives NoKey after
// the last.
void TypeKeys(const char *keys);

#endif
