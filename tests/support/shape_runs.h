// The decoder measured from outside, shared by the test table and the
// sweep in bench/: a tape in one of many shapes with the files it must give
// back, the impairments of the road from tape to recording at a setting,
// and what a run of /D got wrong.
#ifndef SONITRA_TESTS_SHAPE_RUNS_H
#define SONITRA_TESTS_SHAPE_RUNS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "channel_model.h"
#include "msx_files.h"
#include "run_tool.h"
#include "tape_shapes.h"

// A tape to decode and what it must give back.
struct TestTape {
  channel::Signal signal;
  double oneBitHz = 0;                               // the 1-bit tone, for the band limits
  std::vector<Bytes> blocks;                         // as played: the CAS image must keep them so
  std::vector<std::pair<std::string, Bytes>> files;  // disk name and bytes
  std::vector<shapes::Placement> places;             // of each block
};

// "Own" (the tool's tape of a BASIC program, at 44100 Hz as a sound card
// records it) and the name of every generated shape.
std::vector<std::string> ShapeNames();

// A generated shape carries a real BASIC program and a real binary: two
// tape files, four blocks. Throws std::invalid_argument for an unknown
// shape.
TestTape MakeTestTape(const std::string &shape, int baud);

// One of the MSX's own recordings shipped with the tests, and the disk
// files the MSX held when it saved it.
struct MsxRecording {
  std::string wav;
  int baud;
  std::vector<std::pair<std::string, std::string>> files;  // tape name, disk file
};
const std::vector<MsxRecording> &MsxRecordings();
std::string RecordingFixture(const std::string &name);
TestTape RecordingTape(const MsxRecording &recording);

// One impairment a recording may suffer, from the weakest setting to the
// strongest; the goal is the strongest a decoder must read at each speed,
// none where the row only must get no worse.
struct Impairment {
  std::string label;  // a name for tests, one word
  std::string name;   // as a table shows it
  std::string unit;
  std::vector<double> settings;
  std::optional<double> goal1200;
  std::optional<double> goal2400;
  bool at2400 = true;  // the telephone band cuts off the 2400-baud 1-bit tone
  // Writes the recording of `s` at this setting into `folder`, giving its
  // path. The seed picks the noise, the dips and the clicks.
  std::function<std::string(channel::Signal s, const TestTape &tape, double setting, std::uint32_t seed,
                            const std::string &folder)>
      record;
};
const std::vector<Impairment> &Impairments();
const Impairment &ImpairmentLabelled(const std::string &label);

// The recording as a 16-bit WAV named TAPE.WAV in `folder`.
std::string WriteTapeWav(const channel::Signal &s, const std::string &folder);

// /D of a recording into a fresh folder.
struct Decoding {
  ToolRun run;
  ScratchFolder out;
};
void Decode(const std::string &recording, Decoding &d);

// What keeps a run from having read the tape fully: a status other than 0,
// no "all read", a disk file missing or other than the one on the tape, a
// CAS image other than the blocks as played, a file more. Empty when the
// tape was read fully.
std::string Differences(const Decoding &d, const TestTape &tape);

// The screen line of the file with this tape name, or "".
std::string LineOf(const std::string &screen, const std::string &tapeName);
bool SaysOk(const std::string &line);

// Where a run claimed more than it read: status 0 for a tape not read
// fully, or "ok" on the line of a file that is not the one on the tape.
// Empty when every claim holds.
std::string FalseClaims(const Decoding &d, const TestTape &tape);

#endif
