// Recordings that stop or drop out: what was read is kept, in the file and
// in the CAS image, the listing says how much is missing and from where,
// and the run ends with status 20; with no file on the recording at all,
// status 19 and nothing written.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "channel_model.h"
#include "decode_run.h"
#include "read_back.h"

namespace {

// GLTARGET.BIN at 1200 bps: its header block, then one data block of 5633
// bytes (the binary header and 5627 bytes) from about 10 s to 66 s.
struct Recorded {
  channel::Signal signal;
  tape::Reading reading;
  Bytes file;
};

Recorded RecordTarget() {
  Recorded recorded;
  recorded.file = ReadFileBytes(RealFixture("GLTARGET.BIN"));
  const ReadBack back = EncodeAndRead("/E", {{"GLTARGET.BIN", recorded.file}}, '1', "99");
  EXPECT_EQ(back.run.status, 0);
  recorded.signal = channel::FromTape(back.wav.samples, back.wav.sampleRate);
  recorded.reading = back.reading;
  return recorded;
}

double SecondsOf(const Recorded &recorded, std::size_t sample) { return double(sample) / recorded.signal.rate; }

// The unread count and the place on the file's line, M:SS in seconds.
struct UnreadOnScreen {
  long bytes = -1;
  int from = -1;
};

UnreadOnScreen Unread(const std::string &screen) {
  std::smatch match;
  UnreadOnScreen unread;
  if (std::regex_search(screen, match, std::regex("([0-9]+) bytes? unread from ([0-9]+):([0-9][0-9])  GLTARG.BIN"))) {
    unread.bytes = std::stol(match[1].str());
    unread.from = 60 * std::stoi(match[2].str()) + std::stoi(match[3].str());
  }
  return unread;
}

// The binary header promises 6 + 5626 bytes: what is kept and what is
// counted unread make them up.
void ExpectKeptAsRead(const ScratchFolder &folder, const ToolRun &run, const Recorded &recorded,
                      double failedAt) {
  EXPECT_EQ(run.status, 20);
  EXPECT_NE(run.output.find(Message(20)), std::string::npos);
  EXPECT_EQ(FolderNames(folder.Path()), (std::set<std::string>{"CUT.WAV", "GLTARG.BIN", "CUT.CAS"}));
  const Bytes kept = ReadFileBytes(folder.File("GLTARG.BIN"));
  ASSERT_GT(kept.size(), 7u);
  ASSERT_LT(kept.size(), recorded.file.size());
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), recorded.file.begin())) << "the bytes kept are not the file's";
  const UnreadOnScreen unread = Unread(run.output);
  EXPECT_EQ(unread.bytes + static_cast<long>(kept.size()) - 1, 6 + 5626) << run.output;
  EXPECT_NEAR(unread.from, failedAt, 1.0) << "the listing tells where reading stopped, to the second";
  // The image holds the header block whole and the data block as read.
  EXPECT_TRUE(ReadFileBytes(folder.File("CUT.CAS")) ==
              CasImage({recorded.reading.blocks[0].bytes, Bytes(kept.begin() + 1, kept.end())}));
}

TEST(CutRecording, InTheMiddleOfADataBlock) {
  const Recorded recorded = RecordTarget();
  ASSERT_EQ(recorded.reading.blocks.size(), 2u);
  const tape::Block &data = recorded.reading.blocks[1];
  const double cut = SecondsOf(recorded, (data.dataStart + data.dataEnd) / 2);
  ScratchFolder folder;
  channel::WriteRecording(folder.File("CUT.WAV"), channel::Cut(recorded.signal, 0, cut), channel::Format::Pcm16Wav);
  const ToolRun run = RunTool({"/D", "CUT.WAV"}, "", folder.Path());
  ExpectKeptAsRead(folder, run, recorded, cut);
}

TEST(CutRecording, WithADropoutOfAFifthOfASecond) {
  const Recorded recorded = RecordTarget();
  ASSERT_EQ(recorded.reading.blocks.size(), 2u);
  const tape::Block &data = recorded.reading.blocks[1];
  const double at = SecondsOf(recorded, (data.dataStart + data.dataEnd) / 2);
  channel::Signal signal = recorded.signal;
  channel::Dropout(signal, at, 0.2);
  ScratchFolder folder;
  channel::WriteRecording(folder.File("CUT.WAV"), signal, channel::Format::Pcm16Wav);
  const ToolRun run = RunTool({"/D", "CUT.WAV"}, "", folder.Path());
  ExpectKeptAsRead(folder, run, recorded, at);
}

struct NoFileCase {
  const char *name;
  double from;
  double to;
};

class CutToNoFile : public testing::TestWithParam<NoFileCase> {};

TEST_P(CutToNoFile, FindsNoFileAndWritesNothing) {
  const Recorded recorded = RecordTarget();
  ScratchFolder folder;
  channel::WriteRecording(folder.File("CUT.WAV"), channel::Cut(recorded.signal, GetParam().from, GetParam().to),
                          channel::Format::Pcm16Wav);
  const ToolRun run = RunTool({"/D", "CUT.WAV"}, "", folder.Path());
  EXPECT_EQ(AfterBanner(run.output), "\n\n 0 files in 0 blocks, all read\n" + Message(19));
  EXPECT_EQ(run.status, 19);
  EXPECT_EQ(FolderNames(folder.Path()), std::set<std::string>{"CUT.WAV"});
}

// The tape opens with 2 s of silence and a 6 s header tone.
INSTANTIATE_TEST_SUITE_P(Recordings, CutToNoFile,
                         testing::Values(NoFileCase{"OnlyALeader", 2.5, 7.5}, NoFileCase{"NoSignal", 0, 1.9}),
                         [](const testing::TestParamInfo<NoFileCase> &info) { return std::string(info.param.name); });



// A recording that stops in the header tone of a block a file's header
// promises: the file could not be read, however whole the blocks before
// it came back, and the line and the summary say which block is missing.
struct LostBlockCase {
  const char *name;
  NamedFile file;
  std::size_t lostBlock;  // the recording stops half a second into its header tone
  std::string screen;
};

class LostBlock : public testing::TestWithParam<LostBlockCase> {};

TEST_P(LostBlock, IsNoFileRead) {
  const LostBlockCase &c = GetParam();
  const ReadBack back = EncodeAndRead("/E", {c.file}, '1', "99");
  ASSERT_EQ(back.run.status, 0);
  ASSERT_GT(back.reading.blocks.size(), c.lostBlock);
  const channel::Signal signal = channel::FromTape(back.wav.samples, back.wav.sampleRate);
  const tape::Tone &tone = back.reading.tones[back.reading.blocks[c.lostBlock].tone];
  const double cut = double(tone.start) / signal.rate + 0.5;
  ScratchFolder folder;
  channel::WriteRecording(folder.File("CUT.WAV"), channel::Cut(signal, 0, cut), channel::Format::Pcm16Wav);
  const ToolRun run = RunTool({"/D", "CUT.WAV"}, "", folder.Path());
  EXPECT_EQ(AfterBanner(run.output), c.screen + Message(20));
  EXPECT_EQ(run.status, 20);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, LostBlock,
    testing::Values(
        LostBlockCase{"BinaryData", {"GAME.BIN", BinaryFile(0xC000, 200, 0xC000)}, 1,
                      "\n  0:02  1  binary  \"GAME  \"  (no data)  1100 baud  data block missing\n"
                      "\n Tape image - CUT.CAS\n"
                      "\n 1 file in 1 block, 1 block missing\n"},
        LostBlockCase{"LastAsciiBlock", {"TEXT.ASC", TextFile(600)}, 3,
                      "\n  0:02  1  ASCII   \"TEXT  \"  2 blocks  1100 baud  last block missing  TEXT.ASC\n"
                      "\n Tape image - CUT.CAS\n"
                      "\n 1 file in 3 blocks, 1 block missing\n"}),
    [](const testing::TestParamInfo<LostBlockCase> &info) { return std::string(info.param.name); });
// A crackle right after the data block's last byte, as loud as the tape,
// is no part of the block: every byte the file's structure promises was
// read, and the run says so.
TEST(CrackleAfterTheBlock, ChangesNoStatus) {
  const Recorded recorded = RecordTarget();
  ASSERT_EQ(recorded.reading.blocks.size(), 2u);
  channel::Signal signal = recorded.signal;
  // 60 ms of random full-scale samples from just after the last stop bits.
  const std::size_t from = recorded.reading.blocks[1].dataEnd + static_cast<std::size_t>(0.002 * signal.rate);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> level(-0.9F, 0.9F);
  for (std::size_t n = from; n < from + static_cast<std::size_t>(0.06 * signal.rate) && n < signal.samples.size(); ++n)
    signal.samples[n] = level(random);
  ScratchFolder folder;
  channel::WriteRecording(folder.File("CUT.WAV"), signal, channel::Format::Pcm16Wav);
  const ToolRun run = RunTool({"/D", "CUT.WAV"}, "", folder.Path());
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("1 file in 2 blocks, all read"), std::string::npos) << run.output;
  EXPECT_TRUE(ReadFileBytes(folder.File("GLTARG.BIN")) == recorded.file);
}

}  // namespace
