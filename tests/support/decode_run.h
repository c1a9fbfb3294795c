// The decoder seen from outside: what its screen says after the banner and
// what a folder holds.
#ifndef SONITRA_TESTS_DECODE_RUN_H
#define SONITRA_TESTS_DECODE_RUN_H

#include <set>
#include <string>

// Everything after the banner, the contact line left out and every speed
// shown to the nearest 50 baud: the tool's own 1200 bps tape runs at
// 1102.5 baud, and a measurement a hair either side of it is as right.
std::string AfterBanner(const std::string &screen);

extern const std::string Done;  // the completion message, as AfterBanner shows it
// The message of an exit status, as the screen shows it.
std::string Message(int status);

std::set<std::string> FolderNames(const std::string &folder);

#endif
