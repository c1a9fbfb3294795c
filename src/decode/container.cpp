// What a sound file's header promises: where the sound data of a WAV,
// RF64, W64, AIFF, CAF or AU file ends, read from the chunks that hold it,
// and the data size to show in place of the one a recorder writing to a
// pipe left.
#include <sonitra/decode.h>

#include <cstring>

namespace {

// No file reaches this length, and no position near it overflows.
constexpr long long FarthestByte = 1LL << 60;

bool ReadAt(std::FILE *file, long long at, BYTE *to, std::size_t count) {
  return std::fseek(file, static_cast<long>(at), SEEK_SET) == 0 && std::fread(to, 1, count, file) == count;
}

unsigned long long Little(const BYTE *bytes, int count) {
  unsigned long long value = 0;
  for (int k = count - 1; k >= 0; --k) value = value << 8 | bytes[k];
  return value;
}

unsigned long long Big(const BYTE *bytes, int count) {
  unsigned long long value = 0;
  for (int k = 0; k < count; ++k) value = value << 8 | bytes[k];
  return value;
}

// Where `size` bytes from `contents` end, or FarthestByte for a size no
// file holds.
long long EndOf(long long contents, unsigned long long size) {
  return size < static_cast<unsigned long long>(FarthestByte - contents) ? contents + static_cast<long long>(size)
                                                                          : FarthestByte;
}

// How a container lays out its chunks: an ID (a 16-byte GUID in W64),
// then the chunk's size, the chunk padded to a multiple of Alignment.
struct ChunkLayout {
  std::size_t IdLength;
  int SizeLength;
  bool BigEndian;
  bool SizeCountsHeader;  // W64 counts the ID and size in a chunk's size
  long long Alignment;
};
constexpr ChunkLayout RiffChunks = {4, 4, false, false, 2};
constexpr ChunkLayout AiffChunks = {4, 4, true, false, 2};
constexpr ChunkLayout W64Chunks = {16, 8, false, true, 8};
constexpr ChunkLayout CafChunks = {4, 8, true, false, 1};
constexpr std::size_t LongestChunkHeader = 16 + 8;

// The chunk with this ID from `at` on: where its contents start and how
// many bytes its header gives them; false when there is none.
bool FindChunk(std::FILE *file, long long length, long long at, const ChunkLayout &layout, const BYTE *id,
               long long &contents, unsigned long long &size) {
  const auto header = static_cast<long long>(layout.IdLength) + layout.SizeLength;
  BYTE chunk[LongestChunkHeader];
  while (at + header <= length && ReadAt(file, at, chunk, static_cast<std::size_t>(header))) {
    const BYTE *field = chunk + layout.IdLength;
    size = layout.BigEndian ? Big(field, layout.SizeLength) : Little(field, layout.SizeLength);
    if (layout.SizeCountsHeader) size = size > static_cast<unsigned long long>(header) ? size - header : 0;
    contents = at + header;
    if (std::memcmp(chunk, id, layout.IdLength) == 0) return true;
    const long long end = EndOf(contents, size);
    if (end == FarthestByte) return false;
    at = end + (layout.Alignment - (end - at) % layout.Alignment) % layout.Alignment;
  }
  return false;
}

const BYTE *Id(const char *text) { return reinterpret_cast<const BYTE *>(text); }

bool IsForm(const BYTE *head, const char *form, const char *type) {
  return std::memcmp(head, form, 4) == 0 && std::memcmp(head + 8, type, 4) == 0;
}

// RIFF's first chunk follows "RIFF", the size and "WAVE"; AIFF's likewise.
constexpr long long FirstChunk = 12;

// A recorder writing to a pipe cannot go back to give the data's size: it
// leaves one of these, and the data runs to the end of the file.
constexpr DWORD PipeDataSizes[] = {0, 0x7FFFFFFF, 0xFFFFFFFF};
constexpr int SizeFieldLength = 4;

void ReadWav(std::FILE *file, long long length, DataPromise &promise) {
  long long contents = 0;
  unsigned long long size = 0;
  if (!FindChunk(file, length, FirstChunk, RiffChunks, Id("data"), contents, size)) return;
  promise.End = EndOf(contents, size);
  for (const DWORD pipe : PipeDataSizes) {
    if (size != pipe) continue;
    const long long held = length - contents;
    promise.End = length;
    promise.SizeAt = contents - SizeFieldLength;
    promise.ShownSize = held < 0xFFFFFFFF ? static_cast<DWORD>(held) : 0xFFFFFFFF;
  }
}

// An RF64 file's data chunk gives no size of its own: the ds64 chunk that
// opens it holds the RIFF size, then the data size, in 64 bits.
constexpr long long Ds64DataSize = FirstChunk + 8 + 8;

void ReadRf64(std::FILE *file, long long length, DataPromise &promise) {
  BYTE size[8];
  long long contents = 0;
  unsigned long long ignored = 0;
  if (ReadAt(file, Ds64DataSize, size, sizeof size) &&
      FindChunk(file, length, FirstChunk, RiffChunks, Id("data"), contents, ignored)) {
    promise.End = EndOf(contents, Little(size, 8));
  }
}

void ReadChunkEnd(std::FILE *file, long long length, long long first, const ChunkLayout &layout, const BYTE *id,
                  DataPromise &promise) {
  long long contents = 0;
  unsigned long long size = 0;
  if (FindChunk(file, length, first, layout, id, contents, size)) promise.End = EndOf(contents, size);
}

constexpr BYTE W64Riff[16] = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr BYTE W64Wave[16] = {'w', 'a', 'v', 'e', 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr BYTE W64Data[16] = {'d', 'a', 't', 'a', 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr long long W64WaveAt = 24;
constexpr long long W64FirstChunk = 40;

// CAF's chunks follow "caff", its version and flags.
constexpr long long CafFirstChunk = 8;
// AU: ".snd", then where the data starts and its size, big-endian; a size
// of all ones is "unknown", what a pipe's writer leaves.
constexpr long long AuDataStartAt = 4;
constexpr long long AuDataSizeAt = 8;
constexpr unsigned long long AuUnknownSize = 0xFFFFFFFF;

}  // namespace

DataPromise ReadDataPromise(std::FILE *file, long long length) {
  DataPromise promise;
  promise.End = length;
  BYTE head[W64FirstChunk] = {};
  const auto read = static_cast<std::size_t>(length < W64FirstChunk ? length : W64FirstChunk);
  if (!ReadAt(file, 0, head, read)) return promise;
  if (IsForm(head, "RIFF", "WAVE")) {
    ReadWav(file, length, promise);
  } else if ((IsForm(head, "RF64", "WAVE") || IsForm(head, "BW64", "WAVE")) &&
             std::memcmp(head + FirstChunk, "ds64", 4) == 0) {
    ReadRf64(file, length, promise);
  } else if (IsForm(head, "FORM", "AIFF") || IsForm(head, "FORM", "AIFC")) {
    ReadChunkEnd(file, length, FirstChunk, AiffChunks, Id("SSND"), promise);
  } else if (std::memcmp(head, W64Riff, sizeof W64Riff) == 0 &&
             std::memcmp(head + W64WaveAt, W64Wave, sizeof W64Wave) == 0) {
    ReadChunkEnd(file, length, W64FirstChunk, W64Chunks, W64Data, promise);
  } else if (std::memcmp(head, "caff", 4) == 0) {
    ReadChunkEnd(file, length, CafFirstChunk, CafChunks, Id("data"), promise);
  } else if (std::memcmp(head, ".snd", 4) == 0 && Big(head + AuDataSizeAt, 4) != AuUnknownSize) {
    promise.End = EndOf(static_cast<long long>(Big(head + AuDataStartAt, 4)), Big(head + AuDataSizeAt, 4));
  }
  return promise;
}
