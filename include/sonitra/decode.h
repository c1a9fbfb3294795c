// Reading recorded tapes back: the blocks a sound recording holds.
#ifndef SONITRA_DECODE_H
#define SONITRA_DECODE_H

#include <sonitra/types.h>

#include <vector>

// One block read off a recording: the bytes between a header tone and the
// end of the signal that carries them, cut where the tape's file structure
// says the block ends.
struct DecodedBlock {
  double Seconds = 0;        // where its header tone starts on the recording
  double Baud = 0;           // measured on its header tone
  std::vector<BYTE> Bytes;   // as far as they could be read
  DWORD Unread = 0;          // bytes the structure promises that could not be read
  double FailedSeconds = 0;  // where reading stopped, when Unread is not 0
};

// Reads every block of a sound recording in tape order, streaming it;
// false when the file is not a sound recording that can be read.
bool ReadRecording(const char *path, std::vector<DecodedBlock> &blocks);

#endif
