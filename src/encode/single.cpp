// One MSX file onto one tape: read and classify it, count the tape's
// samples, then write the tape file (two for a 32 KB cartridge image).
#include <sonitra/encode.h>
#include <sonitra/failure.h>
#include <sonitra/loaders.h>
#include <sonitra/settings.h>
#include <sonitra/signal.h>

#include <cstring>

namespace {

enum SingleFileType : BYTE { TokenizedBasic = 1, BinaryFile = 2, RomImage = 3, AsciiFile = 4 };

constexpr char FileFormat[5][40] = {
    "BAS (tokenized basic program)",
    "BIN (binary program)",
    "ROM (image of ROM cartridge)",
    "BAS (detokenized basic program)",
    "",
};

constexpr BYTE TokenizedBasicMark = 0xFF;
constexpr BYTE BinaryFileMark = 0xFE;
constexpr BYTE BasicTrailer[7] = {};    // end of a tokenized program on tape

constexpr WORD Small32KSplit = 25000;   // from this length an image is a 32 KB one
constexpr WORD RomHalf = 0x4000;        // bytes the first 32 KB loader carries
constexpr BYTE DirectLoadInit = 0x80;   // INIT from page 2 on: BLOAD puts the image home
constexpr BYTE Refused32KInit = 0xD0;   // INIT from 0xD000: no RAM left for the loaders
constexpr BYTE Page1InitBits = 0xC0;    // ROMLoader tests these to pick page 0 or 1
constexpr WORD Page1Start = 0x4000;
// ROMLoader runs at 0x9000, so a page 1 image must end below it.
constexpr DWORD Page1ImageLimit = LoaderAddress - Page1Start;
// The second 32 KB loader copies in place from its tail at 0x904B on; what it
// writes must end below that.
constexpr DWORD InPlaceTailAddress = 0x904B;
constexpr WORD RelocatedTailBase = 0x8000;

BYTE FileType = 0;
WORD FileOffset = 0;
WORD ExtraBytes = 0;
DWORD MoreExtraBytes = 0;

// The first 32 KB loader, patched for this image; its name field is
// filled as the tape name is written.
BYTE Rom32KLoader1[ROM32KLoader1Size];

BYTE InitHigh() { return InputMemPointer[3]; }
WORD InitAddress() { return GetWord(InputMemPointer + 2); }
bool Is32KImage() { return InputFileLength >= Small32KSplit; }

WORD SmallRomBase() { return static_cast<WORD>((InitHigh() & 0xF0) << 8); }

// INIT in page 2 or above still means a cartridge for page 1.
WORD Rom32KBase() {
  const BYTE high = InitHigh() >= 0x80 ? 0x40 : InitHigh();
  return static_cast<WORD>((high & 0xF0) << 8);
}

void Classify() {
  const BYTE *file = InputMemPointer;
  MoreExtraBytes = 0;
  if (file[0] == TokenizedBasicMark) {
    FileType = TokenizedBasic;
    FileOffset = 1;
    ExtraBytes = sizeof BasicTrailer;
  } else if (file[0] == BinaryFileMark) {
    FileType = BinaryFile;
    FileOffset = 1;
    ExtraBytes = 0;
  } else if (file[0] == 'A' && file[1] == 'B') {
    FileType = RomImage;
    FileOffset = 0;
    if (Is32KImage()) {
      ExtraBytes = 2 * BinaryHeaderLength + ROM32KLoader1Size + ROM32KLoader2Size;
      MoreExtraBytes = TapeFileSamples(1, 0);
    } else {
      ExtraBytes = BinaryHeaderLength + (InitHigh() >= DirectLoadInit ? 0 : ROMLoaderSize);
    }
  } else {
    if (!IsTextFile(file, InputFileLength)) ExitOnError(ErrUnsupportedFormat);
    FileType = AsciiFile;
    FileOffset = 0;
    ExtraBytes = 256;
  }
}

// A binary file with no byte to load would leave BLOAD waiting on the tape.
void RefuseEmptyBinary() {
  const BYTE *file = InputMemPointer;
  if (InputFileLength <= DiskBinaryHeaderLength || GetWord(file + 3) < GetWord(file + 1)) {
    ExitOnError(ErrUnsupportedFormat);
  }
}

// Images whose loaders would overwrite their own code, or whose bytes
// would not all arrive, are refused before anything is written.
void RefuseUnloadableRom() {
  const DWORD length = InputFileLength;
  if (Is32KImage()) {
    if ((InitHigh() & 0xF0) >= Refused32KInit) ExitOnError(ErrUnsupportedRom);
    const WORD base = Rom32KBase();
    const bool runsInPlaceSafely = base == 0x0000 || ((base == 0x1000 || base == 0x2000) &&
                                                      base + length <= InPlaceTailAddress);
    if (base != Page1Start && !runsInPlaceSafely) ExitOnError(ErrUnsupportedRom);
  } else if (InitHigh() >= DirectLoadInit) {
    if (SmallRomBase() + length - 1 >= LoadLimit) ExitOnError(ErrUnsupportedFormat);
  } else if (LoaderAddress + ROMLoaderSize + length - 1 >= LoadLimit ||
             ((InitHigh() & Page1InitBits) != 0 && length > Page1ImageLimit)) {
    ExitOnError(ErrUnsupportedFormat);
  }
}

// A loader and its payload, loaded together at 0x9000 and started there.
void WriteLoaderFile(const BYTE *loader, WORD loaderSize, const BYTE *payload, WORD payloadSize) {
  WriteHeaderTone(ShortHeaderLength);
  WriteBinaryHeader(LoaderAddress, static_cast<WORD>(LoaderAddress + loaderSize + payloadSize - 1), LoaderAddress);
  WriteDataBytes(loader, loaderSize);
  WriteDataBytes(payload, payloadSize);
}

void WriteSmallRom() {
  const WORD base = SmallRomBase();
  if (InitHigh() >= DirectLoadInit) {
    WriteHeaderTone(ShortHeaderLength);
    WriteBinaryHeader(base, static_cast<WORD>(base + InputFileLength - 1), InitAddress());
    WriteDataBytes(InputMemPointer, InputFileLength);
    return;
  }
  BYTE loader[ROMLoaderSize];
  std::memcpy(loader, ROMLoader, sizeof loader);
  PutWord(loader + LoaderStartWord, base);
  PutWord(loader + LoaderEndWord, static_cast<WORD>(base + InputFileLength));
  PutWord(loader + LoaderExecWord, InitAddress());
  WriteLoaderFile(loader, ROMLoaderSize, InputMemPointer, InputFileLength);
}

void Write32KRom() {
  const WORD base = Rom32KBase();
  PutWord(Rom32KLoader1 + LoaderStartWord, base);
  PutWord(Rom32KLoader1 + LoaderEndWord, static_cast<WORD>(base + RomHalf));
  PutWord(Rom32KLoader1 + LoaderExecWord, InitAddress());
  WriteLoaderFile(Rom32KLoader1, ROM32KLoader1Size, InputMemPointer, RomHalf);

  WriteFileOpening(BinFileHeaderID, nullptr);
  BYTE loader[ROM32KLoader2Size];
  std::memcpy(loader, ROM32KLoader2, sizeof loader);
  const auto start = static_cast<WORD>(base + RomHalf);
  // Run in place, the loader copies one byte less than end - start.
  const WORD inPlaceExtra = (start & 0xF000) == RelocatedTailBase ? 0 : 1;
  PutWord(loader + LoaderStartWord, start);
  PutWord(loader + LoaderEndWord, static_cast<WORD>(base + InputFileLength + inPlaceExtra));
  PutWord(loader + LoaderExecWord, InitAddress());
  WriteLoaderFile(loader, ROM32KLoader2Size, InputMemPointer + RomHalf,
                  static_cast<WORD>(InputFileLength - RomHalf));
}

const BYTE *HeaderIDFor(BYTE type) {
  if (type == TokenizedBasic) return BasicFileHeaderID;
  if (type == AsciiFile) return DataFileHeaderID;
  return BinFileHeaderID;
}

}  // namespace

void EncodeSingleFile() {
  InputFileLength = OpenInputFile(FirstFileArgument);
  RefuseOutputAsInput();
  ReadInputBytes(InputFileLength);
  Classify();
  if (FileType == RomImage) RefuseUnloadableRom();
  if (FileType == BinaryFile) RefuseEmptyBinary();
  std::printf("\n Input File Format - %s\n", FileFormat[FileType - 1]);

  const DWORD blocks = FileType == AsciiFile ? AsciiBlockCount(InputFileLength) : 1;
  const DWORD PureSampleLength = TapeFileSamples(blocks, DWORD{InputFileLength} + ExtraBytes - FileOffset) +
                                 FinalPauseSamples() + MoreExtraBytes;
  CreateOutputFile(PureSampleLength);

  std::memcpy(Rom32KLoader1, ROM32KLoader1, sizeof Rom32KLoader1);
  BuildNameBuffer(InputFileName);
  WriteFileOpening(HeaderIDFor(FileType), Rom32KLoader1 + LoaderNameField);

  const BYTE *data = InputMemPointer + FileOffset;
  const WORD dataLength = static_cast<WORD>(InputFileLength - FileOffset);
  switch (FileType) {
    case TokenizedBasic:
      WriteHeaderTone(ShortHeaderLength);
      WriteDataBytes(data, dataLength);
      WriteDataBytes(BasicTrailer, sizeof BasicTrailer);
      break;
    case BinaryFile:
      WriteHeaderTone(ShortHeaderLength);
      WriteBinaryHeader(GetWord(InputMemPointer + 1), BinaryLoadEnd(InputMemPointer, InputFileLength),
                        GetWord(InputMemPointer + 5));
      WriteDataBytes(InputMemPointer + DiskBinaryHeaderLength, InputFileLength - DiskBinaryHeaderLength);
      break;
    case RomImage:
      if (Is32KImage()) {
        Write32KRom();
      } else {
        WriteSmallRom();
      }
      break;
    default:
      WriteAsciiData(data, dataLength);
      break;
  }
  WriteFinalPause();
  FinishOutputFile();
}
