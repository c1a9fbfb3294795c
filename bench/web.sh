#!/usr/bin/env bash
# Times the page in headless Chromium: from dropping a 33000-byte file to
# Play ready, and from dropping a 5-minute recording to its listing; and
# the size of what a browser loads. Five runs each, medians.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh cmake g++ libsndfile1-dev pkg-config sox chromium
npm ci --no-audit --no-fund >/dev/null
bash scripts/web.sh build >/dev/null
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/release -j"$(nproc)" >/dev/null
tool="$PWD/build/release/sonitra"
page="$PWD/out/web"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The longest file accepted, and a recording of five minutes of tape: the
# tool's tape of a shorter text as a sound card gives it, 44.1 kHz 16-bit.
head -c 33000 <(yes '10 PRINT "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG"') >"$work/BIG.TXT"
head -c 21000 <(yes '10 PRINT "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG"') >"$work/FIVE.TXT"
(cd "$work" && printf '199' | "$tool" /E FIVE.TXT >/dev/null && sox -v 0.5 FIVE.WAV -b 16 RECORDING.WAV rate 44100)

node bench/web.mjs "$page" "$work/BIG.TXT" "$work/RECORDING.WAV"
