// The decoder seen from outside: what its screen says after the banner,
// what a folder holds, and CAS images built apart from the tool.
#ifndef SONITRA_TESTS_DECODE_RUN_H
#define SONITRA_TESTS_DECODE_RUN_H

#include <set>
#include <string>
#include <vector>

#include "msx_files.h"

// Everything after the banner, the contact line left out and every speed
// shown to the nearest 50 baud: the tool's own 1200 bps tape runs at
// 1102.5 baud, and a measurement a hair either side of it is as right.
std::string AfterBanner(const std::string &screen);

extern const std::string Done;  // the completion message, as AfterBanner shows it
// The message of an exit status, as the screen shows it.
std::string Message(int status);

std::set<std::string> FolderNames(const std::string &folder);

// A CAS image as its readers expect it: each block at a multiple of 8
// bytes behind the block marker, 0x00 between.
Bytes Cas(const std::vector<Bytes> &blocks);

// A file header block: ten ID bytes, then the six-character name.
Bytes Header(std::uint8_t id, const std::string &name);

#endif
