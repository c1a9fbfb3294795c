// Tapes of every shape with the files they carry, the impairment table,
// and the checks of a /D run against the tape.
#include "shape_runs.h"

#include <stdexcept>

#include "decode_run.h"
#include "read_back.h"

namespace {

// A BASIC program and a binary, real files both.
const char *const kProgram = "GLNTAP.BAS";
const char *const kBinary = "GOODEND.SCR";
const char *const kProgramTapeName = "GLNTAP";
// The name field of a tape header holds six characters, so GOODEND is cut to GOODEN.
const char *const kBinaryTapeName = "GOODEN";
const char *const kProgramDisk = "GLNTAP.BAS";
// Built from the tape name and not from the source file: GOODEND.SCR is expected back on disk as
// GOODEN.BIN.
const char *const kBinaryDisk = "GOODEN.BIN";

// The rate a sound card records the tool's tape at.
constexpr double kCardRate = 44100;
// The tool's tones: 2205 Hz for a 1 bit at 1200 baud (ten samples a bit
// at 11025 Hz), twice that at 2400.
constexpr double kOwnOneBitHz1200 = 2205;

// One block list, the program's blocks first, feeds the signal, the expected blocks and the
// places, so the three describe the same tape.
TestTape GeneratedTape(const shapes::Shape &shape) {
  const Bytes program = ReadFileBytes(RealFixture(kProgram));
  const Bytes binary = ReadFileBytes(RealFixture(kBinary));
  std::vector<Bytes> blocks = TapeBlocks(kProgramTapeName, program);
  for (const Bytes &b : TapeBlocks(kBinaryTapeName, binary)) blocks.push_back(b);
  TestTape tape;
  tape.signal = shapes::MakeTape(blocks, shape);
  // A 1 bit is two cycles, so its tone is two cycles over the bit's length in microseconds: a bit
  // of 800 us gives 2500 Hz.
  tape.oneBitHz = 2e6 / shape.oneBitUs;
  // The blocks as the shape plays them, not as they went in, because Differences compares the CAS
  // image with these.
  tape.blocks = shapes::PlayedBlocks(blocks, shape);
  tape.files = {{kProgramDisk, program}, {kBinaryDisk, binary}};
  tape.places = shapes::PlaceBlocks(blocks, shape);
  return tape;
}

TestTape OwnTape(int baud) {
  const Bytes program = ReadFileBytes(RealFixture(kProgram));
  const ReadBack back = EncodeAndRead("/E", {{kProgram, program}}, baud == 1200 ? '1' : '2', "99");
  // Without a written tape there is no signal or block to test against, so this stops the test
  // instead of handing back a partial tape.
  if (back.run.status != 0) throw std::runtime_error("the tool did not write its tape: " + back.run.output);
  TestTape tape;
  tape.signal = channel::Resample(channel::FromTape(back.wav.samples, back.wav.sampleRate), kCardRate);
  // The double comes first, so the division is not an integer one: 2205 x 2400 / 1200 = 4410 Hz.
  tape.oneBitHz = kOwnOneBitHz1200 * baud / 1200;
  tape.blocks = TapeBlocks(kProgramTapeName, program);
  tape.files = {{kProgramDisk, program}};
  // Where the blocks lie, as the MSX reads them off the WAV.
  const double rate = back.wav.sampleRate;
  // Places are in seconds, so they outlive the resampling: sample 11025 at 11025 Hz lies at 1 s,
  // and still does at 44100 Hz. Each block holds the index of its own header tone, where its place
  // begins.
  for (const tape::Block &b : back.reading.blocks)
    tape.places.push_back({static_cast<double>(back.reading.tones[b.tone].start) / rate,
                           static_cast<double>(b.dataStart) / rate, static_cast<double>(b.dataEnd) / rate});
  return tape;
}

// ---- The impairments ----

using channel::Signal;

// A step on the signal, then a 16-bit WAV.
std::function<std::string(Signal, const TestTape &, double, std::uint32_t, const std::string &)> Step(
    const std::function<void(Signal &, const TestTape &, double, std::uint32_t)> &step) {
  // The step is captured by value because the returned function outlives the parameter. The signal
  // also comes by value, so a step may change it in place and leave the caller's tape as it was
  // for the next setting.
  return [step](Signal s, const TestTape &tape, double setting, std::uint32_t seed, const std::string &folder) {
    step(s, tape, setting, seed);
    return WriteTapeWav(s, folder);
  };
}

// The dips come in hiss 30 dB under the signal, as a player's own noise
// fills what the tape lost.
constexpr int kDips = 8;
// The name of the Dips row spells out this length and the count of dips, so a change here needs
// that text changed too.
constexpr double kDipSeconds = 0.010;
constexpr double kDipEdgeSeconds = 0.002;
constexpr double kHissSnrDb = 30;
// The telephone band, and how steeply it falls beyond its edges.
constexpr double kBandLowHz = 300;
constexpr double kBandHighHz = 3400;
constexpr double kBandTransitionHz = 200;
constexpr double kBandStopDb = 40;
constexpr double kEchoSeconds = 0.020;
constexpr double kClickTimesPeak = 3;
constexpr int kTwoPoles = 2;

// Rows are filled by position: label, name, unit, settings, goal at 1200, goal at 2400, whether
// 2400 is run, and the recorder. Settings go from mild to harsh, so the numbers fall where less is
// worse, as with signal-to-noise ratio or bit rate.
std::vector<Impairment> MakeImpairments() {
  std::vector<Impairment> all;
  all.push_back({"Noise", "white noise", "dB SNR", {20, 15, 12, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 5, 8, true,
                 Step([](Signal &s, const TestTape &, double snr, std::uint32_t seed) {
                   channel::AddNoise(s, snr, seed);
                 })});
  all.push_back({"Wow", "wow and flutter", "w %", {2, 4, 6, 8, 10, 12.5, 15, 17.5, 20, 22.5, 25, 30, 35}, 25, 25, true,
                 Step([](Signal &s, const TestTape &, double percent, std::uint32_t) {
                   // The table holds percent and the channel takes a fraction: 12.5 becomes 0.125.
                   s = channel::Wow(s, percent / 100);
                 })});
  all.push_back({"Dips", "dropouts (8 x 10 ms)", "dB deep", {3, 6, 9, 12, 15, 18, 21, 24, 30, 40}, 18, 18, true,
                 Step([](Signal &s, const TestTape &, double db, std::uint32_t seed) {
                   channel::Dips(s, kDips, kDipSeconds, kDipEdgeSeconds, db, seed);
                   // The hiss comes after the dips, or they would sink it along with the signal.
                   // The shifted seed keeps the noise from starting on the same seed as the dips.
                   channel::AddNoise(s, kHissSnrDb, seed + 1);
                 })});
  // The compressed file is itself the recording to decode, so this row writes its own file and
  // does not go through Step, which ends in a WAV.
  all.push_back({"Mp3", "MP3 (CBR)", "kbit/s", {128, 96, 80, 64, 56, 48, 40, 32}, 32, 64, true,
                 [](const Signal &s, const TestTape &, double kbps, std::uint32_t, const std::string &folder) {
                   std::string path = folder + "/TAPE.MP3";
                   channel::WriteMp3(path, s, static_cast<int>(kbps));
                   return path;
                 }});
  // The goal of 0 is a real one, quality 0 at both speeds; only an empty optional means no goal.
  all.push_back({"Ogg", "Ogg Vorbis", "quality", {5, 4, 3, 2, 1, 0}, 0, 0, true,
                 [](const Signal &s, const TestTape &, double quality, std::uint32_t, const std::string &folder) {
                   std::string path = folder + "/TAPE.OGG";
                   channel::WriteVorbis(path, s, quality);
                   return path;
                 }});
  all.push_back({"Hum", "50 Hz hum and DC", "x signal RMS", {1, 2, 4, 6, 8, 11, 15, 20, 25, 30}, 15, 15, true,
                 Step([](Signal &s, const TestTape &, double times, std::uint32_t) { channel::HumAndDc(s, times); })});
  all.push_back({"TwoPoleLowPass", "2-pole low pass", "x 1-bit tone", {1.5, 1.2, 1.0, 0.9, 0.8, 0.7, 0.6, 0.5}, 0.7, 0.7, true,
                 Step([](Signal &s, const TestTape &tape, double times, std::uint32_t) {
                   // The corner follows the tape's own tone, so a setting is equally harsh at both
                   // speeds: 0.7 on the tool's tape is 1543.5 Hz at 1200 baud and 3087 Hz at 2400.
                   channel::ButterworthLowPass(s, times * tape.oneBitHz, kTwoPoles);
                 })});
  // The setting of 1 only gives the row its single run; the step ignores it. The tool's 1-bit tone
  // is 2205 Hz at 1200 baud, inside the band, but 4410 Hz at 2400, above its upper edge, hence no
  // goal and no run there.
  all.push_back({"TelephoneBand", "telephone band 300-3400 Hz", "passed", {1}, 1, std::nullopt, false,
                 Step([](Signal &s, const TestTape &, double, std::uint32_t) {
                   channel::BandPass(s, kBandLowHz, kBandHighHz, kBandTransitionHz, kBandStopDb);
                 })});
  all.push_back({"Reverb", "reverberation", "%", {20, 40, 60, 80, 100}, 60, 60, true,
                 Step([](Signal &s, const TestTape &, double percent, std::uint32_t) {
                   channel::Reverb(s, percent);
                 })});
  all.push_back({"Echo", "echo of 20 ms", "gain", {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8}, 0.4, 0.4, true,
                 Step([](Signal &s, const TestTape &, double gain, std::uint32_t) {
                   channel::Echo(s, kEchoSeconds, gain);
                 })});
  all.push_back({"Clicks", "clicks", "per second", {5, 10, 20, 50, 100, 150, 200, 300}, 100, 100, true,
                 Step([](Signal &s, const TestTape &, double perSecond, std::uint32_t seed) {
                   channel::Clicks(s, perSecond, kClickTimesPeak, seed);
                 })});
  // The rows that must only get no worse.
  all.push_back({"Fast", "speed, fast", "x", {1.1, 1.25, 1.5, 2.0, 2.5, 3.0}, std::nullopt, std::nullopt, true,
                 Step([](Signal &s, const TestTape &, double factor, std::uint32_t) {
                   s = channel::ChangeSpeed(s, factor);
                 })});
  all.push_back({"Slow", "speed, slow", "x", {0.9, 0.8, 0.7, 0.6, 0.5}, std::nullopt, std::nullopt, true,
                 Step([](Signal &s, const TestTape &, double factor, std::uint32_t) {
                   s = channel::ChangeSpeed(s, factor);
                 })});
  all.push_back({"Clipping", "clipping", "of the peak", {0.5, 0.2, 0.1, 0.05, 0.02, 0.01}, std::nullopt, std::nullopt, true,
                 Step([](Signal &s, const TestTape &, double limit, std::uint32_t) {
                   // Scaling the peak to 1 first makes the limit a share of the peak. Scaling
                   // again after the clip keeps the row about clipping and not about level: at
                   // 0.01 a 16-bit WAV would otherwise hold peaks of only about 327 steps.
                   channel::Normalize(s, 1);
                   channel::Clip(s, limit);
                   channel::Normalize(s, 1);
                 })});
  all.push_back({"Level", "level", "dB", {-12, -24, -36, -48, -60}, std::nullopt, std::nullopt, true,
                 Step([](Signal &s, const TestTape &, double db, std::uint32_t) { channel::Gain(s, db); })});
  all.push_back({"FourPoleLowPass", "4th-order low pass", "x 1-bit tone", {1.5, 1.2, 1.0, 0.9, 0.8, 0.7}, std::nullopt, std::nullopt, true,
                 Step([](Signal &s, const TestTape &tape, double times, std::uint32_t) {
                   channel::LowPass(s, times * tape.oneBitHz);
                 })});
  all.push_back({"HighPass", "2nd-order high pass", "Hz", {50, 100, 200, 400, 800}, std::nullopt, std::nullopt, true,
                 Step([](Signal &s, const TestTape &, double hz, std::uint32_t) { channel::HighPass(s, hz); })});
  return all;
}

constexpr const char *kAllRead = "all read";
constexpr const char *kCasName = "TAPE.CAS";

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

}  // namespace

// The names come from the 1200-baud shapes, while MakeTestTape searches the shapes of the baud it
// is given, so a name must exist at both speeds to be used at both.
std::vector<std::string> ShapeNames() {
  std::vector<std::string> names = {"Own"};
  for (const shapes::Shape &s : shapes::EveryShape(1200)) names.push_back(s.name);
  return names;
}

TestTape MakeTestTape(const std::string &shape, int baud) {
  if (shape == "Own") return OwnTape(baud);
  for (const shapes::Shape &s : shapes::EveryShape(baud))
    if (s.name == shape) return GeneratedTape(s);
  throw std::invalid_argument("no tape shape " + shape);
}

const std::vector<MsxRecording> &MsxRecordings() {
  static const std::vector<MsxRecording> all = {
      {"BASPRG-1200.WAV", 1200, {{"BASPRG", "BASPRG.BAS"}}},
      {"BINDAT-2400.WAV", 2400, {{"BINDAT", "BINDAT.BIN"}}},
  };
  return all;
}

std::string RecordingFixture(const std::string &name) { return std::string(FIXTURES_DIR) + "/recordings/" + name; }

// The expected blocks are built from the disk files in the order listed, which must be their order
// on the tape for the CAS image to match. The places stay empty.
TestTape RecordingTape(const MsxRecording &recording) {
  TestTape tape;
  tape.signal = channel::ReadSound(RecordingFixture(recording.wav));
  // The MSX's 1-bit cycles: 408 us at 1200 baud, 181.5 us at 2400.
  tape.oneBitHz = 2e6 / (recording.baud == 1200 ? shapes::kMsx1200OneBitUs : shapes::kMsx2400OneBitUs);
  for (const auto &[tapeName, disk] : recording.files) {
    const Bytes file = ReadFileBytes(RecordingFixture(disk));
    for (const Bytes &b : TapeBlocks(tapeName, file)) tape.blocks.push_back(b);
    tape.files.emplace_back(disk, file);
  }
  return tape;
}

// The table is built on the first call and lives until the program ends, so references to its rows
// stay valid.
const std::vector<Impairment> &Impairments() {
  static const std::vector<Impairment> all = MakeImpairments();
  return all;
}

const Impairment &ImpairmentLabelled(const std::string &label) {
  for (const Impairment &i : Impairments())
    if (i.label == label) return i;
  throw std::invalid_argument("no impairment " + label);
}

// The file name is fixed, so two recordings that must exist together need two folders.
std::string WriteTapeWav(const channel::Signal &s, const std::string &folder) {
  std::string path = folder + "/TAPE.WAV";
  channel::WriteRecording(path, s, channel::Format::Pcm16Wav);
  return path;
}

// The tool's files land in the scratch folder that d owns, so d must outlive the checks. Use a new
// one for each run, since leftover files would be counted.
void Decode(const std::string &recording, Decoding &d) { d.run = RunTool({"/D", recording}, "", d.out.Path()); }

// Gathers every reason instead of stopping at the first, as in "status 1; GLNTAP.BAS missing; ".
std::string Differences(const Decoding &d, const TestTape &tape) {
  std::string why;
  if (d.run.status != 0) why += "status " + std::to_string(d.run.status) + "; ";
  if (!Contains(d.run.output, kAllRead)) why += std::string("no \"") + kAllRead + "\"; ";
  std::size_t expected = 1;
  for (const auto &[name, bytes] : tape.files) {
    // The count starts at one for the CAS image, so a tape of two files allows three names in the
    // folder.
    ++expected;
    if (!FileIsThere(d.out.File(name))) why += name + " missing; ";
    else if (ReadFileBytes(d.out.File(name)) != bytes) why += name + " differs; ";
  }
  if (!FileIsThere(d.out.File(kCasName))) why += std::string(kCasName) + " missing; ";
  else if (ReadFileBytes(d.out.File(kCasName)) != CasImage(tape.blocks)) why += std::string(kCasName) + " differs; ";
  // Only a surplus is tested, since a missing file is already named above.
  if (FolderNames(d.out.Path()).size() > expected) why += "files more than the tape holds; ";
  return why;
}

// The closing quote is left out of the search, so a name padded with spaces inside its quotes is
// found too. The first match wins.
std::string LineOf(const std::string &screen, const std::string &tapeName) {
  const std::size_t at = screen.find("\"" + tapeName);
  if (at == std::string::npos) return "";
  // On the first line rfind finds nothing and gives npos, and adding 1 wraps it to 0, the start of
  // the text.
  const std::size_t from = screen.rfind('\n', at) + 1;
  // On a last line without a newline the length comes out too large, and substr stops at the end
  // of the text.
  return screen.substr(from, screen.find('\n', at) - from);
}

// The two spaces keep "ok" inside a word, or after a single space, from counting.
bool SaysOk(const std::string &line) { return Contains(line, "  ok"); }

// Unlike Differences, this lets a run fail as long as it says so: a non-zero status and no "ok" on
// a bad file's line give an empty result.
std::string FalseClaims(const Decoding &d, const TestTape &tape) {
  std::string why;
  bool whole = true;
  for (const auto &[name, bytes] : tape.files) {
    const bool right = FileIsThere(d.out.File(name)) && ReadFileBytes(d.out.File(name)) == bytes;
    whole = whole && right;
    // The tape name is taken as the disk name up to its dot, GOODEN from GOODEN.BIN. A file with
    // no line on the screen gives "", which claims nothing.
    if (!right && SaysOk(LineOf(d.run.output, name.substr(0, name.find('.')))))
      why += name + " called ok but not the file on the tape; ";
  }
  if (d.run.status == 0 && !whole) why += "status 0 with a file not read; ";
  // A missing CAS image is left to Differences; here only one that is present and wrong counts as
  // a false claim.
  if (d.run.status == 0 && FileIsThere(d.out.File(kCasName)) && ReadFileBytes(d.out.File(kCasName)) != CasImage(tape.blocks))
    why += "status 0 with a CAS image other than the tape; ";
  return why;
}
