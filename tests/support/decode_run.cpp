#include "decode_run.h"

#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <stdexcept>

namespace {

constexpr double BaudStep = 50;

std::string RoundedSpeeds(const std::string &text) {
  const std::regex speed("([0-9]+) baud");
  std::string out;
  auto at = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), speed), end; it != end; ++it) {
    out.append(at, (*it)[0].first);
    const long rounded = std::lround(std::stod((*it)[1].str()) / BaudStep) * static_cast<long>(BaudStep);
    out += std::to_string(rounded) + " baud";
    at = (*it)[0].second;
  }
  out.append(at, text.cend());
  return out;
}

}  // namespace

const std::string Done =
    "\n Operation completed successfully! Please send your comments to Sonitra author:\n <contact>\n\n";

std::string AfterBanner(const std::string &screen) {
  const std::string last = "RAW data files.\n";
  const std::size_t end = screen.find(last);
  const std::string rest = end == std::string::npos ? screen : screen.substr(end + last.size());
  return RoundedSpeeds(std::regex_replace(rest, std::regex("author:\n [^\n]*\n\n$"), "author:\n <contact>\n\n"));
}

std::string Message(int status) {
  switch (status) {
    case 6: return "\n\n ERROR: Failed to open input file...\n\n";
    case 8: return "\n\n ERROR: Input file can't be processed...\n\n";
    case 11: return "\n\n CANCEL: Overwrite request canceled by user...\n\n";
    case 12: return "\n\n ERROR: Failed to create output file...\n\n";
    case 18: return "\n\n ERROR: The file is not a sound recording that can be read...\n\n";
    case 19: return "\n\n ERROR: No MSX file was found on the tape...\n\n";
    case 20: return "\n\n ERROR: Some blocks could not be read completely; what was read has been kept...\n\n";
    default: return "(no message for status " + std::to_string(status) + ")";
  }
}

std::set<std::string> FolderNames(const std::string &folder) {
  std::set<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

const std::vector<NamedFile> ThreeFiles = {{"FIRST", BinaryFile(0xC000, 298, 0xC000)},
                                           {"SECOND", BinaryFile(0xD000, 202, 0xD000)},
                                           {"THIRD", BinaryFile(0xE000, 106, 0xE000)}};

channel::Signal ThreeFileRecording() {
  std::vector<Bytes> blocks;
  for (const NamedFile &file : ThreeFiles) {
    for (const Bytes &block : TapeBlocks(file.first, file.second)) blocks.push_back(block);
  }
  const ReadBack back = EncodeAndRead("/E", {{"TAPE.CAS", CasImage(blocks)}}, '2', "99");
  if (back.run.status != 0) throw std::runtime_error("the three-file tape was not made: " + back.run.output);
  channel::Signal signal = channel::Resample(channel::FromTape(back.wav.samples, back.wav.sampleRate), 44100);
  channel::Gain(signal, -3);
  return signal;
}

void WriteSound(const std::string &path, const channel::Signal &signal, int format) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(signal.rate);
  info.channels = 1;
  info.format = format;
  SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) throw std::runtime_error(std::string("cannot write ") + path + ": " + sf_strerror(nullptr));
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);  // for integer samples only
  const auto count = static_cast<sf_count_t>(signal.samples.size());
  const sf_count_t written = sf_writef_float(file, signal.samples.data(), count);
  sf_close(file);
  if (written != count) throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
}
