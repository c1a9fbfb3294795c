// Within the platform layer: what the handler of an ending signal undoes
// before the process dies of it.
#ifndef SONITRA_PLATFORM_ENDING_H
#define SONITRA_PLATFORM_ENDING_H

// Installs that handler for every signal whose default action ends the
// process, at the start of every run.
void CatchEndingSignals();
// Removes the output file still under its temporary name, if there is one;
// safe to call from a signal handler.
void RemoveUnfinishedOutput();

#endif
