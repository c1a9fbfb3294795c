// The command line's tape: the WAV file, its samples appended as they are
// made.
#include <sonitra/failure.h>
#include <sonitra/signal.h>

void BeginTape(DWORD sampleCount) { CreateOutputFile(sampleCount); }

bool WriteTapeSamples(const BYTE *samples, std::size_t count) {
  return std::fwrite(samples, 1, count, OutputFileHandle) == count;
}

void EndTape() { FinishOutputFile(); }
