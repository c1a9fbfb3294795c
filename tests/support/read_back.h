// The tool's tape as an MSX would see it: run the tool on some files, then
// read its WAV back through the signal reader.
#ifndef SONITRA_TESTS_READ_BACK_H
#define SONITRA_TESTS_READ_BACK_H

#include <string>
#include <utility>
#include <vector>

#include "msx_files.h"
#include "msx_machine.h"
#include "run_tool.h"
#include "tape_reader.h"
#include "wav_file.h"

struct ReadBack {
  ToolRun run;
  tape::Wav wav;
  tape::Reading reading;
  std::vector<tape::TapeFile> files;
};

using NamedFile = std::pair<std::string, Bytes>;

// Writes the files into a fresh folder and runs `sonitra key names...`
// with the speed key ('1' or '2') and two level digits; the WAV is read
// back when the run succeeds.
ReadBack EncodeAndRead(const std::string &key, const std::vector<NamedFile> &files, char speed,
                       const std::string &level);

constexpr std::uint8_t BasicId = 0xD3;
constexpr std::uint8_t BinaryId = 0xD0;
constexpr std::uint8_t AsciiId = 0xEA;

struct ExpectedFile {
  std::uint8_t id;
  std::string name;
  std::vector<Bytes> blocks;
};

// What the MSX must receive for one disk file as an ordinary tape file:
// the type byte is dropped; a binary file that holds fewer bytes than its
// header's span ends at its last byte; tokenized BASIC ends with seven
// zeros; ASCII goes in 256-byte blocks, the last running on into 256
// end-of-file marks.
ExpectedFile Expected(const std::string &tapeName, const Bytes &file);

// The run succeeded and the tape holds these files, block for block, every
// block read with a safe margin.
void ExpectFiles(const ReadBack &back, const std::vector<ExpectedFile> &expected);

// The blocks in tape order, as the emulated MSX's cassette holds them.
msx::Tape BlocksOf(const tape::Reading &reading);

#endif
