// The Z80 programs the tapes carry, with the offsets the encoders patch.
#ifndef SONITRA_LOADERS_H
#define SONITRA_LOADERS_H

#include <sonitra/types.h>

// A cartridge image opens with the ID "AB", then its INIT address.
constexpr BYTE CartridgeID[2] = {'A', 'B'};
constexpr int CartridgeInitOffset = 2;
inline bool IsCartridgeImage(const BYTE *bytes) { return bytes[0] == CartridgeID[0] && bytes[1] == CartridgeID[1]; }
// An image whose INIT lies from page 2 up needs no loader: BLOAD puts it
// straight home, at the 4 KB boundary below INIT.
constexpr WORD DirectLoadInit = 0x8000;
constexpr WORD RomBaseMask = 0xF000;

constexpr WORD LoaderAddress = 0x9000;  // where BLOAD puts every loader
// Every load the tool makes BLOAD do ends below this: a cassette-only MSX1
// keeps BASIC's stack and work area from about 0xF080 up while BLOAD runs
// (the stack measured down to 0xF078), and a load over it is corrupted.
constexpr WORD LoadLimit = 0xF000;
constexpr int LoaderStartWord = 3;      // parameter block: start, end, exec
constexpr int LoaderEndWord = 5;
constexpr int LoaderExecWord = 7;
constexpr int LoaderNameField = 19;     // tape name inside the typed BLOAD command

constexpr int ROMLoaderSize = 80;
constexpr int ROM32KLoader1Size = 128;
constexpr int ROM32KLoader2Size = 108;
constexpr int MultFileLoaderSize = 106;
constexpr int MultFileLoaderKeyBlock = 52;      // types the next BLOAD command
constexpr int MultFileLoaderKeyBlockSize = 26;

extern const BYTE ROMLoader[ROMLoaderSize];
extern const BYTE ROM32KLoader1[ROM32KLoader1Size];
extern const BYTE ROM32KLoader2[ROM32KLoader2Size];
extern const BYTE MultFileLoader[MultFileLoaderSize];
extern const BYTE MultFileLoaderTopDown[MultFileLoaderSize];

#endif
