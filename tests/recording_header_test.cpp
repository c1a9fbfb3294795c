// Recordings as sound programs write them. A WAV written to a pipe could
// not go back to give its length (0, 0x7FFFFFFF or 0xFFFFFFFF): it is read
// to the end of the file, and nothing is missing. A file whose header
// promises more than it holds, in any format, is read as far as it goes; a
// line says where it stops and how much is missing, and the run ends with
// status 20 even where the cut falls between files.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>

#include "decode_run.h"
#include "shape_runs.h"

namespace {

constexpr int Pcm16 = SF_FORMAT_PCM_16;

void PutDword(Bytes &bytes, std::size_t at, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
}

std::size_t Find(const Bytes &bytes, const std::string &text) {
  const auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
  EXPECT_NE(at, bytes.end()) << text;
  return static_cast<std::size_t>(at - bytes.begin());
}

struct Decoded {
  ToolRun run;
  std::set<std::string> names;
  std::map<std::string, Bytes> files;
};

Decoded DecodeBytes(const Bytes &recording) {
  ScratchFolder folder;
  WriteFileBytes(folder.File("TAPE.SND"), recording);
  Decoded decoded;
  decoded.run = RunTool({"/D", "TAPE.SND"}, "", folder.Path());
  decoded.names = FolderNames(folder.Path());
  for (const std::string &name : decoded.names) decoded.files[name] = ReadFileBytes(folder.File(name));
  return decoded;
}

Bytes Recorded(int format) {
  static const channel::Signal signal = ThreeFileRecording();
  ScratchFolder folder;
  WriteSound(folder.File("TAPE.SND"), signal, format);
  return ReadFileBytes(folder.File("TAPE.SND"));
}

// ---- A pipe's WAV ----

class PipeWav : public testing::TestWithParam<std::uint32_t> {};

TEST_P(PipeWav, IsReadToTheEndOfTheFile) {
  const Bytes whole = Recorded(SF_FORMAT_WAV | Pcm16);
  Bytes piped = whole;
  PutDword(piped, 4, GetParam());
  PutDword(piped, Find(piped, "data") + 4, GetParam());
  const Decoded expected = DecodeBytes(whole);
  const Decoded got = DecodeBytes(piped);
  EXPECT_EQ(expected.run.status, 0) << expected.run.output;
  EXPECT_EQ(got.run.status, 0);
  EXPECT_EQ(AfterBanner(got.run.output), AfterBanner(expected.run.output));
  EXPECT_EQ(got.names, expected.names);
  for (const auto &[name, bytes] : expected.files) {
    if (name != "TAPE.SND") {
      EXPECT_TRUE(got.files.at(name) == bytes) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(DataSizes, PipeWav, testing::Values(0U, 0x7FFFFFFFU, 0xFFFFFFFFU),
                         [](const testing::TestParamInfo<std::uint32_t> &info) {
                           return info.param == 0 ? std::string("Zero") : info.param == 0x7FFFFFFF ? "Max31" : "Max32";
                         });

// ---- An MP3 ----

// libsndfile counts an MP3's frames from its bytes, at 48 kbit/s some
// thousands more than its decoder then gives: a whole MP3 is read with
// nothing missing.
TEST(Mp3, WholeIsNotCalledShort) {
  const TestTape tape = MakeTestTape("Own", 1200);
  ScratchFolder folder;
  const std::string recording = folder.File("TAPE.MP3");
  channel::WriteMp3(recording, tape.signal, 48);
  Decoding d;
  Decode(recording, d);
  EXPECT_EQ(Differences(d, tape), "") << d.run.output;
  EXPECT_EQ(d.run.output.find("short of the length"), std::string::npos) << d.run.output;
}

// ---- Cut short ----

// Where each file's header tone starts is left out (M:SS): the cut is what
// these lines show.
std::string Untimed(const std::string &screen) {
  return std::regex_replace(screen, std::regex("\n  [0-9]+:[0-9][0-9]  "), "\n  M:SS  ");
}

const std::string FirstLine = "  M:SS  1  binary  \"FIRST \"  C000-C129 exec C000  2200 baud  ok  FIRST.BIN\n";
const std::string AllLines = FirstLine +
                             "  M:SS  2  binary  \"SECOND\"  D000-D0C9 exec D000  2200 baud  ok  SECOND.BIN\n"
                             "  M:SS  3  binary  \"THIRD \"  E000-E069 exec E000  2200 baud  ok  THIRD.BIN\n";

struct CutCase {
  const char *name;
  int format;
  // What the file is made: cut after the first file, at 12.5 s of its
  // 34.35 s; or its header's length changed.
  std::function<Bytes(Bytes)> cut;
  std::string screen;  // after the banner, up to the summary
  std::set<std::string> names;
};

// Its sound starts after a header of this many bytes: 16-bit mono samples
// fill the rest.
std::size_t SoundStart(const Bytes &file) { return file.size() - static_cast<std::size_t>(34.35 * 44100) * 2; }

Bytes CutAt12_5(Bytes file) {
  file.resize(SoundStart(file) + static_cast<std::size_t>(12.5 * 44100) * 2);
  return file;
}

const std::string CutLine = "\n The recording stops at 0:12, 21.9 s short of the length its header gives\n";
const std::set<std::string> FirstOnly = {"TAPE.SND", "FIRST.BIN", "TAPE.CAS"};

class CutShort : public testing::TestWithParam<CutCase> {};

TEST_P(CutShort, SaysWhatIsMissing) {
  const CutCase &c = GetParam();
  const Decoded got = DecodeBytes(c.cut(Recorded(c.format)));
  const std::string screen = Untimed(AfterBanner(got.run.output));
  EXPECT_EQ(screen.substr(0, screen.find("\n Tape image")), "\n" + c.screen) << screen;
  EXPECT_NE(screen.find(Message(20)), std::string::npos) << screen;
  EXPECT_EQ(got.run.status, 20);
  EXPECT_EQ(got.names, c.names);
  if (c.screen.find("ok  FIRST.BIN") != std::string::npos) {
    EXPECT_TRUE(got.files.at("FIRST.BIN") == ThreeFiles[0].second);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CutShort,
    testing::Values(CutCase{"Wav", SF_FORMAT_WAV | Pcm16, CutAt12_5, FirstLine + CutLine, FirstOnly},
                    CutCase{"Aiff", SF_FORMAT_AIFF | Pcm16, CutAt12_5, FirstLine + CutLine, FirstOnly},
                    CutCase{"W64", SF_FORMAT_W64 | Pcm16, CutAt12_5, FirstLine + CutLine, FirstOnly},
                    CutCase{"Rf64", SF_FORMAT_RF64 | Pcm16, CutAt12_5, FirstLine + CutLine, FirstOnly},
                    CutCase{"Caf", SF_FORMAT_CAF | Pcm16, CutAt12_5, FirstLine + CutLine, FirstOnly},
                    CutCase{"Au", SF_FORMAT_AU | Pcm16, CutAt12_5, FirstLine + CutLine, FirstOnly},
                    // Its data size in the ds64 chunk that opens it: 1 TB
                    // is 12466118.2 s of this sound, 34.35 s of it there.
                    CutCase{"Rf64ClaimingATerabyte", SF_FORMAT_RF64 | Pcm16,
                            [](Bytes file) {
                              const std::uint64_t terabyte = std::uint64_t{1} << 40;
                              PutDword(file, 28, static_cast<std::uint32_t>(terabyte));
                              PutDword(file, 32, static_cast<std::uint32_t>(terabyte >> 32));
                              return file;
                            },
                            AllLines +
                                "\n The recording stops at 0:34, 12466083.9 s short of the length its header gives\n",
                            {"TAPE.SND", "FIRST.BIN", "SECOND.BIN", "THIRD.BIN", "TAPE.CAS"}},
                    // Its samples compressed, the pauses to almost nothing:
                    // a cut at three tenths of its bytes falls in the
                    // first file's data, and its header (STREAMINFO) gives
                    // the frames there should be.
                    CutCase{"Flac", SF_FORMAT_FLAC | Pcm16,
                            [](Bytes file) {
                              file.resize(file.size() * 3 / 10);
                              return file;
                            },
                            "  M:SS  1  binary  \"FIRST \"  C000-C129 exec C000  2200 baud  258 bytes unread from 0:10  "
                            "FIRST.BIN\n\n The recording stops at 0:10, 24.0 s short of the length its header gives\n",
                            FirstOnly}),
    [](const testing::TestParamInfo<CutCase> &info) { return std::string(info.param.name); });

}  // namespace
