// Small MSX files made up for the tests.
#ifndef SONITRA_TESTS_MSX_FILES_H
#define SONITRA_TESTS_MSX_FILES_H

#include <cstdint>
#include <string>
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

// A tape file's header block: ten ID bytes (0xD3 BASIC, 0xD0 binary, 0xEA
// ASCII), then the name, padded with spaces to six characters.
Bytes HeaderBlock(std::uint8_t id, std::string name);
// The blocks a tape holds for a disk file, as a CAS image keeps them: the
// header block, then for tokenized BASIC the program after its 0xFF and
// seven zeros, for a binary file everything after its 0xFE, for ASCII text
// blocks of 256 bytes, the last filled up with end-of-file marks 0x1A.
std::vector<Bytes> TapeBlocks(const std::string &name, const Bytes &file);
// A CAS image of these blocks, each behind the block marker; zeros pad
// each block so that the next marker starts at a multiple of eight bytes.
Bytes CasImage(const std::vector<Bytes> &blocks);
// A block as it comes back from a CAS image: with its padding zeros.
Bytes Padded(Bytes block);

#endif
