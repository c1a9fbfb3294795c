// Recordings of an MSX saving to tape, read by /D: each gives back the
// file the MSX held in memory, byte for byte, and the blocks it wrote, in
// either polarity. The MSX's own timing is unlike this tool's: at 2400
// baud its 0 bit lasts longer than its 1 bit, and after each block it
// holds its last half-cycle with no closing edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "decode_run.h"
#include "read_back.h"

namespace {

std::string Recording(const std::string &name) { return std::string(FIXTURES_DIR) + "/recordings/" + name; }

// The trailer of seven 0x00 bytes the MSX writes after a program's end.
Bytes WithTrailer(Bytes program) {
  program.insert(program.end(), 7, 0x00);
  return program;
}

Bytes WithoutMark(const Bytes &file) { return Bytes(file.begin() + 1, file.end()); }

struct MsxRecording {
  const char *name;
  std::string wav;
  std::string file;
  std::uint8_t id;
  std::string tapeName;
  std::string line;  // as /D shows it
  bool basic;
};

class MsxRecordingRead : public testing::TestWithParam<std::tuple<MsxRecording, bool>> {};

TEST_P(MsxRecordingRead, GivesBackTheFileAndItsBlocks) {
  const MsxRecording &r = std::get<0>(GetParam());
  const bool inverted = std::get<1>(GetParam());
  ScratchFolder folder;
  Bytes wav = ReadFileBytes(Recording(r.wav));
  if (inverted) {
    // Its 8-bit samples, after the data chunk's name and length, turned
    // around the middle line 128; 0 has no opposite.
    const std::string data = "data";
    auto at = std::search(wav.begin(), wav.end(), data.begin(), data.end());
    ASSERT_NE(at, wav.end());
    for (at += 8; at != wav.end(); ++at) *at = static_cast<std::uint8_t>(*at == 0 ? 255 : 256 - *at);
  }
  WriteFileBytes(folder.File("TAPE.WAV"), wav);
  const ToolRun run = RunTool({"/D", "TAPE.WAV"}, "", folder.Path());
  EXPECT_EQ(AfterBanner(run.output),
            "\n" + r.line + "\n Tape image - TAPE.CAS\n\n 1 file in 2 blocks, all read\n" + Done);
  EXPECT_EQ(run.status, 0);
  const Bytes file = ReadFileBytes(Recording(r.file));
  EXPECT_TRUE(ReadFileBytes(folder.File(r.file)) == file);
  const Bytes data = r.basic ? WithTrailer(WithoutMark(file)) : WithoutMark(file);
  EXPECT_TRUE(ReadFileBytes(folder.File("TAPE.CAS")) == CasImage({HeaderBlock(r.id, r.tapeName), data}));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, MsxRecordingRead,
    testing::Combine(
        testing::Values(
            // CSAVE at 1200 baud: the tone runs about 2 % fast (1225 baud).
            MsxRecording{"Csave1200", "BASPRG-1200.WAV", "BASPRG.BAS", 0xD3, "BASPRG",
                         "  0:00  1  BASIC   \"BASPRG\"  411 bytes  1250 baud  ok  BASPRG.BAS\n", true},
            // BSAVE at 2400 baud: the 1 bits' tone, two cycles of 181 us,
            // is what the header tone's speed shows.
            MsxRecording{"Bsave2400", "BINDAT-2400.WAV", "BINDAT.BIN", 0xD0, "BINDAT",
                         "  0:00  1  binary  \"BINDAT\"  C000-C7FF exec C000  2750 baud  ok  BINDAT.BIN\n", false}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<MsxRecording, bool>> &info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Inverted" : "");
    });

}  // namespace
