// Memory: a CAS image of nothing but block markers (a block every eight
// bytes) is listed and refused within a few times its own size, and memory
// that runs out ends the run with the input buffer's status, never by an
// abort.
#include <gtest/gtest.h>

#include "msx_files.h"
#include "run_tool.h"

namespace {

constexpr long MiB = 1024 * 1024;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool UnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UnderAddressSanitizer = true;
#else
constexpr bool UnderAddressSanitizer = false;
#endif
#else
constexpr bool UnderAddressSanitizer = false;
#endif

// 4 MiB, the longest image taken: 524288 empty blocks.
Bytes MarkersOnly() {
  const Bytes marker = {0x1F, 0xA6, 0xDE, 0xBA, 0xCC, 0x13, 0x7D, 0x74};
  Bytes image;
  image.reserve(4 * MiB);
  while (image.size() < 4 * MiB) image.insert(image.end(), marker.begin(), marker.end());
  return image;
}

struct MemoryCase {
  const char *name;
  std::vector<std::string> args;
  std::string keys;
  int status;  // with memory enough
};

class MemoryRunsOut : public testing::TestWithParam<MemoryCase> {};

// From a limit too low for the tool to start (the loader's 127) up past
// what it needs: every run that starts ends with status 5 or with the
// status of the image itself, never by a signal. A listing that held a
// copy of every block and a line object for each needed over 130 MB; the
// image's own list of blocks is 4 MB.
TEST_P(MemoryRunsOut, EndsWithStatus5) {
  if (UnderAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow memory does not fit a small address space";
  const MemoryCase &c = GetParam();
  ScratchFolder folder;
  WriteFileBytes(folder.File("MARKS.CAS"), MarkersOnly());
  bool started = false;
  bool ranOut = false;
  for (long limit = 4 * MiB; limit <= 24 * MiB; limit += MiB) {
    ToolLimits limits;
    limits.maxMemoryBytes = limit;
    const ToolRun run = RunTool(c.args, c.keys, folder.Path(), limits);
    SCOPED_TRACE("limit " + std::to_string(limit / MiB) + " MiB");
    if (!started && run.status == 127) continue;
    started = true;
    EXPECT_TRUE(run.status == 5 || run.status == c.status) << "status " << run.status;
    ranOut = ranOut || run.status == 5;
  }
  EXPECT_TRUE(ranOut) << "no limit made memory run out";
  ToolLimits ample;
  ample.maxMemoryBytes = 128 * MiB;
  EXPECT_EQ(RunTool(c.args, c.keys, folder.Path(), ample).status, c.status);
}

INSTANTIATE_TEST_SUITE_P(MarkersOnly, MemoryRunsOut,
                         testing::Values(MemoryCase{"Listed", {"/L", "MARKS.CAS"}, "", 19},
                                         MemoryCase{"Encoded", {"/E", "MARKS.CAS"}, "299", 10}),
                         [](const testing::TestParamInfo<MemoryCase> &info) { return std::string(info.param.name); });

}  // namespace
