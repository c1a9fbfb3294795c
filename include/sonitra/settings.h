// What the command line and the prompts decided for this run.
#ifndef SONITRA_SETTINGS_H
#define SONITRA_SETTINGS_H

#include <sonitra/types.h>

enum RunMode : BYTE { EncodeOne = 1, EncodeSeveral = 2, Decode = 3, List = 4 };

constexpr int MaxNameLength = 12;       // longest file name accepted
constexpr int MaxArguments = 12;        // program, key and ten file names
constexpr int FirstFileArgument = 2;    // argv position of the first file name

extern BYTE EncodeDecode;
extern char InputFileName[MaxNameLength + 1];
extern char OutputFileName[MaxNameLength + 1];
extern char *FileNamePointer[MaxArguments];
extern WORD MSXInterfaceSpeed;
extern WORD SignalLevel;

#endif
