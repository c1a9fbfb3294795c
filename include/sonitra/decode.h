// Reading recorded tapes back: the blocks a sound recording holds, the disk
// files and the CAS image they give, and the /D and /L stages.
#ifndef SONITRA_DECODE_H
#define SONITRA_DECODE_H

#include <sonitra/tape.h>
#include <sonitra/types.h>

#include <string>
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

// What one tape file gives back as a disk file in the current folder.
struct RecoveredFile {
  TapeFile File = {};          // its blocks, as GroupTapeFiles grouped them
  DWORD Number = 0;            // its number in the listing; 0 for a block of no file
  std::string Description;     // its part of the listing line (DescribeTapeFile)
  std::string DiskName;        // the disk file it goes into; empty when it makes none
  bool StartsDiskFile = false; // false for the second file of a 32 KB image: the first holds its bytes
  std::vector<BYTE> DiskBytes;
  DWORD Unread = 0;            // bytes of its blocks that could not be read
  double FailedSeconds = 0;    // where the first of them failed
};

// The tape files of these blocks in tape order, each with the disk file it
// makes: tokenized BASIC as NAME.BAS, binaries as NAME.BIN, ASCII as
// NAME.ASC, and what this tool's loaders carry as the files that went in
// (cartridge images as NAME.ROM, chain programs as NAME.BIN).
std::vector<RecoveredFile> RecoverFiles(const std::vector<DecodedBlock> &blocks);

// The blocks as a CAS image: each block at a multiple of 8 bytes behind the
// block marker, the gaps filled with 0x00.
std::vector<BYTE> CasImage(const std::vector<DecodedBlock> &blocks);

// /D: decodes the recording named at FirstFileArgument into its disk files
// and NAME.CAS, all in the current folder.
void DecodeFile();
// /L: lists the files of a recording or of a CAS image; writes nothing.
void ListTapeFiles();

#endif
