// Small MSX files made up for the tests.
#ifndef SONITRA_TESTS_MSX_FILES_H
#define SONITRA_TESTS_MSX_FILES_H

#include <cstdint>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// A BLOAD file: 0xFE, start, end (start + length - 1), exec, then the body,
// `length` bytes of a counting pattern, so a lost or moved byte shows.
Bytes BinaryFile(std::uint16_t start, std::size_t length, std::uint16_t exec);
// The same file with another end address in its header.
Bytes WithEnd(Bytes file, std::uint16_t end);
// A tokenized BASIC program of this many bytes, 0xFF first.
Bytes TokenizedFile(std::size_t length);
// Printable ASCII text with CR LF line ends.
Bytes TextFile(std::size_t length);
// A cartridge image: "AB", INIT, then a counting pattern.
Bytes RomImage(std::size_t length, std::uint16_t init);

#endif
