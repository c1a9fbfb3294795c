#include "read_back.h"

ReadBack EncodeAndRead(const std::string &key, const std::vector<NamedFile> &files, char speed,
                       const std::string &level) {
  ScratchFolder folder;
  std::vector<std::string> args = {key};
  for (const NamedFile &file : files) {
    WriteFileBytes(folder.File(file.first), file.second);
    args.push_back(file.first);
  }
  ReadBack back;
  back.run = RunTool(args, std::string(1, speed) + level, folder.Path());
  if (back.run.status != 0) return back;

  std::string wav = files.front().first.substr(0, files.front().first.find('.')).substr(0, 8) + ".WAV";
  for (char &c : wav) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  back.wav = tape::ReadWav(folder.File(wav));
  back.reading = tape::ReadTape(back.wav.samples, back.wav.sampleRate);
  back.files = tape::GroupFiles(back.reading);
  return back;
}

msx::Tape BlocksOf(const tape::Reading &reading) {
  msx::Tape blocks;
  for (const tape::Block &block : reading.blocks) blocks.push_back(block.bytes);
  return blocks;
}
