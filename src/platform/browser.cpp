// The console and the end of a run in a browser page: the prompts read the
// keys the page typed, and the tool's only way out unwinds to the page.
#include <sonitra/browser.h>
#include <sonitra/platform.h>

#include "ending.h"

#include <string>

namespace {

std::string Keys;
std::size_t NextKey = 0;

}  // namespace

void TypeKeys(const char *keys) {
  Keys = keys;
  NextKey = 0;
}

int ReadKey() { return NextKey < Keys.size() ? static_cast<unsigned char>(Keys[NextKey++]) : NoKey; }

void EndProcess(int status) { throw RunEnded{status}; }

// No signal ends a run in a page: the page only stops calling.
void CatchEndingSignals() {}
