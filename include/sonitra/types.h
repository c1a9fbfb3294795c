// The integer widths of the tool, and 16-bit words as the Z80 stores them.
#ifndef SONITRA_TYPES_H
#define SONITRA_TYPES_H

#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;

// Stores a 16-bit word low byte first, as the Z80 reads it.
inline void PutWord(BYTE *at, WORD value) {
  at[0] = static_cast<BYTE>(value & 0xFF);
  at[1] = static_cast<BYTE>(value >> 8);
}

inline WORD GetWord(const BYTE *at) { return static_cast<WORD>(at[0] | at[1] << 8); }

#endif
