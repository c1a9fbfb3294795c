#include "msx_machine.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <utility>

namespace msx {
namespace {

constexpr int kPageShift = 14;               // 16 KB pages: the top two address bits
constexpr int kSlotFieldBits = 2;            // each slot register gives every page a 2-bit field
constexpr int kSlotFieldMask = 3;
constexpr int kBiosSlot = 0;                 // primary slot 0 holds the main BIOS and BASIC
constexpr int kBiosPages = 2;                // their ROM fills pages 0 and 1
constexpr std::uint8_t kPrimarySlotPort = 0xA8;  // port A of the PPI drives the slot lines
constexpr std::uint16_t kSecondarySlotRegister = 0xFFFF;  // in the expanded slot page 3 selects
constexpr std::uint8_t kUnmappedByte = 0xFF;  // an empty bus reads as pulled-up lines

// BIOS entries the loaders call, all in page 0 of slot 0.
constexpr std::uint16_t kCls = 0x00C3;
constexpr std::uint16_t kKilbuf = 0x0156;
constexpr std::uint16_t kCallf = 0x0030;      // the target of RST 0x30
constexpr std::uint16_t kChkram = 0x0000;     // the start-up entry, reached through CALLF
// The inter-slot call by which the start-up calls a cartridge's INIT: INIT
// returns there.
constexpr std::uint16_t kCalslt = 0x001C;

// BASIC's system variables and buffers.
constexpr std::uint16_t kPutpnt = 0xF3F8;     // keyboard buffer write pointer
constexpr std::uint16_t kGetpnt = 0xF3FA;     // keyboard buffer read pointer
constexpr std::uint16_t kKeybuf = 0xFBF0;
constexpr std::uint16_t kKeybufSize = 40;     // a ring: the pointers wrap at its end
// Below everything the loaders use (the line buffer copy at 0xF560, the
// keyboard pointers, the keyboard buffer), where BASIC's stack lies. A
// cassette-only MSX1 has it from about 0xF080 up while BLOAD runs (measured
// down to 0xF078); a load over it corrupts the load or crashes the MSX.
constexpr std::uint16_t kBasicStackTop = 0xF0A0;
constexpr std::uint16_t kBasicStackBottom = 0xF080;
// BASIC's program text starts at 0x8000; the start-up writes an empty
// program there (a zero, then a zero link) before it looks for cartridges.
constexpr std::uint16_t kBasicText = 0x8000;
constexpr std::uint16_t kEmptyProgramLength = 3;
// The start-up looks for the cartridge ID "AB" at the start of pages 1 and 2.
constexpr std::uint16_t kCartridgePages[] = {0x4000, 0x8000};
// Where BLOAD's call of the exec address returns to in BASIC's ROM; any
// address of page 1 outside the entries above would do.
constexpr std::uint16_t kBasicReentry = 0x4601;

// Tape file headers: ten ID bytes giving the file's kind, then its name.
constexpr std::size_t kHeaderIdLength = 10;
constexpr std::size_t kTapeNameLength = 6;
constexpr std::size_t kHeaderBlockLength = kHeaderIdLength + kTapeNameLength;
constexpr std::uint8_t kBinaryFileId = 0xD0;
constexpr std::uint8_t kBasicFileId = 0xD3;
constexpr std::uint8_t kAsciiFileId = 0xEA;
constexpr std::uint8_t kAsciiEndOfFile = 0x1A;  // the block holding it is an ASCII file's last
constexpr std::size_t kBinaryHeaderLength = 6;  // start, end (the last byte), exec

constexpr char kBloadPrefix[] = "BLOAD\"CAS:";
constexpr char kBloadRunSuffix[] = "\",R\r";  // the R option: run it once loaded
constexpr char kCloadPrefix[] = "CLOAD\"";
constexpr char kCloadAny[] = "CLOAD\r";  // no name: the next BASIC program
constexpr char kLoadPrefix[] = "LOAD\"CAS:";
constexpr char kNameSuffix[] = "\"\r";
constexpr char kCarriageReturn = '\r';
// BASIC's program text starts here when RAM begins at 0x8000, the byte
// before it holding 0; CLOAD puts the program there.
constexpr std::uint16_t kTxttab = 0x8001;

std::string Hex(unsigned value, int digits) {
  char text[8];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return std::string("0x") + text;
}

// The ROM's bytes are not modelled; a pattern unlike RAM's shows a loader
// that reads or copies from the wrong slot.
std::uint8_t BiosAreaByte(std::uint16_t address) {
  constexpr std::uint8_t kPatternSeed = 0x5A;  // any value would do
  return static_cast<std::uint8_t>((address >> 8) ^ address ^ kPatternSeed);
}

std::uint16_t NextInKeyboardBuffer(std::uint16_t pointer) {
  return static_cast<std::uint16_t>(kKeybuf + (pointer - kKeybuf + 1) % kKeybufSize);
}

bool InKeyboardBuffer(std::uint16_t pointer) {
  return pointer >= kKeybuf && pointer < kKeybuf + kKeybufSize;
}

// A typed line for a fault message, its control keys (the carriage return)
// written as hex.
std::string Printable(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c >= ' ' && c <= '~') {
      out += c;
    } else {
      out += "<" + Hex(static_cast<std::uint8_t>(c), 2) + ">";
    }
  }
  return out;
}

// The name in a command such as BLOAD"CAS:NAME",R and a carriage return,
// given its text before and after the name, or nothing when the line is
// anything else.
std::optional<std::string> CommandName(const std::string& line, const std::string& prefix,
                                       const std::string& suffix) {
  if (line.size() < prefix.size() + suffix.size() || line.compare(0, prefix.size(), prefix) != 0 ||
      line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  std::string name = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
  if (name.size() > kTapeNameLength || name.find('"') != std::string::npos) {
    return std::nullopt;
  }
  return name;
}

std::optional<std::uint8_t> HeaderKind(const TapeBlock& block) {
  if (block.size() != kHeaderBlockLength) {
    return std::nullopt;
  }
  const std::uint8_t id = block[0];
  if (id != kBinaryFileId && id != kBasicFileId && id != kAsciiFileId) {
    return std::nullopt;
  }
  if (!std::all_of(block.begin(), block.begin() + kHeaderIdLength, [id](std::uint8_t b) { return b == id; })) {
    return std::nullopt;
  }
  return id;
}

bool NameMatches(const TapeBlock& header, const std::string& name) {
  if (name.empty()) {
    return true;
  }
  std::string padded = name;
  padded.resize(kTapeNameLength, ' ');
  return std::equal(padded.begin(), padded.end(), header.begin() + kHeaderIdLength);
}

void CheckRange(std::uint16_t address, std::size_t count) {
  constexpr std::size_t kAddressSpace = 0x10000;
  if (address + count > kAddressSpace) {
    throw std::out_of_range("RAM range runs past 0xFFFF");
  }
}

std::uint16_t Word(const TapeBlock& block, std::size_t offset) {
  return static_cast<std::uint16_t>(block[offset] | block[offset + 1] << 8);
}

}  // namespace

bool operator==(SlotAddress a, SlotAddress b) {
  return a.primary == b.primary && a.secondary == b.secondary;
}

std::ostream& operator<<(std::ostream& out, SlotAddress slot) {
  out << "slot " << slot.primary;
  if (slot.secondary != kNotExpanded) {
    out << "-" << slot.secondary;
  }
  return out;
}

RamLayout RamInPrimarySlot(int primary) {
  const SlotAddress slot{primary, kNotExpanded};
  return RamLayout{{slot, slot, slot, slot}};
}

RamLayout RamInSubSlot(int primary, int secondary) {
  const SlotAddress slot{primary, secondary};
  return RamLayout{{slot, slot, slot, slot}};
}

RamLayout RamSplitOverSubSlots(int primary, int pages_0_and_2, int pages_1_and_3) {
  const SlotAddress even{primary, pages_0_and_2};
  const SlotAddress odd{primary, pages_1_and_3};
  return RamLayout{{even, odd, even, odd}};
}

Provenance Untouched() { return Provenance{Writer::Untouched, 0}; }
Provenance ByLoad(int load) { return Provenance{Writer::Load, load}; }
Provenance ByCpu(int load) { return Provenance{Writer::Cpu, load}; }
Provenance ByStartup() { return Provenance{Writer::Startup, 0}; }

bool operator==(Provenance a, Provenance b) {
  return a.writer == b.writer && (a.writer == Writer::Untouched || a.load == b.load);
}

std::ostream& operator<<(std::ostream& out, Provenance tag) {
  switch (tag.writer) {
    case Writer::Untouched:
      return out << "untouched";
    case Writer::Load:
      return out << "load " << tag.load;
    case Writer::Cpu:
      return out << "CPU during load " << tag.load;
    case Writer::Startup:
      return out << "the BIOS start-up";
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, Outcome outcome) {
  switch (outcome) {
    case Outcome::BasicStarted:
      return out << "the BIOS start-up went on to BASIC";
    case Outcome::ReachedAddress:
      return out << "reached the stop address";
    case Outcome::BasicIdle:
      return out << "back in BASIC with nothing typed";
    case Outcome::Fault:
      return out << "fault";
    case Outcome::InstructionLimit:
      return out << "instruction limit";
  }
  return out;
}

namespace {

Z80EX_BYTE ReadMemoryCallback(Z80EX_CONTEXT*, Z80EX_WORD address, int, void* machine) {
  return static_cast<Machine*>(machine)->ReadMemory(address);
}

void WriteMemoryCallback(Z80EX_CONTEXT*, Z80EX_WORD address, Z80EX_BYTE value, void* machine) {
  static_cast<Machine*>(machine)->WriteMemory(address, value);
}

// The MSX decodes only the low byte of an I/O address.
Z80EX_BYTE ReadPortCallback(Z80EX_CONTEXT*, Z80EX_WORD port, void* machine) {
  return static_cast<Machine*>(machine)->ReadPort(static_cast<std::uint8_t>(port));
}

void WritePortCallback(Z80EX_CONTEXT*, Z80EX_WORD port, Z80EX_BYTE value, void* machine) {
  static_cast<Machine*>(machine)->WritePort(static_cast<std::uint8_t>(port), value);
}

// No interrupts are delivered, so no vector is ever read.
Z80EX_BYTE InterruptVectorCallback(Z80EX_CONTEXT*, void*) { return kUnmappedByte; }

}  // namespace

Machine::Machine(const RamLayout& layout, Tape tape)
    : layout_(layout),
      tape_(std::move(tape)),
      cpu_(z80ex_create(ReadMemoryCallback, this, WriteMemoryCallback, this, ReadPortCallback, this,
                        WritePortCallback, this, InterruptVectorCallback, this)) {
  for (const SlotAddress& slot : layout_.page) {
    if (slot.secondary != kNotExpanded) {
      expanded_[slot.primary] = true;
    }
  }
  for (int primary = 0; primary < kSlots; ++primary) {
    if (!expanded_[primary]) {
      continue;
    }
    int spare = 0;
    while (std::any_of(layout_.page.begin(), layout_.page.end(),
                       [&](SlotAddress slot) { return slot == SlotAddress{primary, spare}; })) {
      ++spare;
    }
    for (int page = 0; page < kPages; ++page) {
      const bool ram_here = page >= kBiosPages && layout_.page[page].primary == primary;
      const int sub_slot = ram_here ? layout_.page[page].secondary : spare;
      secondary_slots_[primary] |= static_cast<std::uint8_t>(sub_slot << (kSlotFieldBits * page));
    }
  }
  for (int page = kBiosPages; page < kPages; ++page) {
    primary_slots_ |= static_cast<std::uint8_t>(layout_.page[page].primary << (kSlotFieldBits * page));
  }
  basic_primary_slots_ = primary_slots_;
  basic_secondary_slots_ = secondary_slots_;
  z80ex_set_reg(cpu_, regSP, kBasicStackTop);
  WriteWord(kPutpnt, kKeybuf);
  WriteWord(kGetpnt, kKeybuf);
}

Machine::~Machine() { z80ex_destroy(cpu_); }

void Machine::TypeLine(const std::string& keys) {
  std::uint16_t put = ReadWord(kPutpnt);
  for (char key : keys) {
    WriteMemory(put, static_cast<std::uint8_t>(key));
    put = NextInKeyboardBuffer(put);
  }
  WriteWord(kPutpnt, put);
}

void Machine::PresetRam(std::uint16_t address, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::size_t at = address + i;
    ram_.at(at) = bytes[i];
    tags_.at(at) = Untouched();
  }
}

std::vector<std::uint8_t> Machine::RamBytes(std::uint16_t address, std::size_t count) const {
  CheckRange(address, count);
  return std::vector<std::uint8_t>(ram_.begin() + address, ram_.begin() + address + count);
}

std::vector<Provenance> Machine::RamTags(std::uint16_t address, std::size_t count) const {
  CheckRange(address, count);
  return std::vector<Provenance>(tags_.begin() + address, tags_.begin() + address + count);
}

SlotAddress Machine::PageSlot(int page) const {
  const int shift = kSlotFieldBits * page;
  const int primary = (primary_slots_ >> shift) & kSlotFieldMask;
  const int secondary = expanded_[primary] ? (secondary_slots_[primary] >> shift) & kSlotFieldMask : kNotExpanded;
  return SlotAddress{primary, secondary};
}

Machine::Location Machine::Locate(std::uint16_t address) const {
  const SlotAddress slot = PageSlot(address >> kPageShift);
  if (address == kSecondarySlotRegister && expanded_[slot.primary]) {
    return Location::SecondaryRegister;
  }
  return LocateIn(slot, address);
}

// What a slot holds at an address, whichever slots the pages show now.
Machine::Location Machine::LocateIn(SlotAddress slot, std::uint16_t address) const {
  const int page = address >> kPageShift;
  if (slot == layout_.page[page]) {
    return Location::Ram;
  }
  if (slot.primary == kBiosSlot && page < kBiosPages) {
    return Location::Bios;
  }
  return Location::Unmapped;
}

std::uint8_t Machine::ReadSlot(SlotAddress slot, std::uint16_t address) const {
  switch (LocateIn(slot, address)) {
    case Location::Ram:
      return ram_[address];
    case Location::Bios:
      return BiosAreaByte(address);
    case Location::SecondaryRegister:
    case Location::Unmapped:
      break;
  }
  return kUnmappedByte;
}

// As the BIOS's inter-slot calls do: the primary register, and the
// secondary register of an expanded slot, give the page to the slot.
void Machine::SelectSlot(int page, SlotAddress slot) {
  const int shift = kSlotFieldBits * page;
  const auto keep = static_cast<std::uint8_t>(~(kSlotFieldMask << shift));
  primary_slots_ = static_cast<std::uint8_t>((primary_slots_ & keep) | slot.primary << shift);
  if (slot.secondary != kNotExpanded) {
    std::uint8_t& secondary = secondary_slots_[slot.primary];
    secondary = static_cast<std::uint8_t>((secondary & keep) | slot.secondary << shift);
  }
}

std::uint8_t Machine::ReadMemory(std::uint16_t address) const {
  switch (Locate(address)) {
    case Location::Ram:
      return ram_[address];
    case Location::Bios:
      return BiosAreaByte(address);
    case Location::SecondaryRegister:
      // Reading back complemented lets software tell an expanded slot from RAM.
      return static_cast<std::uint8_t>(~secondary_slots_[PageSlot(kPages - 1).primary]);
    case Location::Unmapped:
      break;
  }
  return kUnmappedByte;
}

void Machine::WriteMemory(std::uint16_t address, std::uint8_t value) { Store(address, value, ByCpu(loads_)); }

void Machine::Store(std::uint16_t address, std::uint8_t value, Provenance tag) {
  switch (Locate(address)) {
    case Location::Ram:
      ram_[address] = value;
      tags_[address] = tag;
      break;
    case Location::SecondaryRegister:
      secondary_slots_[PageSlot(kPages - 1).primary] = value;
      break;
    case Location::Bios:
    case Location::Unmapped:
      break;
  }
}

std::uint16_t Machine::ReadWord(std::uint16_t address) const {
  return static_cast<std::uint16_t>(ReadMemory(address) | ReadMemory(static_cast<std::uint16_t>(address + 1)) << 8);
}

void Machine::WriteWord(std::uint16_t address, std::uint16_t value) {
  WriteMemory(address, static_cast<std::uint8_t>(value));
  WriteMemory(static_cast<std::uint16_t>(address + 1), static_cast<std::uint8_t>(value >> 8));
}

// Only the slot register is modelled; other ports read as an empty bus.
std::uint8_t Machine::ReadPort(std::uint8_t port) const {
  return port == kPrimarySlotPort ? primary_slots_ : kUnmappedByte;
}

void Machine::WritePort(std::uint8_t port, std::uint8_t value) {
  if (port == kPrimarySlotPort) {
    primary_slots_ = value;
  }
}

MachineState Machine::State() const {
  MachineState state{};
  state.pc = z80ex_get_reg(cpu_, regPC);
  state.primary_slots = primary_slots_;
  state.secondary_slots = secondary_slots_;
  for (int page = 0; page < kPages; ++page) {
    state.page_slot[page] = PageSlot(page);
    state.page_is_ram[page] = state.page_slot[page] == layout_.page[page];
  }
  return state;
}

void Machine::Stop(Outcome outcome) { stop_ = RunResult{outcome, "", State(), loads_}; }

void Machine::Fail(const std::string& fault) { stop_ = RunResult{Outcome::Fault, fault, State(), loads_}; }

// BASIC's command loop: the keys waiting in the keyboard buffer are the
// next line typed.
void Machine::EnterBasic() {
  std::string line;
  if (!TakeTypedLine(line)) {
    return;
  }
  if (line.empty()) {
    Stop(Outcome::BasicIdle);
    return;
  }
  if (const std::optional<std::string> name = CommandName(line, kBloadPrefix, kBloadRunSuffix)) {
    Bload(*name, true);
    return;
  }
  if (const std::optional<std::string> name = CommandName(line, kBloadPrefix, kNameSuffix)) {
    Bload(*name, false);
    return;
  }
  // CLOAD and LOAD come back to the command loop, which takes the next line.
  if (line == kCloadAny) {
    Cload("");
  } else if (const std::optional<std::string> name = CommandName(line, kCloadPrefix, kNameSuffix)) {
    Cload(*name);
  } else if (const std::optional<std::string> name = CommandName(line, kLoadPrefix, kNameSuffix)) {
    Load(*name);
  } else {
    Fail("typed line is not BLOAD\"CAS:NAME\" (,R), CLOAD\"NAME\" or LOAD\"CAS:NAME\" and a carriage return: " +
         Printable(line));
    return;
  }
  if (!stop_) {
    EnterBasic();
  }
}

bool Machine::TakeTypedLine(std::string& line) {
  std::uint16_t get = ReadWord(kGetpnt);
  const std::uint16_t put = ReadWord(kPutpnt);
  if (!InKeyboardBuffer(get) || !InKeyboardBuffer(put)) {
    Fail("keyboard buffer pointers outside KEYBUF: GETPNT " + Hex(get, 4) + ", PUTPNT " + Hex(put, 4));
    return false;
  }
  while (get != put) {
    const auto key = static_cast<char>(ReadMemory(get));
    line += key;
    get = NextInKeyboardBuffer(get);
    if (key == kCarriageReturn) {
      break;
    }
  }
  WriteWord(kGetpnt, get);
  return true;
}

// Stores the file as BLOAD does, through the slots as they are: exactly
// start to end, each byte from the tape. With the R option it then calls
// the exec address from BASIC; without, BASIC takes the next line.
void Machine::Bload(const std::string& name, bool run) {
  ++loads_;
  std::size_t first = 0;
  std::size_t end_block = 0;
  if (!NextFile(kBinaryFileId, name, first, end_block)) {
    return;
  }
  const TapeBlock* data = &tape_[first];
  if (data->size() < kBinaryHeaderLength) {
    Fail("binary file \"" + name + "\" has a data block shorter than its binary header");
    return;
  }
  const std::uint16_t start = Word(*data, 0);
  const std::uint16_t end = Word(*data, 2);
  const std::uint16_t exec = Word(*data, 4);
  if (end < start) {
    Fail("binary file \"" + name + "\" ends at " + Hex(end, 4) + ", before its start " + Hex(start, 4));
    return;
  }
  if (start < kBasicStackTop && end >= kBasicStackBottom) {
    Fail("binary file \"" + name + "\" loads " + Hex(start, 4) + " to " + Hex(end, 4) + " over BASIC's stack at " +
         Hex(kBasicStackBottom, 4) + " to " + Hex(kBasicStackTop - 1, 4));
    return;
  }
  const std::size_t count = end - start + 1u;
  const std::size_t carried = std::min(count, data->size() - kBinaryHeaderLength);
  for (std::size_t i = 0; i < carried; ++i) {
    Store(static_cast<std::uint16_t>(start + i), (*data)[kBinaryHeaderLength + i], ByLoad(loads_));
  }
  if (carried < count) {
    Fail("binary file \"" + name + "\" carries " + std::to_string(carried) + " of the " + std::to_string(count) +
         " bytes from " + Hex(start, 4) + " to " + Hex(end, 4));
    return;
  }
  if (!run) {
    EnterBasic();
    return;
  }
  const std::uint16_t sp = kBasicStackTop - 2;
  WriteWord(sp, kBasicReentry);
  z80ex_set_reg(cpu_, regSP, sp);
  z80ex_set_reg(cpu_, regPC, exec);
}

// The program goes to BASIC's text area as it came off the tape; BASIC is
// left to find its end (the zero link and the zeros after it).
void Machine::Cload(const std::string& name) {
  ++loads_;
  std::size_t first = 0;
  std::size_t end = 0;
  if (!NextFile(kBasicFileId, name, first, end)) {
    return;
  }
  const TapeBlock& program = tape_[first];
  if (kTxttab + program.size() > ram_.size()) {
    Fail("BASIC program \"" + name + "\" of " + std::to_string(program.size()) + " bytes runs past 0xFFFF");
    return;
  }
  for (std::size_t i = 0; i < program.size(); ++i) {
    Store(static_cast<std::uint16_t>(kTxttab + i), program[i], ByLoad(loads_));
  }
}

// The text runs over the file's blocks up to its end-of-file mark.
void Machine::Load(const std::string& name) {
  ++loads_;
  std::size_t first = 0;
  std::size_t end = 0;
  if (!NextFile(kAsciiFileId, name, first, end)) {
    return;
  }
  loaded_text_.clear();
  for (std::size_t b = first; b < end; ++b) {
    const TapeBlock& block = tape_[b];
    const auto mark = std::find(block.begin(), block.end(), kAsciiEndOfFile);
    loaded_text_.insert(loaded_text_.end(), block.begin(), mark);
    if (mark != block.end()) {
      return;
    }
  }
  Fail("ASCII file \"" + name + "\" ends with the tape, before its end-of-file mark");
}

// The tape only moves forward: files before the position are gone, and the
// files passed over on the way are gone too. The data blocks of the file
// found are first to end - 1.
bool Machine::NextFile(std::uint8_t kind, const std::string& name, std::size_t& first, std::size_t& end) {
  while (tape_position_ < tape_.size()) {
    const std::size_t header_at = tape_position_++;
    const TapeBlock& header = tape_[header_at];
    const std::optional<std::uint8_t> found = HeaderKind(header);
    if (!found) {
      Fail("tape block " + std::to_string(header_at) + " stands where a file header belongs");
      return false;
    }
    if (tape_position_ == tape_.size()) {
      Fail("tape ends after the file header in block " + std::to_string(header_at));
      return false;
    }
    first = tape_position_;
    if (*found == kAsciiFileId) {
      // Its data runs over blocks up to the one that holds the end-of-file mark.
      while (tape_position_ + 1 < tape_.size() &&
             std::find(tape_[tape_position_].begin(), tape_[tape_position_].end(), kAsciiEndOfFile) ==
                 tape_[tape_position_].end()) {
        ++tape_position_;
      }
    }
    end = ++tape_position_;
    if (*found == kind && NameMatches(header, name)) {
      return true;
    }
  }
  const char* what = kind == kBinaryFileId ? "binary file" : kind == kBasicFileId ? "BASIC program" : "ASCII file";
  Fail(std::string("no ") + what + " \"" + name + "\" on the rest of the tape");
  return false;
}

bool Machine::HandleTrap(std::uint16_t pc) {
  // Whatever the slots show, the start-up goes on to BASIC once INIT returns.
  if (startup_called_init_ && pc == kCalslt) {
    Stop(Outcome::BasicStarted);
    return true;
  }
  if (Locate(pc) != Location::Bios) {
    return false;
  }
  switch (pc) {
    case kBasicReentry:
      EnterBasic();
      return true;
    case kCls:
      ReturnFromTrap();
      return true;
    case kKilbuf:
      WriteWord(kGetpnt, ReadWord(kPutpnt));
      ReturnFromTrap();
      return true;
    case kCallf:
      Callf();
      return true;
    default:
      return false;
  }
}

void Machine::ReturnFromTrap() {
  const std::uint16_t sp = z80ex_get_reg(cpu_, regSP);
  z80ex_set_reg(cpu_, regPC, ReadWord(sp));
  z80ex_set_reg(cpu_, regSP, static_cast<std::uint16_t>(sp + 2));
}

// The RST 0x30 pushed the address of the slot ID, which the target address
// follows.
void Machine::Callf() {
  const std::uint16_t operands = ReadWord(z80ex_get_reg(cpu_, regSP));
  const std::uint8_t slot_id = ReadMemory(operands);
  const std::uint16_t target = ReadWord(static_cast<std::uint16_t>(operands + 1));
  if (slot_id == kBiosSlot && target == kChkram) {
    StartUp();
    return;
  }
  Fail("CALLF to slot ID " + Hex(slot_id, 2) + ", address " + Hex(target, 4) + ", which this MSX does not provide");
}

// The restart, as far as RAM and cartridges see it: BASIC's slots and
// stack, the empty program at 0x8000 in page 2's RAM, then INIT of the
// first cartridge found, slot by slot, called with its page on that slot.
// A cartridge without INIT (the word 0) is passed over.
void Machine::StartUp() {
  for (std::uint16_t at = kBasicText; at < kBasicText + kEmptyProgramLength; ++at) {
    ram_[at] = 0x00;
    tags_[at] = ByStartup();
  }
  primary_slots_ = basic_primary_slots_;
  secondary_slots_ = basic_secondary_slots_;
  for (int primary = 0; primary < kSlots; ++primary) {
    for (int sub = 0; sub < (expanded_[primary] ? kSlots : 1); ++sub) {
      const SlotAddress slot{primary, expanded_[primary] ? sub : kNotExpanded};
      for (const std::uint16_t id_at : kCartridgePages) {
        const auto at = [&](int offset) { return ReadSlot(slot, static_cast<std::uint16_t>(id_at + offset)); };
        const auto init = static_cast<std::uint16_t>(at(2) | at(3) << 8);
        if (at(0) != 'A' || at(1) != 'B' || init == 0) {
          continue;
        }
        const std::uint16_t sp = kBasicStackTop - 2;
        WriteWord(sp, kCalslt);
        SelectSlot(init >> kPageShift, slot);
        z80ex_set_reg(cpu_, regSP, sp);
        z80ex_set_reg(cpu_, regPC, init);
        startup_called_init_ = true;
        return;
      }
    }
  }
  Stop(Outcome::BasicStarted);
}

bool Machine::CanExecute(std::uint16_t pc) {
  switch (Locate(pc)) {
    case Location::Ram:
      if (tags_[pc] == Untouched()) {
        Fail("PC at " + Hex(pc, 4) + " in RAM that nothing has written");
        return false;
      }
      return true;
    case Location::Bios:
      Fail("PC at " + Hex(pc, 4) + " in the BIOS area, outside the entries this MSX provides");
      return false;
    case Location::SecondaryRegister:
    case Location::Unmapped:
      break;
  }
  Fail("PC at " + Hex(pc, 4) + " in unmapped memory");
  return false;
}

// One whole instruction: libz80ex steps over a prefix byte on its own.
void Machine::Execute() {
  do {
    z80ex_step(cpu_);
  } while (z80ex_last_op_type(cpu_) != 0);
  if (z80ex_doing_halt(cpu_)) {
    Fail("HALT at " + Hex(z80ex_get_reg(cpu_, regPC), 4) + " with no interrupts to end it");
  }
}

RunResult Machine::Run(const RunOptions& options) {
  EnterBasic();
  for (std::uint64_t executed = 0; !stop_; ++executed) {
    const std::uint16_t pc = z80ex_get_reg(cpu_, regPC);
    if (options.stop_at == pc) {
      Stop(Outcome::ReachedAddress);
    } else if (executed == options.max_instructions) {
      Stop(Outcome::InstructionLimit);
    } else if (!HandleTrap(pc) && CanExecute(pc)) {
      Execute();
    }
  }
  return *stop_;
}

}  // namespace msx
