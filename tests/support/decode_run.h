// The decoder seen from outside: what its screen says after the banner and
// what a folder holds.
#ifndef SONITRA_TESTS_DECODE_RUN_H
#define SONITRA_TESTS_DECODE_RUN_H

#include <set>
#include <string>
#include <vector>

#include "channel_model.h"
#include "read_back.h"

// Everything after the banner, the contact line left out and every speed
// shown to the nearest 50 baud: the tool's own 1200 bps tape runs at
// 1102.5 baud, and a measurement a hair either side of it is as right.
std::string AfterBanner(const std::string &screen);

extern const std::string Done;  // the completion message, as AfterBanner shows it
// The message of an exit status, as the screen shows it.
std::string Message(int status);

std::set<std::string> FolderNames(const std::string &folder);

// Three binary files, FIRST, SECOND and THIRD, on one tape of 34.35 s at
// 2400 bps: a fault that throws the decoder off loses the files after it.
// Each data block (the 6-byte binary header and the body) fills whole
// 8-byte steps of a CAS image, so the files come back without padding.
// Their header tones start at 2 s, 13.6 s and 24.7 s; the first file's
// header block ends at 8.08 s, its data bytes run from 10.1 s to 11.6 s
// and the third's from 32.8 s to 33.35 s.
extern const std::vector<NamedFile> ThreeFiles;
// The tool's tape of them as a sound card records it at 44.1 kHz, 3 dB
// down so that the resampled edges stay within full scale.
channel::Signal ThreeFileRecording();
// Writes a mono recording in a libsndfile format (SF_FORMAT_...). Float
// formats keep the samples as they are, nothing clipped or checked;
// integer formats clip them at full scale.
void WriteSound(const std::string &path, const channel::Signal &signal, int format);

#endif
