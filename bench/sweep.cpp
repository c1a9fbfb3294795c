// The strongest setting of each impairment that /D still reads fully, on
// every tape shape at both speeds and in either polarity, over several
// seeds: a tape is read fully when every file and the CAS image come back
// byte for byte and in order, with status 0. Prints one line per
// impairment, then the MSX's own recordings, how far the polarities part,
// and every run that claimed more than it read or alarmed over a tape it
// read whole.
//
// SWEEP_ONLY=Noise,Echo sweeps only the impairments whose label holds one of
// the words given; SWEEP_SHAPES=1 adds each shape's own strongest setting.
// SWEEP_ALL=1 goes on past a run's first setting not read fully, to list
// the claims and alarms of the stronger settings too (the rows stay the
// same); SWEEP_SEEDS=10 runs that many seeds instead of three.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "shape_runs.h"

namespace {

constexpr int kSeeds = 3;
const int kBauds[] = {1200, 2400};
constexpr int kStatusUnread = 20;
// Runs listed by name under the false claims and the false alarms; the
// rest are counted. Claims are all listed: there must be none.
constexpr std::size_t kListed = 20;

struct Job {
  std::size_t impairment;
  std::size_t shape;
  int baud;
  bool inverted;
  int seed;
};

struct Outcome {
  int strongest = -1;  // index of the strongest setting read fully with every weaker one; -1: none
};

// What every run showed beyond its own row.
struct Tally {
  std::mutex lock;
  long runs = 0;
  std::vector<std::string> falseClaims;
  std::vector<std::string> falseAlarms;
};

std::string Describe(const Job &job, const std::string &setting) {
  return ShapeNames()[job.shape] + " at " + std::to_string(job.baud) + (job.inverted ? " inverted" : "") + ", " +
         Impairments()[job.impairment].name + " " + setting + ", seed " + std::to_string(job.seed);
}

std::string Setting(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Up the settings until one is not read fully.
Outcome Sweep(const Job &job, const TestTape &clean, Tally &tally) {
  const Impairment &impairment = Impairments()[job.impairment];
  const bool everySetting = std::getenv("SWEEP_ALL") != nullptr;
  bool failed = false;
  TestTape tape = clean;
  if (job.inverted) channel::Invert(tape.signal);
  Outcome outcome;
  for (std::size_t i = 0; i < impairment.settings.size(); ++i) {
    ScratchFolder in;
    const auto seed = static_cast<std::uint32_t>(1000 * static_cast<std::size_t>(job.seed) + 7 * job.impairment + i + 1);
    Decoding d;
    Decode(impairment.record(tape.signal, tape, impairment.settings[i], seed, in.Path()), d);
    const std::string differences = Differences(d, tape);
    const std::string claims = FalseClaims(d, tape);
    bool filesRight = true;
    for (const auto &[name, bytes] : tape.files)
      filesRight = filesRight && FileIsThere(d.out.File(name)) && ReadFileBytes(d.out.File(name)) == bytes;
    {
      const std::lock_guard<std::mutex> hold(tally.lock);
      ++tally.runs;
      if (!claims.empty()) tally.falseClaims.push_back(Describe(job, Setting(impairment.settings[i])) + ": " + claims);
      const bool casRight = FileIsThere(d.out.File("TAPE.CAS")) &&
                            ReadFileBytes(d.out.File("TAPE.CAS")) == CasImage(tape.blocks);
      if (filesRight && casRight && d.run.status == kStatusUnread)
        tally.falseAlarms.push_back(Describe(job, Setting(impairment.settings[i])));
    }
    if (!differences.empty()) failed = true;
    if (failed && !everySetting) break;
    if (!failed) outcome.strongest = static_cast<int>(i);
  }
  return outcome;
}

bool Chosen(const Impairment &impairment) {
  const char *only = std::getenv("SWEEP_ONLY");
  if (only == nullptr || *only == '\0') return true;
  std::string words = std::string(only) + ",";
  for (std::size_t from = 0, comma; (comma = words.find(',', from)) != std::string::npos; from = comma + 1) {
    const std::string word = words.substr(from, comma - from);
    if (!word.empty() && impairment.label.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string Shown(const Impairment &impairment, int index) {
  return index < 0 ? "none" : Setting(impairment.settings[static_cast<std::size_t>(index)]);
}

}  // namespace

int main() {
  // Each clean tape once; the runs copy it.
  std::map<std::pair<std::size_t, int>, TestTape> tapes;
  for (std::size_t s = 0; s < ShapeNames().size(); ++s)
    for (int baud : kBauds) tapes[{s, baud}] = MakeTestTape(ShapeNames()[s], baud);

  const char *seedsAsked = std::getenv("SWEEP_SEEDS");
  const long asked = seedsAsked != nullptr ? std::strtol(seedsAsked, nullptr, 10) : 0;
  const int seeds = asked > 0 ? static_cast<int>(asked) : kSeeds;
  std::vector<Job> jobs;
  for (std::size_t i = 0; i < Impairments().size(); ++i)
    for (std::size_t s = 0; s < ShapeNames().size(); ++s)
      for (int baud : kBauds)
        for (bool inverted : {false, true})
          for (int seed = 0; seed < seeds; ++seed)
            if ((baud == 1200 || Impairments()[i].at2400) && Chosen(Impairments()[i])) jobs.push_back({i, s, baud, inverted, seed});

  std::vector<Outcome> outcomes(jobs.size());
  Tally tally;
  std::atomic<std::size_t> next{0};
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w)
    threads.emplace_back([&] {
      for (std::size_t j = next++; j < jobs.size(); j = next++)
        outcomes[j] = Sweep(jobs[j], tapes.at({jobs[j].shape, jobs[j].baud}), tally);
    });
  for (std::thread &t : threads) t.join();

  // Per impairment and speed: the weakest outcome on the tool's own tape
  // and on the other shapes, with the shape that set it; and the widest
  // gap between the polarities of one shape, seed and speed.
  std::printf("\nStrongest setting read fully (every seed, both polarities; the shape that limits it)\n\n");
  std::printf("%-30s %-14s %5s  %-8s %-32s %-8s %-8s\n", "impairment", "unit", "baud", "own", "other shapes", "goal",
              "polarity");
  for (std::size_t i = 0; i < Impairments().size(); ++i) {
    const Impairment &impairment = Impairments()[i];
    for (int baud : kBauds) {
      if ((baud == 2400 && !impairment.at2400) || !Chosen(impairment)) continue;
      int own = static_cast<int>(impairment.settings.size());
      int others = own;
      std::string limiting;
      int gap = 0;
      std::map<std::tuple<std::size_t, int>, std::pair<int, int>> polarities;  // shape, seed: up, inverted
      for (std::size_t j = 0; j < jobs.size(); ++j) {
        const Job &job = jobs[j];
        if (job.impairment != i || job.baud != baud) continue;
        const int got = outcomes[j].strongest;
        if (ShapeNames()[job.shape] == "Own") {
          own = std::min(own, got);
        } else if (got < others) {
          others = got;
          limiting = ShapeNames()[job.shape] + (job.inverted ? " inverted" : "");
        }
        auto &pair = polarities[{job.shape, job.seed}];
        (job.inverted ? pair.second : pair.first) = got;
      }
      for (const auto &entry : polarities) gap = std::max(gap, std::abs(entry.second.first - entry.second.second));
      const std::optional<double> goal = baud == 1200 ? impairment.goal1200 : impairment.goal2400;
      const std::string other = Shown(impairment, others) + (limiting.empty() ? "" : " (" + limiting + ")");
      std::printf("%-30s %-14s %5d  %-8s %-32s %-8s %d step%s\n", impairment.name.c_str(), impairment.unit.c_str(),
                  baud, Shown(impairment, own).c_str(), other.c_str(),
                  goal ? Setting(*goal).c_str() : "no worse", gap, gap == 1 ? "" : "s");
    }
  }

  if (std::getenv("SWEEP_SHAPES") != nullptr) {
    std::printf("\nEach shape's strongest setting (the weakest over seeds; as saved / inverted)\n\n");
    std::map<std::tuple<std::size_t, int, std::size_t>, std::pair<int, int>> weakest;  // impairment, baud, shape
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      const Job &job = jobs[j];
      auto &pair = weakest.try_emplace({job.impairment, job.baud, job.shape}, 1 << 20, 1 << 20).first->second;
      int &side = job.inverted ? pair.second : pair.first;
      side = std::min(side, outcomes[j].strongest);
    }
    for (const auto &[key, pair] : weakest) {
      const Impairment &impairment = Impairments()[std::get<0>(key)];
      std::printf("%-30s %5d  %-16s %s / %s\n", impairment.name.c_str(), std::get<1>(key),
                  ShapeNames()[std::get<2>(key)].c_str(), Shown(impairment, pair.first).c_str(),
                  Shown(impairment, pair.second).c_str());
    }
  }

  std::printf("\nThe MSX's own recordings\n\n");
  for (const MsxRecording &r : MsxRecordings()) {
    for (bool inverted : {false, true}) {
      TestTape tape = RecordingTape(r);
      // As TAPE.WAV, so that the CAS image is TAPE.CAS.
      ScratchFolder in;
      std::string recording = in.File("TAPE.WAV");
      if (inverted) {
        channel::Invert(tape.signal);
        WriteTapeWav(tape.signal, in.Path());
      } else {
        WriteFileBytes(recording, ReadFileBytes(RecordingFixture(r.wav)));
      }
      Decoding d;
      Decode(recording, d);
      const std::string differences = Differences(d, tape);
      std::printf("%-18s %-10s %s\n", r.wav.c_str(), inverted ? "inverted" : "as saved",
                  differences.empty() ? "read fully, status 0" : differences.c_str());
    }
  }

  std::printf("\n%ld runs; %zu claimed more than they read, %zu alarmed over a tape read whole\n", tally.runs,
              tally.falseClaims.size(), tally.falseAlarms.size());
  const auto list = [](const char *what, std::vector<std::string> runs, std::size_t listed) {
    std::sort(runs.begin(), runs.end());
    for (std::size_t r = 0; r < std::min(runs.size(), listed); ++r) std::printf("  %s: %s\n", what, runs[r].c_str());
    if (runs.size() > listed) std::printf("  ... and %zu more\n", runs.size() - listed);
  };
  list("claimed", tally.falseClaims, tally.falseClaims.size());
  list("alarmed", tally.falseAlarms, kListed);
  return 0;
}
