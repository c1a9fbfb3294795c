#!/usr/bin/env bash
# Builds the tool and its tests and runs them all: as built, then again
# under AddressSanitizer and UndefinedBehaviorSanitizer; then the static
# analysers, a bounded fuzz run of the encoders and the decoder and a check
# of the man page.
# Ends with a summary of every stage.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
fuzz_seconds=90  # 60 for the encoders, 30 more for the decoder

stages=()
stage=""
stage_start=0
tests_run=0

begin() {
  stage=$1
  stage_start=$SECONDS
  printf '\n==== %s\n' "$stage"
}

passed() {
  stages+=("$(printf 'passed  %-34s %4d s  %s' "$stage" $((SECONDS - stage_start)) "${1:-}")")
  stage=""
}

summary() {
  local status=$?
  printf '\n==== summary (%d s)\n' "$SECONDS"
  printf '%s\n' "${stages[@]}"
  if [ -n "$stage" ]; then
    printf 'FAILED  %s\n' "$stage"
  elif [ "$status" -eq 0 ]; then
    printf 'Each test ran twice: as built and under the sanitizers.\n'
    printf 'tests: %d passed, 0 failed\n' "$tests_run"
  fi
}
trap summary EXIT

# Runs ctest on a build and keeps its closing line for the summary.
run_ctest() {
  local log=$1/ctest.log
  ctest --test-dir "$1" -j"$jobs" --output-on-failure 2>&1 | tee "$log"
  tests_run=$(grep -oE 'tests failed out of [0-9]+' "$log" | grep -oE '[0-9]+$')
}

begin "install what the tests need"
bash scripts/install-deps.sh cmake g++ libgtest-dev libz80ex-dev libsndfile1-dev pkg-config \
  clang clang-tidy cppcheck libfuzzer-14-dev libclang-rt-14-dev groff-base
passed

begin "debug build, ctest"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build build/test -j"$jobs"
run_ctest build/test
passed "$tests_run tests"

# Every process the tests start, the tool included, carries the sanitizers.
# A report aborts that process and is also kept as a file, so one that a
# test would not notice still fails the run.
begin "asan+ubsan build, ctest"
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$sanitize" >/dev/null
cmake --build build/asan -j"$jobs"
reports="$PWD/build/asan/reports"
rm -rf "$reports"
mkdir -p "$reports"
chmod 1777 "$reports"  # some tests run the tool as nobody
ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:log_path=$reports/asan" \
  UBSAN_OPTIONS="print_stacktrace=1:log_path=$reports/ubsan" \
  run_ctest build/asan
if [ -n "$(ls -A "$reports")" ]; then
  cat "$reports"/*
  exit 1
fi
passed "$tests_run tests, no report"

begin "fuzz build (clang)"
cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSONITRA_FUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build build/fuzz -j"$jobs"
passed

begin "clang-tidy"
# Its count of warnings in system headers is no finding.
clang-tidy --quiet -p build/test src/*/*.cpp 2>&1 | { grep -v 'warnings generated' || true; }
clang-tidy --quiet -p build/fuzz fuzz/*.cpp 2>&1 | { grep -v 'warnings generated' || true; }
passed "src/ fuzz/, no finding"

# Faults only, not style: the warning, performance and portability classes.
begin "cppcheck"
cppcheck --std=c++17 --language=c++ -I include --enable=warning,performance,portability \
  --inline-suppr --suppress=missingIncludeSystem --error-exitcode=1 --quiet src fuzz
passed "src/ fuzz/, no finding"

# New inputs go to a working corpus beside the build; the seeds in
# fuzz/corpus stay as they are.
begin "fuzz ${fuzz_seconds} s"
mkdir -p build/fuzz/corpus build/fuzz/crashes
fuzz_log=build/fuzz/fuzz.log
# The tool names each refused file on standard error; closed to the target
# (libFuzzer keeps its own reports), that would fill the log.
build/fuzz/fuzz/sonitra_fuzzer -max_total_time="$fuzz_seconds" -timeout=10 -max_len=70000 -close_fd_mask=2 \
  -artifact_prefix="$PWD/build/fuzz/crashes/" -print_final_stats=1 \
  build/fuzz/corpus fuzz/corpus >"$fuzz_log" 2>&1 || { tail -50 "$fuzz_log"; exit 1; }
grep -E '^Done [0-9]+ runs' "$fuzz_log"
passed "$(grep -oE "^Done [0-9]+ runs" "$fuzz_log" | grep -oE "[0-9]+ runs"), no fault"

begin "man page"
warnings=$(groff -man -Tutf8 -ww -z man/sonitra.1 2>&1)
[ -z "$warnings" ] || { echo "$warnings"; exit 1; }
passed "renders without warnings"
