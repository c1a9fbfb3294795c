// What a tape's blocks give back: the disk file each tape file makes, under
// a name that stays inside the current folder, and the CAS image that keeps
// every block. Tapes this tool wrote give back the files that went in: the
// loaders in front of cartridge images and chain programs are recognised by
// their code and left out.
#include <sonitra/decode.h>
#include <sonitra/loaders.h>

#include <cstring>
#include <initializer_list>

namespace {

// A field of a loader that the encoders patch for each tape, left out when
// a tape's bytes are compared with the loader's table.
struct PatchedField {
  int From;
  int Length;
};
constexpr PatchedField ParameterBlock = {LoaderStartWord, LoaderExecWord + 2 - LoaderStartWord};
constexpr PatchedField NameField = {LoaderNameField, NameLength};
constexpr PatchedField KeyBlock = {MultFileLoaderKeyBlock, MultFileLoaderKeyBlockSize};

// Where BASIC keeps a program on an MSX of 32 KB or more.
constexpr WORD UsualProgramStart = 0x8001;
// A line holds its link, its number and at least its closing 0; no line
// BASIC stores is longer than its line buffer.
constexpr DWORD ShortestLine = 5;
constexpr DWORD LongestLine = 258;

constexpr char NameSigns[] = "-_!#$%&()@^{}~";
constexpr char NoName[] = "NONAME";

struct Binary {
  WORD Start;
  WORD End;
  WORD Exec;
  const BYTE *Body;
  DWORD BodyLength;
};

bool ReadBinary(const TapeBlock &block, Binary &binary) {
  if (block.Length < BinaryHeaderLength) return false;
  binary = {GetWord(block.Bytes), GetWord(block.Bytes + 2), GetWord(block.Bytes + 4),
            block.Bytes + BinaryHeaderLength, block.Length - BinaryHeaderLength};
  return true;
}

// A binary's bytes as a disk file holds them: what its header's addresses
// span, and what the block holds beyond unless it is only zeros, a
// converter's padding of the block to the CAS image's 8-byte steps. A disk
// file longer than its addresses say (the tool writes all of it) comes
// back whole.
DWORD BinaryFileLength(const Binary &binary, const TapeBlock &data) {
  if (binary.End < binary.Start) return data.Length;
  const DWORD spanned = BinaryHeaderLength + DWORD{binary.End} - binary.Start + 1;
  for (DWORD i = spanned; i < data.Length; ++i) {
    if (data.Bytes[i] != 0x00) return data.Length;
  }
  return spanned < data.Length ? spanned : data.Length;
}

bool InField(int at, std::initializer_list<PatchedField> fields) {
  for (const PatchedField &field : fields) {
    if (at >= field.From && at < field.From + field.Length) return true;
  }
  return false;
}

// BLOAD puts every loader at LoaderAddress and starts it there; the bytes
// behind the loader are its payload.
bool CarriesLoader(const Binary &binary, const BYTE *loader, int size, std::initializer_list<PatchedField> patched) {
  if (binary.Start != LoaderAddress || binary.Exec != LoaderAddress || binary.BodyLength < DWORD(size)) return false;
  for (int i = 0; i < size; ++i) {
    if (!InField(i, patched) && binary.Body[i] != loader[i]) return false;
  }
  return true;
}

// The last program of a chain has the typing block cleared.
bool CarriesChainLoader(const Binary &binary, const BYTE *loader) {
  if (!CarriesLoader(binary, loader, MultFileLoaderSize, {ParameterBlock, NameField, KeyBlock})) return false;
  const BYTE *keys = binary.Body + MultFileLoaderKeyBlock;
  if (std::memcmp(keys, loader + MultFileLoaderKeyBlock, MultFileLoaderKeyBlockSize) == 0) return true;
  for (int i = 0; i < MultFileLoaderKeyBlockSize; ++i) {
    if (keys[i] != 0) return false;
  }
  return true;
}

bool IsDirectLoad(const Binary &binary) {
  return binary.BodyLength >= CartridgeInitOffset + 2 && IsCartridgeImage(binary.Body) &&
         GetWord(binary.Body + CartridgeInitOffset) == binary.Exec && binary.Exec >= DirectLoadInit &&
         binary.Start == (binary.Exec & RomBaseMask);
}

void Append(std::vector<BYTE> &to, const BYTE *bytes, DWORD count) { to.insert(to.end(), bytes, bytes + count); }

void AppendPayload(std::vector<BYTE> &to, const Binary &binary, int loaderSize) {
  Append(to, binary.Body + loaderSize, binary.BodyLength - DWORD(loaderSize));
}

// Follows the links from the first line as if the program lay at `base`:
// its length up to and including the end link, or 0 where the links do not
// hold together.
DWORD FollowLinks(const BYTE *program, DWORD length, WORD base) {
  for (DWORD at = 0; at + 2 <= length;) {
    const WORD link = GetWord(program + at);
    if (link == 0) return at + 2;
    const DWORD next = static_cast<WORD>(link - base);
    if (next < at + ShortestLine || next > length || program[next - 1] != 0) return 0;
    at = next;
  }
  return 0;
}

// Each line links to the next by its address in the saving machine's
// memory, and a link of 0 ends the program. Where the links do not hold
// together at the usual address, the first line's closing 0 gives the
// address the program was saved from. A program whose links never reach
// their end (a cut tape) is kept whole.
DWORD BasicProgramLength(const BYTE *program, DWORD length) {
  const DWORD usual = FollowLinks(program, length, UsualProgramStart);
  if (usual != 0) return usual;
  if (length < 2) return length;
  const WORD first = GetWord(program);
  for (DWORD end = ShortestLine; end <= length && end <= LongestLine; ++end) {
    if (program[end - 1] != 0) continue;
    const DWORD found = FollowLinks(program, length, static_cast<WORD>(first - end));
    if (found != 0) return found;
  }
  return length;
}

// Where an ASCII file's end-of-text mark lies in a block; an empty block
// may have no bytes to point at.
const BYTE *EndOfTextIn(const TapeBlock &block) {
  return block.Length != 0 ? static_cast<const BYTE *>(std::memchr(block.Bytes, EndOfText, block.Length)) : nullptr;
}

bool IsNameByte(BYTE b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
         (b != 0 && std::strchr(NameSigns, b) != nullptr);
}

// No byte of a tape name can make a path: no slash, no dot survives.
std::string DiskStem(const BYTE *name) {
  int length = NameLength;
  while (length > 0 && name[length - 1] == ' ') --length;
  std::string stem;
  for (int i = 0; i < length; ++i) stem += IsNameByte(name[i]) ? static_cast<char>(name[i]) : '_';
  return stem.empty() ? NoName : stem;
}

// Names differing only in case are one file on some file systems: names
// are compared in capitals.
std::string Folded(std::string name) {
  for (char &c : name) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return name;
}

// The first of NAME.EXT, NAME-2.EXT, NAME-3.EXT... not given yet. The
// numbers below the last one given for a name are all taken (names are
// never given back), so the search goes on from there: a tape of
// thousands of files of one name costs no more than one of a few.
std::string UniqueName(const std::string &stem, const char *extension, FileWalk &walk) {
  int &number = walk.LastNumber[Folded(stem + extension)];
  for (;; number = number == 0 ? 2 : number + 1) {
    std::string name = number == 0 ? stem + extension : stem + "-" + std::to_string(number) + extension;
    if (walk.Used.insert(Folded(name)).second) return name;
  }
}

const BYTE *TapeName(const TapeBlocks &blocks, const TapeFile &file) {
  return BlockAt(blocks, file.HeaderBlock).Bytes + FileHeaderIDLength;
}

// The second file of a 32 KB image: a binary under the same tape name that
// carries the second loader.
bool IsSecondHalf(const TapeBlocks &blocks, const TapeFile &first, TapeFile &next, Binary &second) {
  if (NextFileBlock(first) >= BlockCount(blocks)) return false;
  next = TapeFileAt(blocks, NextFileBlock(first));
  return next.Kind == BinFileID && next.DataBlocks > 0 &&
         std::memcmp(TapeName(blocks, first), TapeName(blocks, next), NameLength) == 0 &&
         ReadBinary(BlockAt(blocks, next.FirstData), second) &&
         CarriesLoader(second, ROM32KLoader2, ROM32KLoader2Size, {ParameterBlock});
}

// A binary tape file as a disk file; true when it takes the next tape file
// along (the second half of a 32 KB image), given in `next`. A block too
// short for its binary header is kept as it was read.
bool RecoverBinary(const TapeBlocks &blocks, const TapeFile &file, TapeFile &next, std::vector<BYTE> &bytes,
                   const char *&extension) {
  const TapeBlock data = BlockAt(blocks, file.FirstData);
  Binary binary = {};
  Binary second = {};
  const bool whole = ReadBinary(data, binary);
  extension = ".ROM";
  if (whole && CarriesLoader(binary, ROMLoader, ROMLoaderSize, {ParameterBlock})) {
    AppendPayload(bytes, binary, ROMLoaderSize);
    return false;
  }
  if (whole && CarriesLoader(binary, ROM32KLoader1, ROM32KLoader1Size, {ParameterBlock, NameField}) &&
      IsSecondHalf(blocks, file, next, second)) {
    AppendPayload(bytes, binary, ROM32KLoader1Size);
    AppendPayload(bytes, second, ROM32KLoader2Size);
    return true;
  }
  if (whole && IsDirectLoad(binary)) {
    AppendPayload(bytes, binary, 0);
    return false;
  }
  extension = ".BIN";
  if (whole && (CarriesChainLoader(binary, MultFileLoader) || CarriesChainLoader(binary, MultFileLoaderTopDown))) {
    // The loader's end word is one past the program's last byte.
    BYTE header[DiskBinaryHeaderLength] = {BinaryFileMark};
    PutWord(header + 1, GetWord(binary.Body + LoaderStartWord));
    PutWord(header + 3, static_cast<WORD>(GetWord(binary.Body + LoaderEndWord) - 1));
    PutWord(header + 5, GetWord(binary.Body + LoaderExecWord));
    Append(bytes, header, sizeof header);
    AppendPayload(bytes, binary, MultFileLoaderSize);
    return false;
  }
  bytes.push_back(BinaryFileMark);
  Append(bytes, data.Bytes, whole ? BinaryFileLength(binary, data) : data.Length);
  return false;
}

// The disk file of a tape file: its bytes and extension; true when it takes
// the next tape file along, given in `next`.
bool Recover(const TapeBlocks &blocks, const TapeFile &file, TapeFile &next, std::vector<BYTE> &bytes,
             const char *&extension) {
  const TapeBlock data = BlockAt(blocks, file.FirstData);
  if (file.Kind == BinFileID) return RecoverBinary(blocks, file, next, bytes, extension);
  if (file.Kind == BasicFileID) {
    extension = ".BAS";
    bytes.push_back(TokenizedBasicMark);
    Append(bytes, data.Bytes, BasicProgramLength(data.Bytes, data.Length));
    return false;
  }
  extension = ".ASC";
  for (DWORD b = file.FirstData; b < file.FirstData + file.DataBlocks; ++b) {
    const TapeBlock block = BlockAt(blocks, b);
    const BYTE *end = EndOfTextIn(block);
    Append(bytes, block.Bytes, end != nullptr ? DWORD(end - block.Bytes) : block.Length);
    if (end != nullptr) break;
  }
  return false;
}

// The blocks a tape file's header promises that did not follow it: the
// data block of a BASIC or binary file, the last block of an ASCII file
// (the one with its end-of-text mark; how many went before it cannot be
// told).
DWORD MissingBlocks(const TapeFile &file, const TapeBlocks &blocks) {
  if (file.Kind == 0) return 0;
  if (file.DataBlocks == 0) return 1;
  if (file.Kind != DataFileID) return 0;
  return EndOfTextIn(BlockAt(blocks, file.FirstData + file.DataBlocks - 1)) == nullptr ? 1 : 0;
}

void CountUnread(RecoveredFile &recovered, const DecodedBlock &block) {
  if (block.Unread == 0) return;
  if (recovered.Unread == 0) recovered.FailedSeconds = block.FailedSeconds;
  recovered.Unread += block.Unread;
}

void CountUnread(RecoveredFile &recovered, const std::vector<DecodedBlock> &decoded) {
  if (decoded.empty()) return;
  const TapeFile &file = recovered.File;
  if (file.Kind != 0) CountUnread(recovered, decoded[file.HeaderBlock]);
  for (DWORD b = file.FirstData; b < file.FirstData + file.DataBlocks; ++b) CountUnread(recovered, decoded[b]);
}

}  // namespace

FileWalk StartFileWalk(const TapeBlocks &blocks, const std::vector<DecodedBlock> &decoded) {
  FileWalk walk;
  walk.Blocks = &blocks;
  walk.Decoded = &decoded;
  return walk;
}

bool NextRecoveredFile(FileWalk &walk, RecoveredFile &entry) {
  const TapeBlocks &blocks = *walk.Blocks;
  entry = RecoveredFile{};
  if (walk.SecondHalf) {
    // Its bytes went into the disk file of the first half.
    walk.SecondHalf = false;
    entry.File = walk.Next;
    entry.DiskName = walk.FirstHalfName;
  } else {
    if (walk.NextBlock >= BlockCount(blocks)) return false;
    entry.File = TapeFileAt(blocks, walk.NextBlock);
  }
  walk.NextBlock = NextFileBlock(entry.File);
  CountUnread(entry, *walk.Decoded);
  entry.Missing = MissingBlocks(entry.File, blocks);
  if (entry.File.Kind != 0) entry.Number = ++walk.Number;
  entry.Description = TapeFileLine(entry.File, entry.Number, blocks);
  if (entry.File.Kind == 0 || entry.File.DataBlocks == 0 || !entry.DiskName.empty()) return true;
  const char *extension = nullptr;
  walk.SecondHalf = Recover(blocks, entry.File, walk.Next, entry.DiskBytes, extension);
  entry.DiskName = UniqueName(DiskStem(TapeName(blocks, entry.File)), extension, walk);
  walk.FirstHalfName = entry.DiskName;
  entry.StartsDiskFile = true;
  return true;
}

TapeBlocks JoinBlocks(const std::vector<DecodedBlock> &decoded, std::vector<BYTE> &joined) {
  TapeBlocks blocks;
  joined.clear();
  for (const DecodedBlock &block : decoded) {
    blocks.Places.push_back({DWORD(joined.size()), DWORD(block.Bytes.size())});
    Append(joined, block.Bytes.data(), DWORD(block.Bytes.size()));
  }
  blocks.Bytes = joined.data();
  return blocks;
}

std::vector<RecoveredFile> RecoverFiles(const std::vector<DecodedBlock> &decoded) {
  std::vector<BYTE> joined;
  const TapeBlocks blocks = JoinBlocks(decoded, joined);
  FileWalk walk = StartFileWalk(blocks, decoded);
  std::vector<RecoveredFile> recovered;
  for (RecoveredFile file; NextRecoveredFile(walk, file);) recovered.push_back(file);
  return recovered;
}

std::vector<BYTE> CasImage(const std::vector<DecodedBlock> &decoded) {
  std::vector<BYTE> image;
  for (const DecodedBlock &block : decoded) {
    Append(image, CasBlockMarker, CasMarkerLength);
    Append(image, block.Bytes.data(), DWORD(block.Bytes.size()));
    image.resize((image.size() + CasMarkerLength - 1) / CasMarkerLength * CasMarkerLength, 0x00);
  }
  return image;
}
