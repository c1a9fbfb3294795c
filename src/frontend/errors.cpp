// The single way out on failure, and the release of what a run holds.
#include <sonitra/failure.h>
#include <sonitra/platform.h>

#include <cstdio>
#include <cstdlib>

const char ErrorList[ErrorEntries][ErrorEntrySize] = {
    " ERROR: Incorrect parameter passed to command line...\n\n",
    " ERROR: Insufficient command line information. Need more options...\n\n",
    " ERROR: Incorrect value specified...\n\n",
    " ERROR: Failed to allocate memory for output buffer...\n\n",
    " ERROR: Failed to allocate memory for input buffer...\n\n",
    " ERROR: Failed to open input file...\n\n",
    " ERROR: Failed to manipulate input file pointer...\n\n",
    " ERROR: Input file can't be processed...\n\n",
    " ERROR: Failed to read input file...\n\n",
    " ERROR: Input file format is not supported...\n\n",
    " CANCEL: Overwrite request canceled by user...\n\n",
    " ERROR: Failed to create output file...\n\n",
    " ERROR: Failed to write to output file...\n\n",
    " STOP: This type of 32kb ROM is not supported...\n\n",
    " STOP: This type of file is not supported in multifile mode...\n\n",
    " STOP: Basic program should be detokenized for multifile mode...\n\n",
    " STOP: Basic program can't be loaded after binary in multifile mode...\n\n",
    " ERROR: The file is not a sound recording that can be read...\n\n",
    " ERROR: No MSX file was found on the tape...\n\n",
    " ERROR: Some blocks could not be read completely; what was read has been kept...\n\n",
    "",
};

BYTE *InputMemPointer = nullptr;
BYTE *OutputMemPointer = nullptr;
std::FILE *InputFileHandle = nullptr;
std::FILE *OutputFileHandle = nullptr;

void CleanUp() {
  if (InputMemPointer != nullptr) std::free(InputMemPointer);
  if (OutputMemPointer != nullptr) std::free(OutputMemPointer);
  if (InputFileHandle != nullptr) std::fclose(InputFileHandle);
  DropOutput(OutputFileHandle);
}

namespace {

void ShowError(short ErrorNum) {
  CleanUp();
  std::fputs("\n\n", stdout);
  std::fputs(ErrorList[ErrorNum - 1], stdout);
}

}  // namespace

void ExitOnError(short ErrorNum) {
  ShowError(ErrorNum);
  EndProcess(ErrorNum);
}

// The message first: on a terminal the name follows the error it explains.
void ExitOnFileError(short ErrorNum, const std::string &name, const std::string &reason) {
  ShowError(ErrorNum);
  std::fflush(stdout);
  std::fprintf(stderr, "sonitra: %s: %s\n", name.c_str(), reason.c_str());
  EndProcess(ErrorNum);
}
