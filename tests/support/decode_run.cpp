#include "decode_run.h"

#include <cmath>
#include <filesystem>
#include <regex>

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
