// A tape file as one line of a listing: what the MSX would find on the tape.
#include <sonitra/tape.h>

#include <cstdio>

namespace {

const char *KindName(BYTE kind) {
  if (kind == BasicFileID) return "BASIC";
  if (kind == BinFileID) return "binary";
  return "ASCII";
}

// Tape names are bytes from the tape; a control code among them would act
// on the terminal instead of showing.
char Printable(BYTE b) { return b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '?'; }

const char *Plural(DWORD count) { return count == 1 ? "" : "s"; }

}  // namespace

std::string DescribeTapeFile(const TapeFile &file, const std::vector<TapeBlock> &blocks, DWORD number) {
  char line[96];
  if (file.Kind == 0) {
    const DWORD length = blocks[file.FirstData].Length;
    std::snprintf(line, sizeof line, "  ?  block of %u byte%s", length, Plural(length));
    return line;
  }
  const BYTE *header = blocks[file.HeaderBlock].Bytes;
  char name[NameLength + 1] = {};
  for (int i = 0; i < NameLength; ++i) name[i] = Printable(header[FileHeaderIDLength + i]);
  const int used = std::snprintf(line, sizeof line, "%3u  %-6s  \"%s\"  ", number, KindName(file.Kind), name);
  char *rest = line + used;
  const std::size_t room = sizeof line - static_cast<std::size_t>(used);

  if (file.DataBlocks == 0) {
    std::snprintf(rest, room, "(no data)");
    return line;
  }
  const TapeBlock &data = blocks[file.FirstData];
  if (file.Kind == BinFileID && data.Length >= BinaryHeaderLength) {
    std::snprintf(rest, room, "%04X-%04X exec %04X", GetWord(data.Bytes), GetWord(data.Bytes + 2),
                  GetWord(data.Bytes + 4));
  } else if (file.Kind == DataFileID) {
    std::snprintf(rest, room, "%u block%s", file.DataBlocks, Plural(file.DataBlocks));
  } else {
    std::snprintf(rest, room, "%u byte%s", data.Length, Plural(data.Length));
  }
  return line;
}
