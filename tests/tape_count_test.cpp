// The WAV header declares the tape before its first sample is written; the
// count must match the samples that follow, worked out here by hand.
#include <gtest/gtest.h>

#include <cstring>

#include <sonitra/encode.h>
#include <sonitra/settings.h>
#include <sonitra/signal.h>

#include "msx_files.h"
#include "run_tool.h"

namespace {

std::uint32_t Dword(const Bytes &b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

TEST(WavHeader, LaidOutLittleEndianByteForByte) {
  struct WavHeader header = {};
  std::memcpy(header.WavHeaderID, "RIFF", 4);
  std::memcpy(header.MMFileType, "WAVE", 4);
  std::memcpy(header.FormatID, "fmt ", 4);
  std::memcpy(header.DataID, "data", 4);
  header.FormatSize = 16;
  header.FormatTag = 1;
  header.NumChannels = 1;
  header.SamplesPerSec = 11025;
  header.BytesPerSec = 11025;
  header.Dummy = 1;
  header.BitsPerSample = 8;
  header.PureSampleLength = 100000;
  header.SampleLength = 100036;
  BYTE bytes[WavHeaderSize];
  WavHeaderBytes(header, bytes);
  const Bytes expected = {0x52, 0x49, 0x46, 0x46, 0xC4, 0x86, 0x01, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6D, 0x74,
                          0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x11, 0x2B, 0x00, 0x00, 0x11, 0x2B,
                          0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x64, 0x61, 0x74, 0x61, 0xA0, 0x86, 0x01, 0x00};
  EXPECT_EQ(Bytes(bytes, bytes + WavHeaderSize), expected);
}

struct CountCase {
  const char *name;
  std::string key;            // /E or /M
  std::vector<Bytes> files;   // written as F0.BIN, F1.BIN, ...
  char speed;                 // '1' or '2'
  std::uint32_t samples;      // worked out by hand (see each row)
};

class TapeCount : public testing::TestWithParam<CountCase> {};

TEST_P(TapeCount, HeaderDeclaresExactlyTheSamplesWritten) {
  const CountCase &c = GetParam();
  ScratchFolder folder;
  std::vector<std::string> args = {c.key};
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    const std::string name = "F" + std::to_string(i) + ".BIN";
    WriteFileBytes(folder.File(name), c.files[i]);
    args.push_back(name);
  }
  const ToolRun run = RunTool(args, std::string(1, c.speed) + "50", folder.Path());
  ASSERT_EQ(run.status, 0) << run.output;
  const Bytes wav = ReadFileBytes(folder.File("F0.WAV"));
  const std::uint32_t rate = c.speed == '1' ? 11025 : 22050;
  EXPECT_EQ(Dword(wav, 40), c.samples) << "PureSampleLength";
  EXPECT_EQ(Dword(wav, 4), c.samples + 36) << "SampleLength";
  EXPECT_EQ(Dword(wav, 24), rate) << "SamplesPerSec";
  EXPECT_EQ(Dword(wav, 28), rate) << "BytesPerSec";
  EXPECT_EQ(wav.size(), 44u + c.samples);
}

// At 1200 bps one file's opening and the final pause take
// 2*11025 + 66150 (long header) + 11025 + 11025 + 25 = 110275 samples, a
// short header 1102*10 = 11020, a framed byte 110, with 16 bytes of ID and
// name. At 2400 bps (22050 Hz): 220525, 22050 and 110. On a multi-file tape
// a file's opening without the final pause is 100985 (1200) samples.
INSTANTIATE_TEST_SUITE_P(
    Tapes, TapeCount,
    testing::Values(
        // 110275 + 11020 + (16 + 99) * 110
        CountCase{"Binary1200", "/E", {BinaryFile(0xC000, 93, 0xC000)}, '1', 133945},
        // 220525 + 22050 + (16 + 99) * 110
        CountCase{"Binary2400", "/E", {BinaryFile(0xC000, 93, 0xC000)}, '2', 255225},
        // The same, holding fewer bytes than its header's span: its end is
        // rewritten, its bytes unchanged.
        CountCase{"ShortBinary1200", "/E", {WithEnd(BinaryFile(0xC000, 93, 0xC000), 0xCFFF)}, '1', 133945},
        // 110275 + 11020 + (16 + 99 + 7) * 110
        CountCase{"Tokenized1200", "/E", {TokenizedFile(100)}, '1', 134715},
        // 110275 + 2 * 11020 + (16 + 300 + 256) * 110
        CountCase{"Ascii300At1200", "/E", {TextFile(300)}, '1', 195235},
        // 220525 + 3 * 22050 + (16 + 513 + 256) * 110
        CountCase{"Ascii513At2400", "/E", {TextFile(513)}, '2', 373025},
        // 110275 + 11020 + (16 + 16384 + 6 + 80) * 110
        CountCase{"RomLoaderLoad1200", "/E", {RomImage(16384, 0x4010)}, '1', 1934755},
        // 110275 + 11020 + (16 + 16384 + 6) * 110
        CountCase{"RomDirectLoad1200", "/E", {RomImage(16384, 0x8010)}, '1', 1925955},
        // 110275 + 11020 + (16 + 32768 + 248) * 110, and the second file:
        // 2*11025 + 11025 + 66150 + 11020 + 16 * 110 = 112005
        CountCase{"Rom32K1200", "/E", {RomImage(32768, 0x4010)}, '1', 3866820},
        // 220525 + 22050 + (16 + 32768 + 248) * 110 + (44100 + 22050 + 132300 + 22050 + 1760)
        CountCase{"Rom32K2400", "/E", {RomImage(32768, 0x4010)}, '2', 4098355},
        // (100985 + 11020 + (100 + 105) * 110) + (100985 + 11020 + (200 + 105) * 110) + 11050
        CountCase{"ChainOfTwo1200", "/M", {BinaryFile(0xC000, 93, 0xC000), BinaryFile(0xC000, 193, 0xC000)}, '1', 291160},
        // (100985 + 3 * 11020 + (600 + 256) * 110) + (100985 + 11020 + 99 * 110) + 11050
        CountCase{"BasicLed1200", "/M", {TextFile(600), BinaryFile(0xC000, 93, 0xC000)}, '1', 362150},
        // 2400: a file's opening is 44100 + 132300 + 1760 + 22050 = 200210;
        // (200210 + 22050 + 205 * 110) + 22075
        CountCase{"ChainOfOne2400", "/M", {BinaryFile(0xC000, 93, 0xC000)}, '2', 266885},
        // A CAS image of a header block, a data block of 98 bytes padded to
        // 104 and a block of no header, 5 bytes padded to 8:
        // (22050 + 66150 + 16 * 110) + (11025 + 11020 + 104 * 110) + (11020 + 8 * 110) + 11050
        CountCase{"Cas1200", "/E", {CasImage({HeaderBlock(0xD0, "GAME"), Bytes(98, 0x66), Bytes(5, 0x55)})}, '1', 146395},
        // (44100 + 132300 + 1760) + (22050 + 22050 + 11440) + (22050 + 880) + 22075
        CountCase{"Cas2400", "/E", {CasImage({HeaderBlock(0xD0, "GAME"), Bytes(98, 0x66), Bytes(5, 0x55)})}, '2', 278705}),
    [](const testing::TestParamInfo<CountCase> &info) { return std::string(info.param.name); });

}  // namespace
