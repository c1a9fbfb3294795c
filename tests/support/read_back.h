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

// The blocks in tape order, as the emulated MSX's cassette holds them.
msx::Tape BlocksOf(const tape::Reading &reading);

#endif
