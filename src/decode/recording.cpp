// Reading the blocks off a sound recording.
#include <sonitra/decode.h>

bool ReadRecording(const char * /*path*/, std::vector<DecodedBlock> & /*blocks*/) { return false; }
