// An MSX just large enough to run what the tool puts on its tapes: the
// loader programs and the BLOAD commands they type. The Z80 is libz80ex; the
// rest (slots, a few BIOS entries, the keyboard buffer and a stand-in for
// BASIC's cassette commands BLOAD, CLOAD and LOAD) is modelled here.
#ifndef SONITRA_TESTS_MSX_MACHINE_H
#define SONITRA_TESTS_MSX_MACHINE_H

#include <z80ex/z80ex.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace msx {

constexpr int kPages = 4;         // 16 KB pages of the Z80's address space
constexpr int kSlots = 4;         // primary slots, and sub-slots of an expanded one
constexpr int kNotExpanded = -1;  // the secondary of a slot that has no sub-slots

struct SlotAddress {
  int primary;
  int secondary;  // kNotExpanded in a primary slot that is not expanded
};
bool operator==(SlotAddress a, SlotAddress b);
std::ostream& operator<<(std::ostream& out, SlotAddress slot);

// The slot that holds the RAM of each page. Every page has RAM in exactly
// one slot; a primary slot named here with sub-slots becomes expanded.
struct RamLayout {
  std::array<SlotAddress, kPages> page;
};
RamLayout RamInPrimarySlot(int primary);
RamLayout RamInSubSlot(int primary, int secondary);
// Only a loader that gives page 0 the slot of page 2 and page 1 the slot of
// page 3 finds RAM in both low pages.
RamLayout RamSplitOverSubSlots(int primary, int pages_0_and_2, int pages_1_and_3);

// Who last wrote a RAM byte: nobody, the n-th BLOAD's store, a Z80 write
// while the program of the n-th BLOAD was running (n = 0 is BASIC itself,
// before any load), or the BIOS start-up.
enum class Writer { Untouched, Load, Cpu, Startup };
struct Provenance {
  Writer writer;
  int load;
};
Provenance Untouched();
Provenance ByLoad(int load);
Provenance ByCpu(int load);
Provenance ByStartup();
bool operator==(Provenance a, Provenance b);
std::ostream& operator<<(std::ostream& out, Provenance tag);

// The blocks the signal reader decoded, in tape order, each its bytes.
using TapeBlock = std::vector<std::uint8_t>;
using Tape = std::vector<TapeBlock>;

enum class Outcome {
  BasicStarted,        // the BIOS start-up went on to BASIC: no cartridge, or its INIT returned
  ReachedAddress,      // the PC came to RunOptions::stop_at
  BasicIdle,           // back in BASIC with nothing typed
  Fault,               // see RunResult::fault
  InstructionLimit,    // RunOptions::max_instructions ran out
};
std::ostream& operator<<(std::ostream& out, Outcome outcome);

struct MachineState {
  std::uint16_t pc;
  std::uint8_t primary_slots;                        // port 0xA8
  std::array<std::uint8_t, kSlots> secondary_slots;  // in force; 0 where not expanded
  std::array<SlotAddress, kPages> page_slot;
  std::array<bool, kPages> page_is_ram;
};

struct RunOptions {
  std::optional<std::uint16_t> stop_at;
  std::uint64_t max_instructions = 5'000'000;
};

struct RunResult {
  Outcome outcome;
  std::string fault;  // empty unless outcome is Fault
  MachineState state;  // at the stop
  int loads;           // BLOAD, CLOAD and LOAD commands run
};

// At the start the machine is as BASIC leaves it when it runs a command:
// pages 0 and 1 on slot 0 (the BIOS and BASIC), pages 2 and 3 on the RAM;
// an expanded RAM slot has pages 0 and 1 of its secondary register on a
// sub-slot without RAM, so a loader that forgets that register fails.
//
// BASIC's BLOAD"CAS:NAME" (",R" to run it) runs with its stack at
// 0xF080-0xF09F, and a load over that stack is a fault. The BIOS start-up
// (CALLF to address 0 of slot 0) does what a real one does to RAM and
// cartridges: it clears 0x8000-0x8002 of page 2's RAM for BASIC's empty
// program, then calls INIT of the first cartridge ID "AB" it finds at
// 0x4000 or 0x8000 of a slot, RAM included.
class Machine {
 public:
  Machine(const RamLayout& layout, Tape tape);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Keys waiting in the keyboard buffer; BASIC takes them a line (up to a
  // carriage return) at a time.
  void TypeLine(const std::string& keys);
  // Contents the RAM holds before the run; they stay untouched.
  void PresetRam(std::uint16_t address, const std::vector<std::uint8_t>& bytes);

  // Starts in BASIC, which runs the typed line; once per machine.
  RunResult Run(const RunOptions& options = RunOptions());

  std::vector<std::uint8_t> RamBytes(std::uint16_t address, std::size_t count) const;
  // The text the last LOAD"CAS:" read, up to its end-of-file mark (BASIC
  // would go on to tokenize it line by line; that is not modelled).
  const std::vector<std::uint8_t>& LoadedText() const { return loaded_text_; }
  std::vector<Provenance> RamTags(std::uint16_t address, std::size_t count) const;

  // The Z80's view through the slots as they are now.
  std::uint8_t ReadMemory(std::uint16_t address) const;
  void WriteMemory(std::uint16_t address, std::uint8_t value);
  std::uint8_t ReadPort(std::uint8_t port) const;
  void WritePort(std::uint8_t port, std::uint8_t value);
  MachineState State() const;

 private:
  enum class Location { Ram, Bios, SecondaryRegister, Unmapped };

  SlotAddress PageSlot(int page) const;
  Location Locate(std::uint16_t address) const;
  Location LocateIn(SlotAddress slot, std::uint16_t address) const;
  void Store(std::uint16_t address, std::uint8_t value, Provenance tag);
  std::uint16_t ReadWord(std::uint16_t address) const;
  void WriteWord(std::uint16_t address, std::uint16_t value);

  void EnterBasic();
  bool TakeTypedLine(std::string& line);
  void Bload(const std::string& name, bool run);
  void Cload(const std::string& name);
  void Load(const std::string& name);
  bool NextFile(std::uint8_t kind, const std::string& name, std::size_t& first, std::size_t& end);

  bool HandleTrap(std::uint16_t pc);
  void ReturnFromTrap();
  void Callf();
  void StartUp();
  std::uint8_t ReadSlot(SlotAddress slot, std::uint16_t address) const;
  void SelectSlot(int page, SlotAddress slot);
  bool CanExecute(std::uint16_t pc);
  void Execute();

  void Stop(Outcome outcome);
  void Fail(const std::string& fault);

  RamLayout layout_;
  Tape tape_;
  std::size_t tape_position_ = 0;
  // On the heap: a machine is too large for a test's stack.
  std::vector<std::uint8_t> ram_ = std::vector<std::uint8_t>(0x10000);
  std::vector<Provenance> tags_ = std::vector<Provenance>(0x10000, Untouched());
  std::uint8_t primary_slots_ = 0;
  std::array<bool, kSlots> expanded_{};
  std::array<std::uint8_t, kSlots> secondary_slots_{};
  // The slot registers as BASIC keeps them, which the start-up sets again.
  std::uint8_t basic_primary_slots_ = 0;
  std::array<std::uint8_t, kSlots> basic_secondary_slots_{};
  bool startup_called_init_ = false;
  int loads_ = 0;
  std::vector<std::uint8_t> loaded_text_;
  std::optional<RunResult> stop_;
  Z80EX_CONTEXT* cpu_;
};

}  // namespace msx

#endif
