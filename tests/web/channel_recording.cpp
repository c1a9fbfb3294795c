// Turns one of the tool's tapes into a recording of a played cassette, for
// the browser tests: a sound card's rate, the band of a player and a card,
// a motor a little off speed and wobbling, hum and hiss, in a FLAC file.
//   channel_recording TAPE.WAV RECORDING.FLAC
#include "channel_model.h"
#include "wav_file.h"

#include <cstdio>
#include <exception>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fputs("usage: channel_recording TAPE.WAV RECORDING.FLAC\n", stderr);
    return 2;
  }
  try {
    const tape::Wav wav = tape::ReadWav(argv[1]);
    channel::Signal s = channel::Resample(channel::FromTape(wav.samples, wav.sampleRate), 44100);
    s = channel::WowAndFlutter(channel::ChangeSpeed(s, 1.02), 0.005, 0.5, 0.001, 9);
    channel::LowPass(s, 12000);
    channel::HighPass(s, 40);
    channel::Gain(s, -6);
    channel::AddHum(s, 50, 0.02);
    channel::AddNoise(s, 30, 1);
    channel::WriteRecording(argv[2], s, channel::Format::Flac);
  } catch (const std::exception &failure) {
    std::fprintf(stderr, "channel_recording: %s\n", failure.what());
    return 1;
  }
  return 0;
}
