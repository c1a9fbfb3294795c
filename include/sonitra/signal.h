// The cassette signal: its parameters and bit waveforms, the three tape
// primitives (framed bytes, header tones, pauses) and the WAV file they
// fill, its only writers; and the question asked before any file the tool
// writes is replaced.
#ifndef SONITRA_SIGNAL_H
#define SONITRA_SIGNAL_H

#include <sonitra/types.h>

constexpr int BitWaveformLength = 10;   // samples in a stored bit waveform
constexpr int FrameBits = 11;           // start bit, eight data bits, two stop bits
constexpr DWORD FinalPauseTail = 25;    // extra samples closing the tape
// Framed bytes gathered into one write: a write of 110 samples per byte
// cost as much as the disk did.
constexpr int FramesPerWrite = 36;

extern WORD WavSampleRate;
extern WORD LongHeaderLength;
extern WORD ShortHeaderLength;
extern BYTE FirstPauseLength;
extern BYTE MiddlePauseLength;
extern BYTE FinalPauseLength;
extern BYTE SilenceByte;
extern WORD SampleScale;
extern WORD SpeedScale;
extern BYTE BitEncodingLength;
extern BYTE ZeroBit[BitWaveformLength];
extern BYTE SetBit[BitWaveformLength];

void PrimarySetup();
// Frames all 256 byte values once, after the waveforms are set: a long tape
// framed bit by bit spent more time framing than writing.
void FrameEveryByte();

// Samples the primitives below write, for the tape sample counts.
DWORD PauseSamples(DWORD seconds, DWORD tail);
DWORD HeaderToneSamples(DWORD seconds);
DWORD FramedByteSamples(DWORD bytes);

void WritePause(DWORD seconds, DWORD tail);
void WriteHeaderTone(DWORD seconds);
// Frames each byte as 11 bits (start bit, eight data bits from the least
// significant, two stop bits) into the sample buffer, FramesPerWrite bytes
// to a write; a short write is error 13.
void WriteDataBytes(const BYTE *bytes, DWORD count);

#pragma pack(push, 1)
struct WavHeader {
  char WavHeaderID[4];
  DWORD SampleLength;
  char MMFileType[4];
  char FormatID[4];
  DWORD FormatSize;
  WORD FormatTag;
  WORD NumChannels;
  DWORD SamplesPerSec;
  DWORD BytesPerSec;
  WORD Dummy;
  WORD BitsPerSample;
  char DataID[4];
  DWORD PureSampleLength;
};
#pragma pack(pop)
constexpr int WavHeaderSize = 44;
// SampleLength counts the samples and the 36 header bytes after it in 32
// bits, so no tape may hold more samples than this.
constexpr DWORD MaxTapeSamples = 0xFFFFFFFF - (WavHeaderSize - 8);

// The 44 header bytes as they stand in the file, little-endian on any host.
void WavHeaderBytes(const WavHeader &header, BYTE out[WavHeaderSize]);
// The question before a file is replaced: any key but N replaces it (the
// key is echoed), N keeps it, and no key at all (input ended) is error 11.
bool AskOverwrite();
extern WavHeader WavHeader;
void CreateOutputFile(DWORD sampleCount);
// A write to the WAV came up short: error 13, naming the WAV and the
// system's reason.
[[noreturn]] void ExitOnWriteError();
// Writes out what stdio still buffers and gives the WAV its name; a tape
// that did not reach the disk whole is error 13, not a success, and leaves
// no WAV behind.
void FinishOutputFile();

#endif
