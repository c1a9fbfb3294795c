#include "msx_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <sonitra/loaders.h>

namespace msx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The loader programs as the tool puts them on tape, assembled for 0x9000,
// with their parameter blocks zero and "ROM32K" in their name fields.
const Bytes kRomLoader = {
    0xC3, 0x09, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF3, 0x2A, 0x07, 0x90, 0xE5, 0x7C, 0xE6,  // 0x9000
    0xC0, 0x11, 0x00, 0x00, 0x21, 0x0F, 0xF0, 0x28, 0x06, 0x11, 0x00, 0x40, 0x21, 0x0C, 0xF3, 0x3A,  // 0x9010
    0xFF, 0xFF, 0x2F, 0xA4, 0x4F, 0x0F, 0x0F, 0x0F, 0x0F, 0xA5, 0xB1, 0x32, 0xFF, 0xFF, 0xDB, 0xA8,  // 0x9020
    0xA4, 0x47, 0x0F, 0x0F, 0x0F, 0x0F, 0xA5, 0xB0, 0xD3, 0xA8, 0xD5, 0x2A, 0x03, 0x90, 0xED, 0x5B,  // 0x9030
    0x05, 0x90, 0xEB, 0xED, 0x52, 0x44, 0x4D, 0x21, 0x50, 0x90, 0xD1, 0xED, 0xB0, 0xFB, 0xC9, 0x00,  // 0x9040
};
constexpr std::size_t kRomLoaderSecondaryWrite = 0x2B;  // LD (0xFFFF),A: 3 bytes

const Bytes kRom32KLoader1 = {
    0xC3, 0x1E, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x42, 0x4C, 0x4F, 0x41, 0x44, 0x22, 0x43,  // 0x9000
    0x41, 0x53, 0x3A, 0x52, 0x4F, 0x4D, 0x33, 0x32, 0x4B, 0x22, 0x2C, 0x52, 0x0D, 0x0D, 0xF3, 0x3A,  // 0x9010
    0xFF, 0xFF, 0x2F, 0xF5, 0x4F, 0xE6, 0xF0, 0x47, 0x79, 0x0F, 0x0F, 0x0F, 0x0F, 0xE6, 0x0F, 0xB0,  // 0x9020
    0x32, 0xFF, 0xFF, 0xDB, 0xA8, 0xF5, 0xE6, 0xF0, 0x47, 0x0F, 0x0F, 0x0F, 0x0F, 0xB0, 0xD3, 0xA8,  // 0x9030
    0x2A, 0x03, 0x90, 0xED, 0x5B, 0x05, 0x90, 0xEB, 0xED, 0x52, 0x44, 0x4D, 0x21, 0x80, 0x90, 0xED,  // 0x9040
    0x5B, 0x03, 0x90, 0xED, 0xB0, 0xF1, 0xD3, 0xA8, 0xF1, 0x32, 0xFF, 0xFF, 0xFB, 0xCD, 0xC3, 0x00,  // 0x9050
    0xCD, 0x56, 0x01, 0xF3, 0x21, 0xF0, 0xFB, 0x22, 0xF8, 0xF3, 0x22, 0xFA, 0xF3, 0x21, 0x09, 0x90,  // 0x9060
    0x11, 0xF0, 0xFB, 0x01, 0x14, 0x00, 0xED, 0xB0, 0x21, 0x04, 0xFC, 0x22, 0xF8, 0xF3, 0xFB, 0xC9,  // 0x9070
};

// DI; push INIT; RAM into page 1 (masks F3/0C on both slot registers), or
// into pages 0 and 1 (F0/0F) for INIT in page 0; for a start word from
// 0x8000 the tail at 0x904B moves itself (23 bytes) to 0xF560; the tail
// copies end - start (- carry) bytes from 0x906C, then EI and RET into INIT.
const Bytes kRom32KLoader2 = {
    0xC3, 0x09, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF3, 0x2A, 0x07, 0x90, 0xE5, 0x7C, 0xE6,  // 0x9000
    0xC0, 0x21, 0x0F, 0xF0, 0x28, 0x03, 0x21, 0x0C, 0xF3, 0x3A, 0xFF, 0xFF, 0x2F, 0xA4, 0x4F, 0x0F,  // 0x9010
    0x0F, 0x0F, 0x0F, 0xA5, 0xB1, 0x32, 0xFF, 0xFF, 0xDB, 0xA8, 0xA4, 0x47, 0x0F, 0x0F, 0x0F, 0x0F,  // 0x9020
    0xA5, 0xB0, 0xD3, 0xA8, 0x2A, 0x03, 0x90, 0x7C, 0xE6, 0xF0, 0xFE, 0x80, 0x20, 0x0D, 0x21, 0x4B,  // 0x9030
    0x90, 0x11, 0x60, 0xF5, 0x01, 0x17, 0x00, 0xD5, 0xED, 0xB0, 0xC9, 0x2A, 0x03, 0x90, 0xED, 0x5B,  // 0x9040
    0x05, 0x90, 0xEB, 0xED, 0x52, 0x44, 0x4D, 0x21, 0x6C, 0x90, 0xED, 0x5B, 0x03, 0x90, 0xED, 0xB0,  // 0x9050
    0xFB, 0xC9, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                          // 0x9060
};

const Bytes kChainLoader = {
    0xC3, 0x1E, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x42, 0x4C, 0x4F, 0x41, 0x44, 0x22, 0x43,  // 0x9000
    0x41, 0x53, 0x3A, 0x52, 0x4F, 0x4D, 0x33, 0x32, 0x4B, 0x22, 0x2C, 0x52, 0x0D, 0x0D, 0xF3, 0x21,  // 0x9010
    0x34, 0x90, 0x11, 0x6B, 0x90, 0xEB, 0xED, 0x52, 0x44, 0x4D, 0x21, 0x34, 0x90, 0x11, 0x60, 0xF5,  // 0x9020
    0xD5, 0xED, 0xB0, 0xC9, 0x21, 0xF0, 0xFB, 0x22, 0xF8, 0xF3, 0x22, 0xFA, 0xF3, 0x21, 0x09, 0x90,  // 0x9030
    0x11, 0xF0, 0xFB, 0x01, 0x14, 0x00, 0xED, 0xB0, 0x21, 0x04, 0xFC, 0x22, 0xF8, 0xF3, 0x2A, 0x07,  // 0x9040
    0x90, 0xE5, 0x2A, 0x03, 0x90, 0xED, 0x5B, 0x05, 0x90, 0xEB, 0xED, 0x52, 0x44, 0x4D, 0x21, 0x6A,  // 0x9050
    0x90, 0xED, 0x5B, 0x03, 0x90, 0xED, 0xB0, 0xFB, 0xC9, 0x00,                                      // 0x9060
};
constexpr std::size_t kKeyStuffingBlock = 52;  // cleared in the last file's loader
constexpr std::size_t kKeyStuffingLength = 26;

constexpr std::uint16_t kLoaderAddress = 0x9000;
constexpr std::size_t kParameterBlock = 3;  // start, end, exec words
constexpr std::size_t kNameField = 19;
constexpr std::size_t kRom32KFirstPart = 16384;

constexpr std::uint8_t kBinaryId = 0xD0;
constexpr std::uint8_t kBasicId = 0xD3;
constexpr std::uint8_t kAsciiId = 0xEA;

constexpr std::uint16_t kProgramAt = 0xC000;  // the test programs' home, in page 3
constexpr std::uint16_t kMarkerAt = 0xC100;   // where they leave a sign that they ran

std::uint8_t Low(unsigned word) { return static_cast<std::uint8_t>(word); }
std::uint8_t High(unsigned word) { return static_cast<std::uint8_t>(word >> 8); }

template <typename T>
std::vector<T> Concat(std::vector<T> head, const std::vector<T>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

Tape Join(std::initializer_list<Tape> files) {
  Tape tape;
  for (const Tape& file : files) {
    tape.insert(tape.end(), file.begin(), file.end());
  }
  return tape;
}

TapeBlock Header(std::uint8_t id, std::string name) {
  name.resize(6, ' ');
  return Concat(Bytes(10, id), Bytes(name.begin(), name.end()));
}

Tape BinaryFile(const std::string& name, std::uint16_t start, std::uint16_t end, std::uint16_t exec,
                const Bytes& body) {
  const Bytes binary_header = {Low(start), High(start), Low(end), High(end), Low(exec), High(exec)};
  return {Header(kBinaryId, name), Concat(binary_header, body)};
}

Bytes Patched(Bytes loader, std::uint16_t start, std::uint16_t end, std::uint16_t exec) {
  const Bytes words = {Low(start), High(start), Low(end), High(end), Low(exec), High(exec)};
  std::copy(words.begin(), words.end(), loader.begin() + kParameterBlock);
  return loader;
}

Bytes Named(Bytes loader, const std::string& tape_name) {
  std::copy(tape_name.begin(), tape_name.end(), loader.begin() + kNameField);
  return loader;
}

// A cartridge image: the ID "AB", INIT, then bytes that differ from their
// neighbours so that a shifted or short copy shows.
Bytes RomImage(std::size_t length, std::uint16_t init) {
  Bytes image = {0x41, 0x42, Low(init), High(init)};
  for (std::size_t i = image.size(); i < length; ++i) {
    image.push_back(static_cast<std::uint8_t>(i * 7 + (i >> 8)));
  }
  return image;
}

// LD A,value; LD (kMarkerAt + offset),A; RET.
Bytes MarkerProgram(std::uint8_t value, std::uint8_t offset = 0) {
  return {0x3E, value, 0x32, Low(kMarkerAt + offset), High(kMarkerAt + offset), 0xC9};
}

// A program at kProgramAt that types text into the keyboard buffer as the
// loaders do, runs tail, and returns to BASIC.
Bytes TypingProgram(const std::string& text, const Bytes& tail = {}) {
  constexpr std::uint16_t kKeybuf = 0xFBF0;
  constexpr std::size_t kCodeLength = 24;
  const unsigned text_at = kProgramAt + kCodeLength + tail.size();
  const unsigned typed_end = kKeybuf + text.size();
  Bytes code = {
      0x21, Low(text_at), High(text_at),            // LD HL,text
      0x11, Low(kKeybuf), High(kKeybuf),            // LD DE,KEYBUF
      0x01, Low(text.size()), High(text.size()),    // LD BC,length
      0xED, 0xB0,                                   // LDIR
      0x21, Low(typed_end), High(typed_end),        // LD HL,KEYBUF+length
      0x22, 0xF8, 0xF3,                             // LD (PUTPNT),HL
      0x21, Low(kKeybuf), High(kKeybuf),            // LD HL,KEYBUF
      0x22, 0xFA, 0xF3,                             // LD (GETPNT),HL
  };
  code = Concat(code, tail);
  code.push_back(0xC9);  // RET
  return Concat(code, Bytes(text.begin(), text.end()));
}

Tape ProgramFile(const std::string& name, const Bytes& program) {
  return BinaryFile(name, kProgramAt, static_cast<std::uint16_t>(kProgramAt + program.size() - 1), kProgramAt,
                    program);
}

std::vector<Provenance> Tags(std::size_t count, Provenance tag) { return std::vector<Provenance>(count, tag); }

RunResult RunTyped(Machine& machine, const std::string& typed, RunOptions options = RunOptions()) {
  machine.TypeLine(typed);
  return machine.Run(options);
}

// The RAM layouts to prove the loaders on, with the slot registers as BASIC
// leaves them there.
struct LayoutCase {
  const char* name;
  RamLayout layout;
  std::uint8_t primary_slots;
  std::uint8_t slot3_secondary;  // 0 when slot 3 is not expanded
};

const LayoutCase kLayouts[] = {
    {"Slot2", RamInPrimarySlot(2), 0xA0, 0x00},
    {"Slot3SubSlot0", RamInSubSlot(3, 0), 0xF0, 0x05},               // pages 0 and 1 on sub-slot 1
    {"Slot3SubSlot2", RamInSubSlot(3, 2), 0xF0, 0xA0},               // pages 0 and 1 on sub-slot 0
    {"Slot3Split", RamSplitOverSubSlots(3, 0, 1), 0xF0, 0x4A},       // pages 0 and 1 on sub-slot 2
};

void PrintTo(const LayoutCase& layout, std::ostream* out) { *out << layout.name; }

class LayoutTest : public testing::TestWithParam<LayoutCase> {};

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutTest, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

bool Expanded(const LayoutCase& layout) { return layout.slot3_secondary != 0; }

TEST_P(LayoutTest, StartsWithBiosInPagesZeroAndOneAndRamAbove) {
  Machine machine(GetParam().layout, {});
  const MachineState state = machine.State();
  EXPECT_EQ(machine.ReadPort(0xA8), GetParam().primary_slots);
  EXPECT_EQ(state.secondary_slots[3], GetParam().slot3_secondary);
  EXPECT_EQ(state.page_is_ram, (std::array<bool, kPages>{false, false, true, true}));
  if (Expanded(GetParam())) {
    EXPECT_EQ(machine.ReadMemory(0xFFFF), static_cast<std::uint8_t>(~GetParam().slot3_secondary));
  }
}

TEST(SlotRegisters, SecondaryRegisterReadsBackComplementedWhilePageThreeSelectsTheExpandedSlot) {
  Machine machine(RamInSubSlot(3, 2), {});
  machine.WriteMemory(0xFFFF, 0xAA);
  EXPECT_EQ(machine.ReadMemory(0xFFFF), 0x55);
  EXPECT_EQ(machine.State().secondary_slots[3], 0xAA);
  EXPECT_EQ(machine.RamTags(0xFFFF, 1), Tags(1, Untouched()));  // a register, not RAM

  machine.WritePort(0xA8, 0x3F);  // page 3 on slot 0, which has nothing there
  EXPECT_EQ(machine.ReadMemory(0xFFFF), 0xFF);
  machine.WriteMemory(0xFFFF, 0x00);
  EXPECT_EQ(machine.State().secondary_slots[3], 0xAA);
}

TEST(SlotRegisters, SubSlotsMapRamPageByPage) {
  struct Case {
    std::uint8_t secondary;
    std::array<bool, kPages> page_is_ram;
  };
  // RAM of pages 0 and 2 in sub-slot 0, of pages 1 and 3 in sub-slot 1.
  const Case cases[] = {
      {0x4A, {false, false, true, true}},
      {0x44, {true, true, true, true}},
      {0x14, {true, true, false, false}},
      {0x11, {false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "secondary " << std::hex << int{c.secondary});
    Machine machine(RamSplitOverSubSlots(3, 0, 1), {});
    machine.WritePort(0xA8, 0xFF);
    machine.WriteMemory(0xFFFF, c.secondary);
    EXPECT_EQ(machine.State().page_is_ram, c.page_is_ram);
  }
}

TEST(SlotRegisters, UnexpandedRamSlotKeepsARamByteAtFFFF) {
  Machine machine(RamInPrimarySlot(2), {});
  machine.WriteMemory(0xFFFF, 0x12);
  EXPECT_EQ(machine.ReadMemory(0xFFFF), 0x12);
  EXPECT_EQ(machine.RamTags(0xFFFF, 1), Tags(1, ByCpu(0)));
}

TEST(SlotRegisters, EmptySlotsReadFFAndRomIgnoresWrites) {
  Machine machine(RamInPrimarySlot(2), {});
  const std::uint8_t rom_byte = machine.ReadMemory(0x0100);
  machine.WriteMemory(0x0100, static_cast<std::uint8_t>(~rom_byte));
  EXPECT_EQ(machine.ReadMemory(0x0100), rom_byte);

  machine.WritePort(0xA8, 0x50);  // pages 2 and 3 on the empty slot 1
  machine.WriteMemory(0x8000, 0x12);
  EXPECT_EQ(machine.ReadMemory(0x8000), 0xFF);
  EXPECT_EQ(machine.RamTags(0x0100, 1), Tags(1, Untouched()));
  EXPECT_EQ(machine.RamTags(0x8000, 1), Tags(1, Untouched()));
}

// Tokenized BASIC and ASCII files named PROG, then two binary files, lie on
// the tape; BLOAD passes over everything before the file it asks for.
TEST(Bload, StoresStartToEndAndCallsExec) {
  const Bytes other = MarkerProgram(0x11);
  const Bytes prog = MarkerProgram(0x22);
  const Tape tape = Join({
      {Header(kBasicId, "PROG"), Bytes{0x00, 0x1A, 0x00}},
      {Header(kAsciiId, "PROG"), Bytes(256, 'A'), Bytes{'1', '0', 0x1A}},
      BinaryFile("OTHER", kProgramAt, kProgramAt + 5, kProgramAt, other),
      BinaryFile("PROG", kProgramAt, kProgramAt + 5, kProgramAt, Concat(prog, {0x99})),  // one byte past the end
  });
  struct Case {
    const char* typed;
    Bytes stored;
  };
  const Case cases[] = {
      {"BLOAD\"CAS:PROG\",R\r", prog},
      {"BLOAD\"CAS:\",R\r", other},  // no name: the first binary file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Machine machine(RamInPrimarySlot(2), tape);
    const RunResult result = RunTyped(machine, c.typed);
    EXPECT_EQ(result.outcome, Outcome::BasicIdle) << result.fault;
    EXPECT_EQ(result.loads, 1);
    EXPECT_EQ(machine.RamBytes(kProgramAt, 7), Concat(c.stored, {0x00}));
    EXPECT_EQ(machine.RamTags(kProgramAt, 7), Concat(Tags(6, ByLoad(1)), {Untouched()}));
    EXPECT_EQ(machine.RamBytes(kMarkerAt, 1), Bytes{c.stored[1]});
    EXPECT_EQ(machine.RamTags(kMarkerAt, 1), Tags(1, ByCpu(1)));
  }
}

TEST(Bload, WithoutTheROptionStoresAndRunsNothing) {
  Machine machine(RamInPrimarySlot(2), ProgramFile("PROG", MarkerProgram(0x22)));
  const RunResult result = RunTyped(machine, "BLOAD\"CAS:PROG\"\r");
  EXPECT_EQ(result.outcome, Outcome::BasicIdle) << result.fault;
  EXPECT_EQ(result.loads, 1);
  EXPECT_EQ(machine.RamBytes(kProgramAt, 6), MarkerProgram(0x22));
  EXPECT_EQ(machine.RamTags(kMarkerAt, 1), Tags(1, Untouched()));
}

// BASIC's stack lies at 0xF080-0xF09F while BLOAD runs: a load that
// reaches it is a fault before a byte is stored.
TEST(Bload, ALoadOverBasicsStackFaults) {
  struct Case {
    std::uint16_t start;
    std::uint16_t end;
    const char* fault;
  };
  const Case cases[] = {
      {0xE000, 0xF07F, ""},
      {0xE000, 0xF080, "loads 0xE000 to 0xF080 over BASIC's stack at 0xF080 to 0xF09F"},
      {0xF09F, 0xF0A0, "over BASIC's stack"},
      {0xF0A0, 0xF0B0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.start << "-" << c.end);
    Machine machine(RamInPrimarySlot(2), BinaryFile("DATA", c.start, c.end, c.start, Bytes(c.end - c.start + 1u, 0x55)));
    const RunResult result = RunTyped(machine, "BLOAD\"CAS:DATA\"\r");
    if (*c.fault == '\0') {
      EXPECT_EQ(result.outcome, Outcome::BasicIdle) << result.fault;
    } else {
      EXPECT_EQ(result.outcome, Outcome::Fault);
      EXPECT_NE(result.fault.find(c.fault), std::string::npos) << result.fault;
      EXPECT_EQ(machine.RamTags(c.start, 1), Tags(1, Untouched()));
    }
  }
}

TEST(Bload, ShortDataBlockStoresWhatItCarriesAndFaults) {
  Machine machine(RamInPrimarySlot(2), BinaryFile("PROG", kProgramAt, kProgramAt + 15, kProgramAt, {1, 2, 3}));
  const RunResult result = RunTyped(machine, "BLOAD\"CAS:PROG\",R\r");
  EXPECT_EQ(result.outcome, Outcome::Fault);
  EXPECT_NE(result.fault.find("carries 3 of the 16 bytes"), std::string::npos) << result.fault;
  EXPECT_EQ(machine.RamBytes(kProgramAt, 4), (Bytes{1, 2, 3, 0}));
}

TEST(Bload, FaultsOnWhatBasicCannotRun) {
  const Tape prog = ProgramFile("PROG", MarkerProgram(0x22));
  struct Case {
    const char* what;
    Tape tape;
    const char* typed;
    const char* fault;
  };
  const Case cases[] = {
      {"another command", prog, "RUN\r", "typed line is not BLOAD"},
      {"no carriage return", prog, "BLOAD\"CAS:PROG\",R", "typed line is not BLOAD"},
      {"a comma but no R", prog, "BLOAD\"CAS:PROG\",\r", "typed line is not BLOAD"},
      {"a name of seven letters", prog, "BLOAD\"CAS:PROGRAM\",R\r", "typed line is not BLOAD"},
      {"a name not on the tape", prog, "BLOAD\"CAS:GAME\",R\r", "no binary file \"GAME\""},
      {"a block that is no file header", {Bytes{1, 2, 3}}, "BLOAD\"CAS:PROG\",R\r", "where a file header belongs"},
      {"a header without data", {Header(kBinaryId, "PROG")}, "BLOAD\"CAS:PROG\",R\r", "tape ends after"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine machine(RamInPrimarySlot(2), c.tape);
    const RunResult result = RunTyped(machine, c.typed);
    EXPECT_EQ(result.outcome, Outcome::Fault);
    EXPECT_NE(result.fault.find(c.fault), std::string::npos) << result.fault;
  }
}

// CLOAD puts a BASIC program at 0x8001; LOAD keeps an ASCII file's text up
// to its end-of-file mark. BASIC takes the typed keys a line at a time (the
// keyboard buffer holds 39 of them).
TEST(CloadAndLoad, TakeTheNextFileOfTheirKind) {
  const Bytes program = {0x09, 0x80, 0x0A, 0x00, 0x91, 0x00, 0x00, 0x00};
  const Tape tape = Join({
      {Header(kAsciiId, "T"), Bytes(256, 'A'), Bytes{'1', '0', 0x1A, 'x'}},
      {Header(kBasicId, "P"), program},
      ProgramFile("P", MarkerProgram(0x22)),
  });
  {
    Machine machine(RamInPrimarySlot(2), tape);
    const RunResult result = RunTyped(machine, "LOAD\"CAS:T\"\rCLOAD\"P\"\rBLOAD\"CAS:P\",R\r");
    EXPECT_EQ(result.outcome, Outcome::BasicIdle) << result.fault;
    EXPECT_EQ(result.loads, 3);
    EXPECT_EQ(machine.LoadedText(), Concat(Bytes(256, 'A'), {'1', '0'}));
    EXPECT_EQ(machine.RamBytes(0x8001, program.size()), program);
    EXPECT_EQ(machine.RamTags(0x8001, program.size()), Tags(program.size(), ByLoad(2)));
    EXPECT_EQ(machine.RamTags(kMarkerAt, 1), Tags(1, ByCpu(3)));
  }
  {
    Machine machine(RamInPrimarySlot(2), tape);
    const RunResult result = RunTyped(machine, "CLOAD\rLOAD\"CAS:\"\r");
    EXPECT_EQ(result.outcome, Outcome::Fault);
    EXPECT_NE(result.fault.find("no ASCII file \"\" on the rest of the tape"), std::string::npos) << result.fault;
  }
}

TEST(Basic, RunsWhatAProgramTypesIntoTheKeyboardBuffer) {
  struct Case {
    const char* what;
    Bytes first;
    Outcome outcome;
    int loads;
    const char* fault;
  };
  const Case cases[] = {
      {"the next file", TypingProgram("BLOAD\"CAS:SECOND\",R\r"), Outcome::BasicIdle, 2, ""},
      {"a file the tape has passed", TypingProgram("BLOAD\"CAS:FIRST\",R\r"), Outcome::Fault, 2, "no binary file"},
      // CLS must come back; KILBUF then throws the typed line away.
      {"then CLS and KILBUF", TypingProgram("BLOAD\"CAS:SECOND\",R\r", {0xCD, 0xC3, 0x00, 0xCD, 0x56, 0x01}),
       Outcome::BasicIdle, 1, ""},
      {"another command", TypingProgram("RUN\r"), Outcome::Fault, 1, "typed line is not BLOAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine machine(RamInPrimarySlot(2),
                    Join({ProgramFile("FIRST", c.first), ProgramFile("SECOND", MarkerProgram(0x5A))}));
    const RunResult result = RunTyped(machine, "BLOAD\"CAS:FIRST\",R\r");
    EXPECT_EQ(result.outcome, c.outcome) << result.fault;
    EXPECT_EQ(result.loads, c.loads);
    EXPECT_NE(result.fault.find(c.fault), std::string::npos) << result.fault;
    if (c.outcome == Outcome::BasicIdle && c.loads == 2) {
      EXPECT_EQ(machine.RamTags(kMarkerAt, 1), Tags(1, ByCpu(2)));
    }
  }
}

TEST(Cpu, StopsWhereARealMsxWouldGoAstray) {
  struct Case {
    const char* what;
    Bytes program;
    Outcome outcome;
    const char* fault;
  };
  const Case cases[] = {
      {"CALLF to CHKRAM, no cartridge", {0xF7, 0x00, 0x00, 0x00}, Outcome::BasicStarted, ""},
      {"CALLF elsewhere", {0xF7, 0x83, 0x10, 0x00}, Outcome::Fault, "CALLF to slot ID 0x83, address 0x0010"},
      {"a jump into the BIOS", {0xC3, 0x00, 0x30}, Outcome::Fault, "PC at 0x3000 in the BIOS area"},
      {"a jump into RAM never written", {0xC3, 0x00, 0xD0}, Outcome::Fault, "PC at 0xD000 in RAM that nothing"},
      // LD A,0xA4; OUT (0xA8),A puts page 1 on the empty slot 1.
      {"a jump into an empty slot", {0x3E, 0xA4, 0xD3, 0xA8, 0xC3, 0x00, 0x40}, Outcome::Fault,
       "PC at 0x4000 in unmapped"},
      // BASIC's ROM must be back in page 1 when a program returns to it.
      {"a return with page 1 on an empty slot", {0x3E, 0xA4, 0xD3, 0xA8, 0xC9}, Outcome::Fault, "in unmapped"},
      {"HALT", {0x76}, Outcome::Fault, "HALT"},
      {"an endless loop", {0x18, 0xFE}, Outcome::InstructionLimit, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine machine(RamInPrimarySlot(2), ProgramFile("PROG", c.program));
    RunOptions options;
    options.max_instructions = 10000;
    const RunResult result = RunTyped(machine, "BLOAD\"CAS:PROG\",R\r", options);
    EXPECT_EQ(result.outcome, c.outcome) << result.fault;
    EXPECT_NE(result.fault.find(c.fault), std::string::npos) << result.fault;
  }
}

// A cartridge header with this INIT, a restart (CALLF to address 0 of
// slot 0) at offset 4, and at offset 0x10 the byte INIT points at.
Bytes RestartingCartridge(std::uint16_t init, std::uint8_t init_code) {
  Bytes file = {0x41, 0x42, Low(init), High(init), 0xF7, 0x00, 0x00, 0x00};
  file.resize(0x10, 0x00);
  file.push_back(init_code);
  return file;
}

// The restart as a real MSX1 BIOS makes it: BASIC's empty program goes to
// 0x8000-0x8002 of page 2's RAM first, then INIT of the first cartridge ID
// found at 0x4000 or 0x8000 of a slot is called with INIT's page on that
// slot. Each file here is a cartridge in RAM that restarts the MSX; it is
// loaded with page 1 switched to RAM, as a loader would leave it.
TEST(StartUp, ClearsBasicsProgramThenStartsTheFirstCartridgeFound) {
  constexpr std::uint8_t kNop = 0x00;
  constexpr std::uint8_t kRet = 0xC9;
  struct Case {
    const char* what;
    RamLayout layout;
    std::uint8_t primary_slots;  // while the file loads
    std::uint8_t slot3_secondary;
    std::uint16_t at;
    Bytes file;
    std::optional<std::uint16_t> stop_at;
    Outcome outcome;
    SlotAddress page1;  // at the stop
  };
  const Case cases[] = {
      {"in page 1 of slot 2", RamInPrimarySlot(2), 0xA8, 0x00, 0x4000, RestartingCartridge(0x4010, kNop), 0x4010,
       Outcome::ReachedAddress, {2, kNotExpanded}},
      {"in page 1 of sub-slot 3-2", RamInSubSlot(3, 2), 0xFC, 0xA8, 0x4000, RestartingCartridge(0x4010, kNop), 0x4010,
       Outcome::ReachedAddress, {3, 2}},
      {"whose INIT returns", RamInPrimarySlot(2), 0xA8, 0x00, 0x4000, RestartingCartridge(0x4010, kRet), std::nullopt,
       Outcome::BasicStarted, {2, kNotExpanded}},
      {"without INIT", RamInPrimarySlot(2), 0xA8, 0x00, 0x4000, RestartingCartridge(0x0000, kNop), std::nullopt,
       Outcome::BasicStarted, {0, kNotExpanded}},
      // Its ID is gone before the search begins.
      {"in page 2 of the RAM", RamInPrimarySlot(2), 0xA0, 0x00, 0x8000, RestartingCartridge(0x8010, kNop), 0x8010,
       Outcome::BasicStarted, {0, kNotExpanded}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine machine(c.layout, BinaryFile("CART", c.at, static_cast<std::uint16_t>(c.at + c.file.size() - 1), c.at + 4,
                                         c.file));
    machine.WritePort(0xA8, c.primary_slots);
    if (c.slot3_secondary != 0) {
      machine.WriteMemory(0xFFFF, c.slot3_secondary);
    }
    RunOptions options;
    options.stop_at = c.stop_at;
    const RunResult result = RunTyped(machine, "BLOAD\"CAS:CART\",R\r", options);
    EXPECT_EQ(result.outcome, c.outcome) << result.fault;
    EXPECT_EQ(result.state.page_slot[0], (SlotAddress{0, kNotExpanded}));
    EXPECT_EQ(result.state.page_slot[1], c.page1);
    EXPECT_EQ(machine.RamBytes(0x8000, 3), (Bytes{0x00, 0x00, 0x00}));
    EXPECT_EQ(machine.RamTags(0x8000, 3), Tags(3, ByStartup()));
  }
}

// ROM loader: the image lands at 0x9050 behind the loader, which moves it to
// the start of INIT's page and continues at INIT.
Tape RomLoaderTape(const Bytes& loader, const Bytes& image) {
  const std::uint16_t init = static_cast<std::uint16_t>(image[2] | image[3] << 8);
  const std::uint16_t base = static_cast<std::uint16_t>((image[3] & 0xF0) << 8);
  const Bytes patched = Patched(loader, base, static_cast<std::uint16_t>(base + image.size()), init);
  return BinaryFile("GAME", kLoaderAddress, static_cast<std::uint16_t>(kLoaderAddress + loader.size() + image.size() - 1),
                    kLoaderAddress, Concat(patched, image));
}

TEST_P(LayoutTest, RomLoaderMovesTheImageIntoRamAndReachesInit) {
  struct Case {
    std::uint16_t init;
    std::uint16_t destination;
    bool page0_is_ram;
  };
  const Case cases[] = {
      {0x4010, 0x4000, false},
      {0x7F10, 0x4000, false},  // the start word 0x7000 carries only the length
      {0x3FFF, 0x0000, true},
      {0x0000, 0x0000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "INIT " << std::hex << c.init);
    const Bytes image = RomImage(16384, c.init);
    Machine machine(GetParam().layout, RomLoaderTape(kRomLoader, image));
    RunOptions options;
    options.stop_at = c.init;
    const RunResult result = RunTyped(machine, "BLOAD\"CAS:GAME\",R\r", options);
    ASSERT_EQ(result.outcome, Outcome::ReachedAddress) << result.fault;
    EXPECT_EQ(result.state.page_is_ram, (std::array<bool, kPages>{c.page0_is_ram, true, true, true}));
    EXPECT_EQ(machine.RamBytes(c.destination, image.size()), image);
    EXPECT_EQ(machine.RamTags(c.destination, image.size()), Tags(image.size(), ByCpu(1)));
  }
}

// The model's secondary register is what makes an expanded RAM slot hard.
TEST_P(LayoutTest, RomLoaderThatForgetsTheSecondaryRegisterFindsNoRamInAnExpandedSlot) {
  Bytes careless = kRomLoader;
  std::fill_n(careless.begin() + kRomLoaderSecondaryWrite, 3, 0x00);
  const Bytes image = RomImage(16384, 0x4010);
  Machine machine(GetParam().layout, RomLoaderTape(careless, image));
  RunOptions options;
  options.stop_at = 0x4010;
  const RunResult result = RunTyped(machine, "BLOAD\"CAS:GAME\",R\r", options);
  ASSERT_EQ(result.outcome, Outcome::ReachedAddress) << result.fault;
  EXPECT_EQ(result.state.page_is_ram[1], !Expanded(GetParam()));
}

// Two files of one name: the first loader's part goes to the base, the
// second's behind it.
Tape Rom32KTape(const Bytes& image, std::uint16_t base) {
  const std::uint16_t init = static_cast<std::uint16_t>(image[2] | image[3] << 8);
  const Bytes first(image.begin(), image.begin() + kRom32KFirstPart);
  const Bytes rest(image.begin() + kRom32KFirstPart, image.end());
  const Bytes loader1 = Named(Patched(kRom32KLoader1, base, base + 0x4000, init), "GAME  ");
  const Bytes loader2 = Patched(kRom32KLoader2, base + 0x4000, static_cast<std::uint16_t>(base + image.size()), init);
  return Join({
      BinaryFile("GAME", kLoaderAddress, 0xD07F, kLoaderAddress, Concat(loader1, first)),
      BinaryFile("GAME", kLoaderAddress,
                 static_cast<std::uint16_t>(kLoaderAddress + loader2.size() + rest.size() - 1), kLoaderAddress,
                 Concat(loader2, rest)),
  });
}

RunResult RunRom32K(Machine& machine, std::uint16_t init) {
  RunOptions options;
  options.stop_at = init;
  const RunResult result = RunTyped(machine, "BLOAD\"CAS:GAME\",R\r", options);
  EXPECT_EQ(result.outcome, Outcome::ReachedAddress) << result.fault;
  EXPECT_EQ(result.loads, 2);
  return result;
}

// The second loader leaves page 1 on RAM and page 0 on the BIOS, which a
// cartridge calls, and goes on at INIT: no restart, so BASIC's start-up
// never clears 0x8000-0x8002, image bytes 0x4000-0x4002.
TEST_P(LayoutTest, Rom32KPairAtBase4000PutsTheWholeImageInPlaceAndStartsIt) {
  const Bytes image = RomImage(32768, 0x4010);
  Machine machine(GetParam().layout, Rom32KTape(image, 0x4000));
  const RunResult result = RunRom32K(machine, 0x4010);
  EXPECT_EQ(result.state.page_is_ram, (std::array<bool, kPages>{false, true, true, true}));
  EXPECT_EQ(result.state.page_slot[0], (SlotAddress{0, kNotExpanded}));
  EXPECT_EQ(machine.RamBytes(0x4000, image.size()), image);
  EXPECT_EQ(machine.RamTags(0x4000, image.size()), Concat(Tags(16384, ByCpu(1)), Tags(16384, ByCpu(2))));
}

// The second loader copies in place for base 0x0000, where the carry its
// CP leaves makes the count end - start - 1: the image's last byte stays
// behind at 0x906C + 16383. Pages 0 and 1 stay on RAM; the start-up would
// never have looked for a cartridge in page 0.
TEST_P(LayoutTest, Rom32KPairAtBase0000LeavesTheLastByteUnmoved) {
  const Bytes image = RomImage(32768, 0x0010);
  Machine machine(GetParam().layout, Rom32KTape(image, 0x0000));
  const RunResult result = RunRom32K(machine, 0x0010);
  EXPECT_EQ(result.state.page_is_ram, (std::array<bool, kPages>{true, true, true, true}));
  EXPECT_EQ(machine.RamBytes(0x0000, image.size() - 1), Bytes(image.begin(), image.end() - 1));
  EXPECT_EQ(machine.RamTags(0x0000, image.size()),
            Concat(Concat(Tags(16384, ByCpu(1)), Tags(16383, ByCpu(2))), {Untouched()}));
}

// A chain tape of two programs: each file is the chain loader and a program,
// loaded together at 0x9000; the last loader types nothing.
Tape ChainFile(const Bytes& program, std::uint16_t start, bool last) {
  const std::uint16_t end = static_cast<std::uint16_t>(start + program.size() - 1);
  Bytes loader = Named(Patched(kChainLoader, start, end, start), "CHAIN ");
  if (last) {
    std::fill_n(loader.begin() + kKeyStuffingBlock, kKeyStuffingLength, 0x00);
  }
  return BinaryFile("CHAIN", kLoaderAddress,
                    static_cast<std::uint16_t>(kLoaderAddress + loader.size() + program.size() - 1), kLoaderAddress,
                    Concat(loader, program));
}

// The loader moves end - start bytes, one fewer than the program has; the
// first program's last byte is preset to its own value, which only the tag
// tells apart from a moved one.
TEST_P(LayoutTest, ChainLoaderMovesEachProgramButItsLastByteAndStartsIt) {
  const Bytes first = Concat(MarkerProgram(0x11, 0), {0xAA, 0xBB, 0xCC, 0xDD});
  const Bytes second = Concat(MarkerProgram(0x22, 1), {0xEE, 0xFF});
  Machine machine(GetParam().layout, Join({ChainFile(first, 0xA000, false), ChainFile(second, 0xB000, true)}));
  machine.PresetRam(0xA000 + first.size() - 1, {first.back()});
  const RunResult result = RunTyped(machine, "BLOAD\"CAS:CHAIN\",R\r");
  ASSERT_EQ(result.outcome, Outcome::BasicIdle) << result.fault;
  EXPECT_EQ(result.loads, 2);
  EXPECT_EQ(machine.RamBytes(kMarkerAt, 2), (Bytes{0x11, 0x22}));
  EXPECT_EQ(machine.RamTags(kMarkerAt, 2), (std::vector<Provenance>{ByCpu(1), ByCpu(2)}));

  EXPECT_EQ(machine.RamBytes(0xA000, first.size()), first);
  EXPECT_EQ(machine.RamTags(0xA000, first.size()), Concat(Tags(first.size() - 1, ByCpu(1)), {Untouched()}));
  EXPECT_EQ(machine.RamBytes(0xB000, second.size() - 1), Bytes(second.begin(), second.end() - 1));
  EXPECT_EQ(machine.RamTags(0xB000, second.size()), Concat(Tags(second.size() - 1, ByCpu(2)), {Untouched()}));
}

// The tables the tool writes are these programs, byte for byte; the chain
// loader that moves from the top down differs only in its move.
TEST(LoaderTables, AreTheProgramsProvenHere) {
  EXPECT_EQ(Bytes(ROMLoader, ROMLoader + ROMLoaderSize), kRomLoader);
  EXPECT_EQ(Bytes(ROM32KLoader1, ROM32KLoader1 + ROM32KLoader1Size), kRom32KLoader1);
  EXPECT_EQ(Bytes(ROM32KLoader2, ROM32KLoader2 + ROM32KLoader2Size), kRom32KLoader2);
  EXPECT_EQ(Bytes(MultFileLoader, MultFileLoader + MultFileLoaderSize), kChainLoader);
  constexpr std::size_t kMoveAndStart = 78;
  EXPECT_EQ(Bytes(MultFileLoaderTopDown, MultFileLoaderTopDown + kMoveAndStart),
            Bytes(kChainLoader.begin(), kChainLoader.begin() + kMoveAndStart));
}

}  // namespace
}  // namespace msx
