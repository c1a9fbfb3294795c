// Cartridge images on tape, loaded and started in an emulated MSX: the
// tape is read back from the WAV, BLOAD"CAS:",R runs what it finds, and the
// loaders must leave the whole image in RAM where the cartridge belongs,
// mapped in, with execution at INIT.
#include <gtest/gtest.h>

#include "read_back.h"

namespace {

using msx::Machine;
using msx::Outcome;

struct Layout {
  const char *name;
  msx::RamLayout ram;
};

const Layout Layouts[] = {
    {"slot 2", msx::RamInPrimarySlot(2)},
    {"slot 3-0", msx::RamInSubSlot(3, 0)},
    {"slot 3-2", msx::RamInSubSlot(3, 2)},
    {"pages 0 and 2 in 3-0, 1 and 3 in 3-1", msx::RamSplitOverSubSlots(3, 0, 1)},
};

std::uint16_t InitOf(const Bytes &image) { return static_cast<std::uint16_t>(image[2] | image[3] << 8); }

bool Is32K(const Bytes &image) { return image.size() >= 25000; }

// Where the cartridge's bytes belong in RAM.
std::uint16_t HomeOf(const Bytes &image) {
  const std::uint16_t init = InitOf(image);
  if (Is32K(image)) return init >= 0x8000 ? 0x4000 : init & 0xF000;
  if (init >= 0x8000) return init & 0xF000;
  return init >= 0x4000 ? 0x4000 : 0x0000;
}

// Which load's program put each byte there: BLOAD itself for a direct
// load, the loader of the first (or second) file otherwise.
std::vector<msx::Provenance> ExpectedWriters(const Bytes &image) {
  if (Is32K(image)) {
    std::vector<msx::Provenance> tags(16384, msx::ByCpu(1));
    tags.resize(image.size(), msx::ByCpu(2));
    return tags;
  }
  return std::vector<msx::Provenance>(image.size(), InitOf(image) >= 0x8000 ? msx::ByLoad(1) : msx::ByCpu(1));
}

void ExpectLoadedAndStarted(const msx::Tape &tape, const Bytes &image) {
  const std::uint16_t home = HomeOf(image);
  for (const Layout &layout : Layouts) {
    SCOPED_TRACE(layout.name);
    Machine machine(layout.ram, tape);
    machine.TypeLine("BLOAD\"CAS:\",R\r");
    msx::RunOptions options;
    options.stop_at = InitOf(image);
    const msx::RunResult result = machine.Run(options);

    EXPECT_EQ(result.fault, "");
    EXPECT_EQ(result.outcome, Outcome::ReachedAddress);
    // The first 32 KB loader's typed command loads the second file.
    EXPECT_EQ(result.loads, Is32K(image) ? 2 : 1);
    for (std::size_t page = home >> 14; page <= (home + image.size() - 1) >> 14; ++page) {
      EXPECT_TRUE(result.state.page_is_ram[page]) << "page " << page << " shows no RAM";
    }
    // A cartridge calls the BIOS: pages 0 and 1 keep it where the image is not.
    for (std::size_t page = 0; page < std::min<std::size_t>(home >> 14, 2); ++page) {
      EXPECT_EQ(result.state.page_slot[page].primary, 0) << "page " << page << " does not show the BIOS";
    }
    EXPECT_TRUE(machine.RamBytes(home, image.size()) == image) << "the image is not intact at its home";
    EXPECT_TRUE(machine.RamTags(home, image.size()) == ExpectedWriters(image))
        << "some byte was not moved there by the load that should have";
  }
}

struct RomCase {
  const char *name;
  Bytes image;
};

class RomLoad : public testing::TestWithParam<std::tuple<RomCase, char>> {};

TEST_P(RomLoad, ArrivesIntactAndStarts) {
  const auto &[rom, speed] = GetParam();
  // The real images below run at full level; these at the low end and the middle.
  const ReadBack back = EncodeAndRead("/E", {{"GAME.ROM", rom.image}}, speed, speed == '1' ? "10" : "50");
  ASSERT_EQ(back.run.status, 0) << back.run.output;
  ExpectLoadedAndStarted(BlocksOf(back.reading), rom.image);
}

std::string SpeedName(char speed) { return speed == '1' ? "_1200" : "_2400"; }

INSTANTIATE_TEST_SUITE_P(
    Forms, RomLoad,
    testing::Combine(testing::Values(RomCase{"Page1Loader16K", RomImage(16384, 0x4010)},
                                     RomCase{"Page1Loader8K", RomImage(8192, 0x4020)},
                                     RomCase{"Page1LoaderLongest", RomImage(20480, 0x7F10)},
                                     RomCase{"Page0InitAt3FFF", RomImage(20000, 0x3FFF)},
                                     RomCase{"Page0InitAtZero", RomImage(8192, 0x0000)},
                                     // Loader and image up to 0xEFFF, just below BASIC's stack.
                                     RomCase{"Page0LoaderLongest", RomImage(24496, 0x0010)},
                                     RomCase{"DirectD000UpToEFFF", RomImage(8192, 0xD010)},
                                     RomCase{"Direct8000", RomImage(16384, 0x8010)},
                                     RomCase{"DirectC000", RomImage(8192, 0xC010)},
                                     RomCase{"Rom32KBase4000", RomImage(32768, 0x4010)},
                                     RomCase{"Rom32KInitInPage2", RomImage(32768, 0x8010)},
                                     RomCase{"Rom32KBase0000", RomImage(32768, 0x0010)},
                                     RomCase{"Rom32KShortest", RomImage(25000, 0x4010)},
                                     RomCase{"Rom32KLongest", RomImage(33000, 0x4010)},
                                     RomCase{"Rom32KBase1000", RomImage(25000, 0x1010)},
                                     RomCase{"Rom32KBase2000UpToTail", RomImage(28747, 0x2010)}),
                     testing::Values('1', '2')),
    [](const testing::TestParamInfo<std::tuple<RomCase, char>> &info) {
      return std::string(std::get<0>(info.param).name) + SpeedName(std::get<1>(info.param));
    });

class RealRom : public testing::TestWithParam<std::tuple<std::string, char>> {};

TEST_P(RealRom, ArrivesIntactAndStarts) {
  const auto &[name, speed] = GetParam();
  const Bytes image = ReadFileBytes(RealFixture(name));
  const ReadBack back = EncodeAndRead("/E", {{name, image}}, speed, "99");
  ASSERT_EQ(back.run.status, 0) << back.run.output;
  ExpectLoadedAndStarted(BlocksOf(back.reading), image);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealRom,
                         testing::Combine(testing::Values("SNAKE.ROM", "GL8K.ROM", "GL8KP2.ROM", "GL16K.ROM",
                                                          "GL16KP2.ROM", "GZ16K.ROM", "GL32K.ROM", "GLMATH.ROM",
                                                          "BACONLIB.ROM"),
                                          testing::Values('1', '2')),
                         [](const testing::TestParamInfo<std::tuple<std::string, char>> &info) {
                           std::string name = std::get<0>(info.param);
                           return name.substr(0, name.find('.')) + SpeedName(std::get<1>(info.param));
                         });

// The binary headers and parameter blocks on the tape, byte for byte.
struct BlockCase {
  const char *name;
  Bytes image;
  std::vector<Bytes> starts;  // the first bytes of each data block
};

class RomBlocks : public testing::TestWithParam<BlockCase> {};

TEST_P(RomBlocks, CarryTheAddressesTheLoadersNeed) {
  const ReadBack back = EncodeAndRead("/E", {{"GAME.ROM", GetParam().image}}, '1', "50");
  ASSERT_EQ(back.run.status, 0) << back.run.output;
  ASSERT_EQ(back.files.size(), GetParam().starts.size());
  for (std::size_t f = 0; f < back.files.size(); ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(back.files[f].id, 0xD0);
    EXPECT_EQ(back.files[f].name, "GAME  ");
    ASSERT_EQ(back.files[f].data.size(), 1u);
    const Bytes &block = back.files[f].data[0].bytes;
    const Bytes &start = GetParam().starts[f];
    ASSERT_GE(block.size(), start.size());
    EXPECT_TRUE(Bytes(block.begin(), block.begin() + static_cast<long>(start.size())) == start);
  }
}

// Header (start, end, exec), then for a loader: jump, parameter block
// (start, end, exec); for the first 32 KB loader the typed command with the
// tape name too.
INSTANTIATE_TEST_SUITE_P(
    Forms, RomBlocks,
    testing::Values(
        BlockCase{"Page1Loader16K", RomImage(16384, 0x4010),
                  {{0x00, 0x90, 0x4F, 0xD0, 0x00, 0x90, 0xC3, 0x09, 0x90, 0x00, 0x40, 0x00, 0x80, 0x10, 0x40}}},
        BlockCase{"Page1Loader8K", RomImage(8192, 0x4020),
                  {{0x00, 0x90, 0x4F, 0xB0, 0x00, 0x90, 0xC3, 0x09, 0x90, 0x00, 0x40, 0x00, 0x60, 0x20, 0x40}}},
        BlockCase{"Direct8000", RomImage(16384, 0x8010), {{0x00, 0x80, 0xFF, 0xBF, 0x10, 0x80, 'A', 'B', 0x10, 0x80}}},
        BlockCase{"Rom32KBase4000",
                  RomImage(32768, 0x4010),
                  {{0x00, 0x90, 0x7F, 0xD0, 0x00, 0x90, 0xC3, 0x1E, 0x90, 0x00, 0x40, 0x00, 0x80, 0x10, 0x40,
                    'B', 'L', 'O', 'A', 'D', '"', 'C', 'A', 'S', ':', 'G', 'A', 'M', 'E', ' ', ' ', '"', ',', 'R', 0x0D},
                   {0x00, 0x90, 0x6B, 0xD0, 0x00, 0x90, 0xC3, 0x09, 0x90, 0x00, 0x80, 0x00, 0xC0, 0x10, 0x40}}},
        // Run in place, the second loader copies end - start - 1 bytes: its
        // end word is one further on so that the last byte arrives.
        BlockCase{"Rom32KBase0000",
                  RomImage(32768, 0x0010),
                  {{0x00, 0x90, 0x7F, 0xD0, 0x00, 0x90, 0xC3, 0x1E, 0x90, 0x00, 0x00, 0x00, 0x40, 0x10, 0x00},
                   {0x00, 0x90, 0x6B, 0xD0, 0x00, 0x90, 0xC3, 0x09, 0x90, 0x00, 0x40, 0x01, 0x80, 0x10, 0x00}}},
        BlockCase{"Rom32KLongest",
                  RomImage(33000, 0x8123),
                  {{0x00, 0x90, 0x7F, 0xD0, 0x00, 0x90, 0xC3, 0x1E, 0x90, 0x00, 0x40, 0x00, 0x80, 0x23, 0x81},
                   {0x00, 0x90, 0x53, 0xD1, 0x00, 0x90, 0xC3, 0x09, 0x90, 0x00, 0x80, 0xE8, 0xC0, 0x23, 0x81}}}),
    [](const testing::TestParamInfo<BlockCase> &info) { return std::string(info.param.name); });

}  // namespace
