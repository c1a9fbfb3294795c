#!/usr/bin/env bash
# Builds the tool and turns a sample cartridge image into a 1200 bps tape
# at full level: out/SNAKE.WAV.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh cmake g++ libsndfile1-dev pkg-config
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
mkdir -p out
cp tests/fixtures/real/SNAKE.ROM out/
rm -f out/SNAKE.WAV
cd out
# Speed key 1 (1200 bps), level 99.
printf '199' | ../build/release/sonitra /E SNAKE.ROM
ls -l SNAKE.WAV
