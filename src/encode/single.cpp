// One MSX file onto one tape: read and classify it, count the tape's
// samples, then write the tape file (two for a 32 KB cartridge image, all
// of a CAS image's).
#include <sonitra/encode.h>
#include <sonitra/failure.h>
#include <sonitra/loaders.h>
#include <sonitra/platform.h>
#include <sonitra/settings.h>
#include <sonitra/signal.h>

#include <cstring>

namespace {

enum SingleFileType : BYTE { TokenizedBasic = 1, BinaryFile = 2, RomImage = 3, AsciiFile = 4, CasImage = 5 };

constexpr char FileFormat[5][40] = {
    "BAS (tokenized basic program)",
    "BIN (binary program)",
    "ROM (image of ROM cartridge)",
    "BAS (detokenized basic program)",
    "CAS (MSX tape image)",
};

constexpr DWORD TypeByteLength = 1;     // the disk file's type byte stays off the tape
constexpr BYTE BasicTrailer[BasicTrailerLength] = {};

constexpr WORD Small32KSplit = 25000;   // from this length an image is a 32 KB one
constexpr WORD RomHalf = 0x4000;        // bytes the first 32 KB loader carries
constexpr BYTE Refused32KInit = 0xD0;   // INIT from 0xD000: no RAM left for the loaders
constexpr BYTE Page1InitBits = 0xC0;    // ROMLoader tests these to pick page 0 or 1
constexpr WORD Page1Start = 0x4000;
// ROMLoader runs at 0x9000, so a page 1 image must end below it.
constexpr DWORD Page1ImageLimit = LoaderAddress - Page1Start;
// The second 32 KB loader copies in place from its tail at 0x904B on; what it
// writes must end below that.
constexpr DWORD InPlaceTailAddress = 0x904B;
constexpr WORD RelocatedTailBase = 0x8000;

constexpr char UnloadableRom[] = "a cartridge image its loader cannot place below 0xF000";

BYTE FileType = 0;

BYTE InitHigh() { return InputMemPointer[3]; }
WORD InitAddress() { return GetWord(InputMemPointer + CartridgeInitOffset); }
bool Is32KImage() { return InputFileLength >= Small32KSplit; }

WORD SmallRomBase() { return static_cast<WORD>(InitAddress() & RomBaseMask); }

// INIT in page 2 or above still means a cartridge for page 1.
WORD Rom32KBase() {
  const BYTE high = InitHigh() >= 0x80 ? 0x40 : InitHigh();
  return static_cast<WORD>((high & 0xF0) << 8);
}

// A CAS image never starts with the marks of the disk files, so its marker
// is tested first.
void Classify() {
  const BYTE *file = InputMemPointer;
  if (StartsWithCasMarker(file, InputFileLength)) {
    FileType = CasImage;
  } else if (file[0] == TokenizedBasicMark) {
    FileType = TokenizedBasic;
  } else if (file[0] == BinaryFileMark) {
    FileType = BinaryFile;
  } else if (IsCartridgeImage(file)) {
    FileType = RomImage;
  } else {
    if (!IsTextFile(file, InputFileLength)) RefuseInput(ErrUnsupportedFormat, NotAnMsxFile);
    FileType = AsciiFile;
  }
}

// A binary file with no byte to load would leave BLOAD waiting on the tape.
void RefuseEmptyBinary() {
  const BYTE *file = InputMemPointer;
  if (InputFileLength <= DiskBinaryHeaderLength || GetWord(file + 3) < GetWord(file + 1)) {
    RefuseInput(ErrUnsupportedFormat, "a binary file with no byte to load");
  }
}

// Images whose loaders would overwrite their own code, or whose bytes
// would not all arrive, are refused before anything is written.
void RefuseUnloadableRom() {
  const DWORD length = InputFileLength;
  if (Is32KImage()) {
    if ((InitHigh() & 0xF0) >= Refused32KInit) {
      RefuseInput(ErrUnsupportedRom, "a 32 KB cartridge image whose INIT lies at 0xD000 or above");
    }
    const WORD base = Rom32KBase();
    const bool runsInPlaceSafely = base == 0x0000 || ((base == 0x1000 || base == 0x2000) &&
                                                      base + length <= InPlaceTailAddress);
    if (base != Page1Start && !runsInPlaceSafely) {
      RefuseInput(ErrUnsupportedRom, "a 32 KB cartridge image its loaders cannot place");
    }
  } else if (InitAddress() >= DirectLoadInit) {
    if (SmallRomBase() + length - 1 >= LoadLimit) RefuseInput(ErrUnsupportedFormat, UnloadableRom);
  } else if (LoaderAddress + ROMLoaderSize + length - 1 >= LoadLimit ||
             ((InitHigh() & Page1InitBits) != 0 && length > Page1ImageLimit)) {
    RefuseInput(ErrUnsupportedFormat, UnloadableRom);
  }
}

// Each kind's tape files, and beside each writer the samples it writes.

DWORD TokenizedBasicSamples() {
  return FileOpeningSamples() + HeaderToneSamples(ShortHeaderLength) +
         FramedByteSamples(InputFileLength - TypeByteLength + sizeof BasicTrailer);
}

void WriteTokenizedBasic() {
  WriteFileOpening(BasicFileHeaderID, nullptr);
  WriteHeaderTone(ShortHeaderLength);
  WriteDataBytes(InputMemPointer + TypeByteLength, InputFileLength - TypeByteLength);
  WriteDataBytes(BasicTrailer, sizeof BasicTrailer);
}

// The disk file's binary header goes on as the tape's, its end lowered to
// the last byte the file holds, and every byte of the file with it.
DWORD BinaryFileSamples() {
  return FileOpeningSamples() + HeaderToneSamples(ShortHeaderLength) +
         FramedByteSamples(InputFileLength - TypeByteLength);
}

void WriteBinaryFile() {
  WriteFileOpening(BinFileHeaderID, nullptr);
  WriteHeaderTone(ShortHeaderLength);
  WriteBinaryHeader(GetWord(InputMemPointer + 1), BinaryLoadEnd(InputMemPointer, InputFileLength),
                    GetWord(InputMemPointer + 5));
  WriteDataBytes(InputMemPointer + DiskBinaryHeaderLength, InputFileLength - DiskBinaryHeaderLength);
}

DWORD AsciiFileSamples() { return FileOpeningSamples() + AsciiDataSamples(InputFileLength); }

void WriteAsciiFile() {
  WriteFileOpening(DataFileHeaderID, nullptr);
  WriteAsciiData(InputMemPointer, InputFileLength);
}

// A loader and its payload, loaded together at 0x9000 and started there.
DWORD LoaderFileSamples(DWORD loaderSize, DWORD payloadSize) {
  return HeaderToneSamples(ShortHeaderLength) + FramedByteSamples(BinaryHeaderLength + loaderSize + payloadSize);
}

void WriteLoaderFile(const BYTE *loader, DWORD loaderSize, const BYTE *payload, DWORD payloadSize) {
  WriteHeaderTone(ShortHeaderLength);
  WriteBinaryHeader(LoaderAddress, static_cast<WORD>(LoaderAddress + loaderSize + payloadSize - 1), LoaderAddress);
  WriteDataBytes(loader, loaderSize);
  WriteDataBytes(payload, payloadSize);
}

DWORD SmallRomSamples() {
  if (InitAddress() >= DirectLoadInit) {
    return FileOpeningSamples() + HeaderToneSamples(ShortHeaderLength) +
           FramedByteSamples(BinaryHeaderLength + InputFileLength);
  }
  return FileOpeningSamples() + LoaderFileSamples(ROMLoaderSize, InputFileLength);
}

void WriteSmallRom() {
  WriteFileOpening(BinFileHeaderID, nullptr);
  const WORD base = SmallRomBase();
  if (InitAddress() >= DirectLoadInit) {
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

// Two tape files under the same name: the first loader types the command
// that loads the second.
DWORD Rom32KSamples() {
  return FileOpeningSamples() + LoaderFileSamples(ROM32KLoader1Size, RomHalf) + FileOpeningSamples() +
         LoaderFileSamples(ROM32KLoader2Size, InputFileLength - RomHalf);
}

void Write32KRom() {
  const WORD base = Rom32KBase();
  BYTE loader1[ROM32KLoader1Size];
  std::memcpy(loader1, ROM32KLoader1, sizeof loader1);
  PutWord(loader1 + LoaderStartWord, base);
  PutWord(loader1 + LoaderEndWord, static_cast<WORD>(base + RomHalf));
  PutWord(loader1 + LoaderExecWord, InitAddress());
  WriteFileOpening(BinFileHeaderID, loader1 + LoaderNameField);
  WriteLoaderFile(loader1, ROM32KLoader1Size, InputMemPointer, RomHalf);

  WriteFileOpening(BinFileHeaderID, nullptr);
  BYTE loader[ROM32KLoader2Size];
  std::memcpy(loader, ROM32KLoader2, sizeof loader);
  const auto start = static_cast<WORD>(base + RomHalf);
  // Run in place, the loader copies one byte less than end - start.
  const WORD inPlaceExtra = (start & 0xF000) == RelocatedTailBase ? 0 : 1;
  PutWord(loader + LoaderStartWord, start);
  PutWord(loader + LoaderEndWord, static_cast<WORD>(base + InputFileLength + inPlaceExtra));
  PutWord(loader + LoaderExecWord, InitAddress());
  WriteLoaderFile(loader, ROM32KLoader2Size, InputMemPointer + RomHalf, InputFileLength - RomHalf);
}

// The tape before its final pause: the count goes into the WAV header
// before the writer runs.
DWORD TapeSamples() {
  switch (FileType) {
    case TokenizedBasic: return TokenizedBasicSamples();
    case BinaryFile: return BinaryFileSamples();
    case RomImage: return Is32KImage() ? Rom32KSamples() : SmallRomSamples();
    case CasImage: return CasImageSamples();
    default: return AsciiFileSamples();
  }
}

void WriteTape() {
  switch (FileType) {
    case TokenizedBasic: WriteTokenizedBasic(); break;
    case BinaryFile: WriteBinaryFile(); break;
    case RomImage:
      if (Is32KImage()) {
        Write32KRom();
      } else {
        WriteSmallRom();
      }
      break;
    case CasImage: WriteCasImage(); break;
    default: WriteAsciiFile(); break;
  }
}

}  // namespace

void EncodeSingleFile() {
  InputFileLength = OpenInputFile(FirstFileArgument);
  RefuseOutputAsInput();
  ReadInputBytes(InputFileLength);
  Classify();
  if (FileType == RomImage) RefuseUnloadableRom();
  if (FileType == BinaryFile) RefuseEmptyBinary();
  if (FileType == CasImage) SplitCasInput();
  std::printf("\n Input File Format - %s\n", FileFormat[FileType - 1]);
  if (FileType == CasImage) ListCasImage();

  CreateOutputFile(TapeSamples() + FinalPauseSamples());
  BuildNameBuffer(BaseName(InputFileName.c_str()));
  WriteTape();
  WriteFinalPause();
  FinishOutputFile();
}
