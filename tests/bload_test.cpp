// Binary files on tape, loaded by BLOAD in the emulated MSX. BLOAD on tape
// reads every byte from the header's start to its end and waits for any
// that are missing, so a file that holds fewer bytes than its header's span
// must go onto the tape ending at its last byte.
#include <gtest/gtest.h>

#include "read_back.h"

namespace {

// All four pages on RAM, so that the store of a file meant for page 0 (or
// for the video memory, as screen dumps are) shows in RAM as well.
constexpr std::uint8_t AllPagesOnSlot2 = 0xAA;

// BLOAD"CAS:" takes the first binary file on the tape and stores exactly
// start to end from it: every byte the file holds there, and nothing after.
void ExpectBloadStores(const msx::Tape &tape, std::uint16_t start, const Bytes &bytes) {
  msx::Machine machine(msx::RamInPrimarySlot(2), tape);
  machine.WritePort(0xA8, AllPagesOnSlot2);
  machine.TypeLine("BLOAD\"CAS:\"\r");
  const msx::RunResult result = machine.Run();
  EXPECT_EQ(result.fault, "");
  EXPECT_EQ(result.outcome, msx::Outcome::BasicIdle);
  EXPECT_EQ(result.loads, 1);
  EXPECT_TRUE(machine.RamBytes(start, bytes.size()) == bytes) << "the file's bytes did not all arrive";
  EXPECT_TRUE(machine.RamTags(start, bytes.size()) == std::vector<msx::Provenance>(bytes.size(), msx::ByLoad(1)));
  if (start + bytes.size() <= 0xFFFF) {
    EXPECT_EQ(machine.RamTags(static_cast<std::uint16_t>(start + bytes.size()), 1)[0], msx::Untouched())
        << "BLOAD stored past the file's last byte";
  }
}

Bytes Header(std::uint16_t start, std::uint16_t end, std::uint16_t exec) {
  return {static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(end),
          static_cast<std::uint8_t>(end >> 8),   static_cast<std::uint8_t>(exec), static_cast<std::uint8_t>(exec >> 8)};
}

struct RealBinary {
  const char *name;
  std::uint16_t start;
  std::uint16_t end;  // on the tape
  std::uint16_t exec;
};

class RealBinaryLoad : public testing::TestWithParam<std::tuple<RealBinary, char>> {};

TEST_P(RealBinaryLoad, ArrivesIntact) {
  const auto &[binary, speed] = GetParam();
  const Bytes file = ReadFileBytes(RealFixture(binary.name));
  const ReadBack back = EncodeAndRead("/E", {{binary.name, file}}, speed, "99");
  ASSERT_EQ(back.run.status, 0) << back.run.output;
  ASSERT_EQ(back.files.size(), 1u);
  ASSERT_EQ(back.files[0].data.size(), 1u);
  const Bytes &block = back.files[0].data[0].bytes;
  ASSERT_GE(block.size(), 6u);
  EXPECT_TRUE(Bytes(block.begin(), block.begin() + 6) == Header(binary.start, binary.end, binary.exec))
      << "binary header";
  const Bytes loaded(file.begin() + 7, file.begin() + 7 + (binary.end - binary.start + 1));
  ExpectBloadStores(BlocksOf(back.reading), binary.start, loaded);
}

// Every real binary file the tool accepts (SCHEADER.BIN holds only its
// header and is refused). The ends as the tape must give them.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, RealBinaryLoad,
    testing::Combine(testing::Values(RealBinary{"BACONLDR.BIN", 0x9000, 0xAD12, 0x9000},  // declares 0xAD13
                                     RealBinary{"HRAERR0.BIN", 0xC000, 0xC005, 0xC000},   // declares 0xC006
                                     RealBinary{"GLNTAPU.BIN", 0xC007, 0xC2AA, 0xC007},   // declares 0xC2BE
                                     RealBinary{"SCSPRITE.BIN", 0x3800, 0x3BDF, 0x0000},  // 992 of 2048 bytes
                                     // These hold a byte more than their span: written as they are.
                                     RealBinary{"GLTARGET.BIN", 0x8007, 0x9600, 0x8007},
                                     RealBinary{"GLUSR.BIN", 0x0007, 0x15EA, 0x0007},
                                     RealBinary{"LOGICR.SC2", 0x0000, 0x37FF, 0x0000},
                                     RealBinary{"GOODEND.SCR", 0x19A0, 0x1AFF, 0x0000}),
                     testing::Values('1', '2')),
    [](const testing::TestParamInfo<std::tuple<RealBinary, char>> &info) {
      std::string name = std::get<0>(info.param).name;
      for (char &c : name) c = c == '.' ? '_' : c;
      return name + (std::get<1>(info.param) == '1' ? "_1200" : "_2400");
    });

// On a BASIC-led tape a binary file is an ordinary binary tape file: the
// same end rule holds there.
TEST(BasicLedTape, AShortBinaryEndsAtItsLastByte) {
  const Bytes program = WithEnd(BinaryFile(0xC000, 500, 0xC000), 0xC3FF);
  const ReadBack back = EncodeAndRead("/M", {{"MENU.BAS", TextFile(300)}, {"GAME.BIN", program}}, '2', "50");
  ASSERT_EQ(back.run.status, 0) << back.run.output;
  ASSERT_EQ(back.files.size(), 2u);
  const Bytes &block = back.files[1].data.at(0).bytes;
  EXPECT_TRUE(Bytes(block.begin(), block.begin() + 6) == Header(0xC000, 0xC1F3, 0xC000)) << "binary header";
  ExpectBloadStores(BlocksOf(back.reading), 0xC000, Bytes(program.begin() + 7, program.end()));
}

}  // namespace
