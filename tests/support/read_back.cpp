#include "read_back.h"

#include <gtest/gtest.h>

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

namespace {

Bytes Tail(const Bytes &file, std::size_t from) { return Bytes(file.begin() + static_cast<long>(from), file.end()); }

Bytes Append(Bytes head, std::size_t count, std::uint8_t value) {
  head.insert(head.end(), count, value);
  return head;
}

}  // namespace

ExpectedFile Expected(const std::string &name, const Bytes &file) {
  if (file[0] == 0xFF) return {BasicId, name, {Append(Tail(file, 1), 7, 0x00)}};
  if (file[0] == 0xFE) {
    // BLOAD waits for every byte up to the end: a file that holds fewer
    // goes onto the tape ending at its last byte.
    Bytes tape = Tail(file, 1);
    const std::size_t start = file[1] | file[2] << 8;
    const std::size_t end = file[3] | file[4] << 8;
    const std::size_t held = file.size() - 7;
    if (held < end - start + 1) {
      tape[2] = static_cast<std::uint8_t>(start + held - 1);
      tape[3] = static_cast<std::uint8_t>((start + held - 1) >> 8);
    }
    return {BinaryId, name, {tape}};
  }
  ExpectedFile text{AsciiId, name, {}};
  for (std::size_t at = 0; at < file.size(); at += 256) {
    text.blocks.emplace_back(file.begin() + static_cast<long>(at),
                             file.begin() + static_cast<long>(std::min(at + 256, file.size())));
  }
  text.blocks.back() = Append(text.blocks.back(), 256, 0x1A);
  return text;
}

void ExpectFiles(const ReadBack &back, const std::vector<ExpectedFile> &expected) {
  ASSERT_EQ(back.run.status, 0) << back.run.output;
  EXPECT_EQ(back.wav.declaredLength, back.wav.samples.size());
  ASSERT_EQ(back.files.size(), expected.size());
  for (std::size_t f = 0; f < expected.size(); ++f) {
    SCOPED_TRACE(testing::Message() << "tape file " << f);
    const tape::TapeFile &got = back.files[f];
    EXPECT_EQ(got.id, expected[f].id);
    EXPECT_EQ(got.name, expected[f].name);
    ASSERT_EQ(got.data.size(), expected[f].blocks.size());
    for (std::size_t b = 0; b < got.data.size(); ++b) {
      EXPECT_EQ(got.data[b].error, "");
      EXPECT_TRUE(got.data[b].bytes == expected[f].blocks[b]) << "block " << b << " differs";
    }
  }
  // Polled every 17.3 us, two equal header-tone cycles can measure one poll
  // apart: 34 - 17.3 us is the widest margin any tape gets there.
  for (const tape::Block &block : back.reading.blocks) {
    EXPECT_GT(block.margin.us, 10.0) << "a decision came within 10 us of going wrong: "
                                     << tape::DecisionName(block.margin.decision) << " at sample "
                                     << block.margin.sample;
  }
}

