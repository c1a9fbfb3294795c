// Several files on one tape. A chain tape runs in the emulated MSX: each
// loader moves its program home, types the command for the next file and
// starts the program, which returns to BASIC at once. A BASIC-led tape is
// read back file by file.
#include <gtest/gtest.h>

#include <algorithm>

#include <sonitra/loaders.h>

#include "read_back.h"

namespace {

using msx::Outcome;

constexpr std::uint8_t Return = 0xC9;  // each test program returns at once

Bytes Program(std::uint16_t start, std::size_t length) {
  Bytes file = BinaryFile(start, length, start);
  file[7] = Return;
  return file;
}

Bytes Body(const Bytes &file) { return Bytes(file.begin() + 7, file.end()); }

std::uint16_t StartOf(const Bytes &file) { return static_cast<std::uint16_t>(file[1] | file[2] << 8); }

std::vector<NamedFile> Named(const std::vector<Bytes> &files) {
  std::vector<NamedFile> named;
  for (std::size_t i = 0; i < files.size(); ++i) named.push_back({"P" + std::to_string(i) + ".BIN", files[i]});
  return named;
}

const msx::RamLayout Ram = msx::RamInSubSlot(3, 2);

void ExpectIntact(const msx::Machine &machine, const Bytes &program, int load) {
  const Bytes body = Body(program);
  EXPECT_TRUE(machine.RamBytes(StartOf(program), body.size()) == body) << "program not intact";
  EXPECT_TRUE(machine.RamTags(StartOf(program), body.size()) == std::vector<msx::Provenance>(body.size(), msx::ByCpu(load)))
      << "some byte was not moved there by its own loader";
}

// When program n starts, all of it lies at its start address, moved there
// by the loader of load n; at the end of the tape every program has run and
// the last loader typed nothing. (A program at 0x9000, where every loader
// runs, is kept last so that no later load covers it.)
void ExpectChainRuns(const msx::Tape &tape, const std::vector<Bytes> &programs) {
  for (std::size_t n = 0; n < programs.size(); ++n) {
    if (StartOf(programs[n]) == 0x9000) continue;
    SCOPED_TRACE(testing::Message() << "program " << n);
    msx::Machine machine(Ram, tape);
    machine.TypeLine("BLOAD\"CAS:\",R\r");
    msx::RunOptions options;
    options.stop_at = StartOf(programs[n]);
    const msx::RunResult result = machine.Run(options);
    ASSERT_EQ(result.outcome, Outcome::ReachedAddress) << result.fault;
    ASSERT_EQ(result.loads, static_cast<int>(n + 1));
    ExpectIntact(machine, programs[n], static_cast<int>(n + 1));
  }
  msx::Machine machine(Ram, tape);
  machine.TypeLine("BLOAD\"CAS:\",R\r");
  const msx::RunResult end = machine.Run();
  EXPECT_EQ(end.outcome, Outcome::BasicIdle) << end.fault;
  EXPECT_EQ(end.loads, static_cast<int>(programs.size())) << "every loader but the last types the next command";
  for (std::size_t n = 0; n < programs.size(); ++n) ExpectIntact(machine, programs[n], static_cast<int>(n + 1));
}

struct ChainCase {
  const char *name;
  std::vector<Bytes> programs;
};

class ChainTape : public testing::TestWithParam<std::tuple<ChainCase, char>> {};

TEST_P(ChainTape, RunsEveryProgramIntact) {
  const auto &[chain, speed] = GetParam();
  const ReadBack back = EncodeAndRead("/M", Named(chain.programs), speed, "99");
  ASSERT_EQ(back.run.status, 0) << back.run.output;
  ASSERT_EQ(back.files.size(), chain.programs.size());
  for (const tape::TapeFile &file : back.files) {
    EXPECT_EQ(file.id, BinaryId);
    EXPECT_EQ(file.name, "P0    ") << "every file carries the first file's tape name";
  }
  ExpectChainRuns(BlocksOf(back.reading), chain.programs);
}

std::vector<Bytes> TenPrograms() {
  const std::uint16_t starts[] = {0x8000, 0xB400, 0xC000, 0xC800, 0xD000, 0xD800, 0xE000, 0xE800, 0x8800};
  std::vector<Bytes> programs = {Program(0xA000, 4096)};
  for (std::size_t i = 0; i < 8; ++i) programs.push_back(Program(starts[i], 300 + 97 * i));
  programs.push_back(Program(0x9000, 1000));
  return programs;
}

INSTANTIATE_TEST_SUITE_P(
    Chains, ChainTape,
    testing::Combine(testing::Values(ChainCase{"One", {Program(0xC000, 300)}},
                                     ChainCase{"Two", {Program(0x8000, 4096), Program(0x9000, 2000)}},
                                     // From 0xA000, 8 KB overlap their own bytes at 0x906A on: moved from the top down.
                                     ChainCase{"OverlappingItsSource", {Program(0xA000, 8192), Program(0xC000, 300)}},
                                     ChainCase{"Ten", TenPrograms()}),
                     testing::Values('1', '2')),
    [](const testing::TestParamInfo<std::tuple<ChainCase, char>> &info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == '1' ? "_1200" : "_2400");
    });

// The bytes around each program: a binary header loading loader and
// program end to end from 0x9000, and the key-stuffing block cleared only
// in the last file's loader.
TEST(ChainTape, LoadersCarryTheirFilesAddresses) {
  const std::vector<Bytes> programs = {Program(0xC000, 300), Program(0xD000, 200)};
  const ReadBack back = EncodeAndRead("/M", Named(programs), '1', "50");
  ASSERT_EQ(back.files.size(), 2u);
  for (std::size_t f = 0; f < 2; ++f) {
    SCOPED_TRACE(f);
    const Bytes &block = back.files[f].data.at(0).bytes;
    const std::size_t length = programs[f].size();
    const auto end = static_cast<std::uint16_t>(length + 0x9062);
    EXPECT_TRUE(Bytes(block.begin(), block.begin() + 6) ==
                (Bytes{0x00, 0x90, static_cast<std::uint8_t>(end), static_cast<std::uint8_t>(end >> 8), 0x00, 0x90}));
    const Bytes loader(block.begin() + 6, block.begin() + 6 + 106);
    // Parameter block: start, end + 1 (so the last byte moves too), exec.
    const std::uint16_t start = StartOf(programs[f]);
    const auto last = static_cast<std::uint16_t>(start + length - 7);
    EXPECT_TRUE(Bytes(loader.begin() + 3, loader.begin() + 9) ==
                (Bytes{static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(start >> 8),
                       static_cast<std::uint8_t>(last), static_cast<std::uint8_t>(last >> 8),
                       static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(start >> 8)}));
    EXPECT_EQ(std::string(loader.begin() + 9, loader.begin() + 29), "BLOAD\"CAS:P0    \",R\r");
    const bool keysCleared = std::all_of(loader.begin() + 52, loader.begin() + 78, [](std::uint8_t b) { return b == 0; });
    EXPECT_EQ(keysCleared, f == 1);
    EXPECT_TRUE(Bytes(block.begin() + 6 + 106, block.end()) == Body(programs[f]));
  }
}

// A file that holds fewer bytes than its header's span (300 of 512): its
// loader moves the bytes it holds and no more.
TEST(ChainTape, AShortFileMovesOnlyTheBytesItHolds) {
  const Bytes program = WithEnd(Program(0xC000, 300), 0xC1FF);
  const ReadBack back = EncodeAndRead("/M", Named({program}), '2', "99");
  ASSERT_EQ(back.run.status, 0) << back.run.output;
  const Bytes &block = back.files.at(0).data.at(0).bytes;
  EXPECT_TRUE(Bytes(block.begin() + 6 + 3, block.begin() + 6 + 7) == (Bytes{0x00, 0xC0, 0x2C, 0xC1}))
      << "parameter block: start, then the last byte held + 1";
  msx::Machine machine(Ram, BlocksOf(back.reading));
  machine.TypeLine("BLOAD\"CAS:\",R\r");
  const msx::RunResult result = machine.Run();
  EXPECT_EQ(result.outcome, Outcome::BasicIdle) << result.fault;
  ExpectIntact(machine, program, 1);
  EXPECT_EQ(machine.RamTags(0xC000 + 300, 1)[0], msx::Untouched()) << "moved past the file's last byte";
}

// A program that lands inside its own source bytes (8 KB from 0xA000,
// loaded at 0x906A on) is garbled by a move from the bottom up; the tape
// carries the loader that moves from the top down instead.
TEST(ChainTape, AnOverlappingProgramNeedsTheMoveFromTheTop) {
  const Bytes program = Program(0xA000, 8192);
  const ReadBack back = EncodeAndRead("/M", Named({program}), '1', "99");
  ASSERT_EQ(back.reading.blocks.size(), 2u);
  msx::Tape tape = BlocksOf(back.reading);
  ExpectChainRuns(tape, {program});

  constexpr std::size_t HeaderBytes = 6;
  std::copy(MultFileLoader + 78, MultFileLoader + MultFileLoaderSize, tape[1].begin() + HeaderBytes + 78);
  msx::Machine machine(Ram, tape);
  machine.TypeLine("BLOAD\"CAS:\",R\r");
  machine.Run();
  EXPECT_FALSE(machine.RamBytes(0xA000, 8192) == Body(program)) << "moved from the bottom up, it should be garbled";
}

// The first file is ASCII: every file is an ordinary tape file under the
// first file's tape name, binary ones with their own binary header.
TEST(BasicLedTape, ReadsBackFileByFile) {
  const Bytes text = TextFile(300);
  const Bytes program = BinaryFile(0xC000, 500, 0xC000);
  const Bytes data = TextFile(600);
  for (const char speed : {'1', '2'}) {
    SCOPED_TRACE(speed);
    const ReadBack back =
        EncodeAndRead("/M", {{"A1.BAS", text}, {"GAME.BIN", program}, {"DATA.TXT", data}}, speed, "50");
    ExpectFiles(back, {Expected("A1    ", text), Expected("A1    ", program), Expected("A1    ", data)});
  }
}

}  // namespace
