// The run from the banner to the completion message: command line, prompts
// and the hand-over to one stage.
#include <sonitra/decode.h>
#include <sonitra/encode.h>
#include <sonitra/failure.h>
#include <sonitra/frontend.h>
#include <sonitra/platform.h>
#include <sonitra/settings.h>
#include <sonitra/signal.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

BYTE EncodeDecode = 0;
std::string InputFileName;
std::string OutputFileName;
char *FileNamePointer[MaxArguments] = {};
WORD MSXInterfaceSpeed = 0;
WORD SignalLevel = 0;

namespace {

constexpr int MaxOutputStem = 8;        // characters of the input name kept for the WAV
constexpr WORD StoredFullLevel = 100;   // answer 99 swings the whole sample range

void PrintBanner() {
  std::fputs("\nSonitra Version 1.0b - MSX files to cassette sound, by the Sonitra developers\n", stdout);
  std::fputs("\n This utility encodes/decodes files to be transfered through MSX cassette", stdout);
  std::fputs("\n interface by any sound I/O capable hardware - PC sound card or CD player.\n", stdout);
  std::fputs("\n Supported formats : BAS (tokenized/ASCII), BIN (8/16/24/32k), ROM (8/16/32k),", stdout);
  std::fputs("\n                     RAW data files.\n", stdout);
}

void PrintCompletion() {
  std::fputs("\n Operation completed successfully! Please send your comments to Sonitra author:", stdout);
  std::fputs("\n the Sonitra developers, through the project's issue tracker.\n\n", stdout);
}

// The second character is tested as a byte: a one-character name fails on
// its terminator, punctuation such as '.' or '-' falls below '0'. An empty
// name has no second character. A path's folders count for nothing: the
// rules are for the file's own name, which becomes the tape name.
bool IsValidFileName(const char *path) {
  const char *name = BaseName(path);
  if (name[0] == '\0' || std::strlen(name) > MaxNameLength) return false;
  const auto second = static_cast<unsigned char>(name[1]);
  return second >= '0' && second <= 'z';
}

char UpperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void SetFileNames(const char *typed) {
  const char *name = BaseName(typed);
  const std::string folder(typed, name);
  InputFileName = folder;
  for (const char *c = name; *c != '\0'; ++c) InputFileName += UpperCase(*c);

  OutputFileName = folder;
  for (int n = 0; n < MaxOutputStem && name[n] != '\0' && name[n] != '.'; ++n) OutputFileName += UpperCase(name[n]);
  OutputFileName += ".WAV";
}

// The tape holds the first ten; the rest are named on standard error.
void ReportLeftOut(int argc, char **argv) {
  if (argc <= MaxArguments) return;
  std::string names = argv[MaxArguments];
  for (int i = MaxArguments + 1; i < argc; ++i) names += std::string(", ") + argv[i];
  std::fprintf(stderr, "sonitra: %s: left out, a tape is made of the first %d files\n", names.c_str(),
               MaxArguments - FirstFileArgument);
}

void AskSpeed() {
  std::fputs("\n  Specify MSX cassette interface speed: [1 - 1200bps, 2 - 2400bps] - ", stdout);
  const int key = ReadKey();
  if (key == '1') {
    MSXInterfaceSpeed = 1200;
  } else if (key == '2') {
    MSXInterfaceSpeed = 2400;
  } else {
    ExitOnError(ErrBadValue);
  }
  std::printf("%d", MSXInterfaceSpeed);
}

// A non-digit key counts as 0; no key at all cannot make a level.
WORD ReadLevelDigit() {
  const int key = ReadKey();
  if (key == NoKey) ExitOnError(ErrBadValue);
  return (key >= '0' && key <= '9') ? static_cast<WORD>(key - '0') : 0;
}

void AskLevel() {
  std::fputs("\n  Specify WAV signal level: [10 (lowest) - 99 (highest)] - ", stdout);
  const WORD tens = ReadLevelDigit();
  const WORD units = ReadLevelDigit();
  SignalLevel = static_cast<WORD>(10 * tens + units);
  if (SignalLevel < 10) ExitOnError(ErrBadValue);
  std::printf("%d\n", SignalLevel);
  if (SignalLevel == 99) SignalLevel = StoredFullLevel;
}

}  // namespace

void PrintHelp() {
  std::fputs("\n", stdout);
  std::fputs("\n Usage: Sonitra <key> <filename>\n", stdout);
  std::fputs("\n  Keys: <filename> - name of input/output file (12 characters max);", stdout);
  std::fputs("\n        </E> - encode basic or binary file into WAV sound file;", stdout);
  std::fputs("\n        </M> - encode multiple files (up to 10) into WAV sound file;", stdout);
  std::fputs("\n        </D> - decode WAV sound file into MSX files and CAS image;", stdout);
  std::fputs("\n        </L> - list files on WAV sound file or CAS image;", stdout);
  std::fputs("\n        </?> - this help screen.", stdout);
  std::fputs("\n", stdout);
  std::fputs("\n  Note: File name encoded to WAV file will be in capital letters.", stdout);
  std::fputs("\n        Decoded files are written to the current folder.", stdout);
  std::fputs("\n\n", stdout);
}

int SonitraMain(int argc, char **argv) {
  SetUpProcess();
  PrintBanner();
  if (argc == 1) {
    std::fputs("\n To get help on command line options use /? key...\n\n", stdout);
    return 0;
  }

  const char *key = argv[1];
  if (key[0] != '/') ExitOnError(ErrBadParameter);
  const char letter = key[1];
  if (letter == '?') {
    PrintHelp();
    return 0;
  }

  if (letter == 'D' || letter == 'd' || letter == 'L' || letter == 'l') {
    EncodeDecode = (letter == 'D' || letter == 'd') ? Decode : List;
    // Any path the system accepts: the length rule is for the names that
    // become tape names.
    if (argc < 3) ExitOnError(ErrMissingParameter);
    for (int i = 0; i <= FirstFileArgument; ++i) FileNamePointer[i] = argv[i];
  } else {
    if (letter != 'E' && letter != 'e' && letter != 'M' && letter != 'm') ExitOnError(ErrBadParameter);
    EncodeDecode = EncodeOne;
    if (argc < 3) ExitOnError(ErrMissingParameter);
    if (!IsValidFileName(argv[FirstFileArgument])) ExitOnError(ErrBadParameter);
    SetFileNames(argv[FirstFileArgument]);

    // Names stay as typed in argv: on a case-sensitive file system the
    // file is opened by the name the user gave.
    int n = FirstFileArgument + 1;
    if (letter == 'M' || letter == 'm') {
      EncodeDecode = EncodeSeveral;
      n = argc < MaxArguments ? argc : MaxArguments;
      for (int i = FirstFileArgument + 1; i < n; ++i) {
        if (!IsValidFileName(argv[i])) ExitOnError(ErrBadParameter);
      }
      ReportLeftOut(argc, argv);
    }
    for (int i = 0; i < n; ++i) FileNamePointer[i] = argv[i];

    AskSpeed();
    AskLevel();
    PrimarySetup();
  }

  // Memory that runs out anywhere in a stage (a list of blocks, a file
  // recovered from the tape) ends the run as the input buffer's does, not
  // by an abort.
  try {
    if (EncodeDecode == EncodeOne) {
      EncodeSingleFile();
    } else if (EncodeDecode == EncodeSeveral) {
      EncodeMultipleFiles(argc);
    } else if (EncodeDecode == Decode) {
      DecodeFile();
    } else {
      ListTapeFiles();
    }
  } catch (const std::bad_alloc &) {
    ExitOnError(ErrInputBuffer);
  }

  CleanUp();
  PrintCompletion();
  return 0;
}
