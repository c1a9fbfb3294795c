// What the command line and the prompts decided for this run.
#ifndef SONITRA_SETTINGS_H
#define SONITRA_SETTINGS_H

#include <sonitra/types.h>

#include <string>

enum RunMode : BYTE { EncodeOne = 1, EncodeSeveral = 2, Decode = 3, List = 4 };

constexpr int MaxNameLength = 12;       // longest file name accepted, folders not counted
constexpr int MaxArguments = 12;        // program, key and ten file names
constexpr int FirstFileArgument = 2;    // argv position of the first file name

extern BYTE EncodeDecode;
// The first file to encode as typed, the part after its last '/' (its own
// name) in capitals; the WAV beside it, in the same folder.
extern std::string InputFileName;
extern std::string OutputFileName;
extern char *FileNamePointer[MaxArguments];
extern WORD MSXInterfaceSpeed;
extern WORD SignalLevel;

#endif
