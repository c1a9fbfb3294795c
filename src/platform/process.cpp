// The end of the process, kept apart so that a test harness can stop a run
// without ending itself.
#include <sonitra/platform.h>

#include <cstdlib>

void EndProcess(int status) { std::exit(status); }
