#!/usr/bin/env bash
# First the sweep (bench/sweep.cpp): for each impairment a recording may
# suffer, the strongest setting /D still reads fully on every tape shape,
# both speeds and polarities, several seeds; it takes minutes. Then times
# the largest tapes the tool makes against copying a file of the WAV's size
# on the same disk, which is as fast as writing that many bytes can be, and
# the decoding of a long recording against copying the recording. Each job
# runs as a whole process, five times; the table shows the medians, their
# ratio and the tool's peak memory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh cmake g++ time libsndfile1-dev pkg-config sox libgtest-dev libz80ex-dev
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/release -j"$(nproc)" >/dev/null
tool="$PWD/build/release/sonitra"

# The sweep drives the tool of its own build through the tests' support.
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build build/bench -j"$(nproc)" --target sonitra_sweep >/dev/null
build/bench/bench/sonitra_sweep
echo

runs=5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The inputs. Text: BASIC lines with LF ends, the longest file accepted.
head -c 33000 <(yes '10 PRINT "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG"') >BIG.TXT
# A 32 KB cartridge image for page 1 (INIT 0x4010).
{ printf 'AB\x10\x40'; head -c $((32768 - 4)) <(yes cartridge); } >BIG.ROM
# Ten chain files, each as long as the chain loader takes (its load ends
# below 0xF000): 0xFE, start 0x8000, end 0xDF95, exec 0x8000, then 24470
# bytes of program.
chain=()
for i in 0 1 2 3 4 5 6 7 8 9; do
  { printf '\xFE\x00\x80\x95\xDF\x00\x80'; head -c 24470 <(yes "program $i"); } >"CHAIN$i.BIN"
  chain+=("CHAIN$i.BIN")
done

# A CAS image of 1 MiB: 32 binary files, each a header block and a data
# block of 32736 bytes (binary header and program), every block behind
# its 8-byte marker.
marker='\x1F\xA6\xDE\xBA\xCC\x13\x7D\x74'
for i in $(seq -w 0 31); do
  printf "$marker"'\xD0\xD0\xD0\xD0\xD0\xD0\xD0\xD0\xD0\xD0GAME%s' "$i"
  printf "$marker"'\x00\x80\xD9\xFF\x00\x80'
  head -c 32730 <(yes "program $i")
done >BIG.CAS

# Microseconds of one command, from bash's own clock: no extra process
# lies inside the interval.
elapsed() {
  local start=$EPOCHREALTIME
  "$@"
  local end=$EPOCHREALTIME
  echo $((${end/./} - ${start/./}))
}

median() { printf '%s\n' "$@" | sort -n | sed -n "$(($# / 2 + 1))p"; }

encode() { "$tool" "$@" <keys >/dev/null; }

printf '%-30s %12s %10s %10s %8s %12s\n' job "WAV bytes" "tool ms" "copy ms" ratio "peak KB"
job() {
  local title=$1 keys=$2 wav=$3
  shift 3
  printf '%s' "$keys" >keys
  rm -f "$wav"
  encode "$@"  # a first run makes the WAV the copies copy
  local tool_times=() copy_times=()
  for _ in $(seq "$runs"); do
    rm -f "$wav" COPY.WAV
    sync
    tool_times+=("$(elapsed encode "$@")")
    sync
    copy_times+=("$(elapsed cp "$wav" COPY.WAV)")
  done
  rm -f "$wav"
  local peak
  peak=$(/usr/bin/time -f '%M' "$tool" "$@" <keys 2>&1 >/dev/null | tail -1)
  awk -v title="$title" -v size="$(stat -c %s "$wav")" -v t="$(median "${tool_times[@]}")" \
    -v c="$(median "${copy_times[@]}")" -v peak="$peak" \
    'BEGIN { printf "%-30s %12d %10.2f %10.2f %8.2f %12d\n", title, size, t / 1000, c / 1000, t / c, peak }'
}

job "ASCII 33000 bytes, 1200 bps" 199 BIG.WAV /E BIG.TXT
job "ROM 32 KB, 2400 bps" 299 BIG.WAV /E BIG.ROM
job "chain of ten files, 1200 bps" 199 CHAIN0.WAV /M "${chain[@]}"
job "CAS image 1 MiB, 2400 bps" 299 BIG.WAV /E BIG.CAS

# A recording as a sound card gives it: the ASCII tape (471 s at 1200 bps)
# at 44.1 kHz, 16 bits, mono and stereo, 6 dB down so the resampled edges
# do not clip.
rm -f BIG.WAV
printf '199' | "$tool" /E BIG.TXT >/dev/null
sox -v 0.5 BIG.WAV -r 44100 -b 16 -c 1 REC.WAV
sox -v 0.5 BIG.WAV -r 44100 -b 16 -c 2 STEREO.WAV
rm -f BIG.WAV

# /D writes the CAS image and the file into the folder; each run starts
# without them, so it asks nothing.
decode() {
  rm -f ./*.CAS ./*.ASC
  "$tool" /D "$1" </dev/null >/dev/null
}

decode_job() {
  local title=$1 recording=$2
  local tool_times=() copy_times=()
  for _ in $(seq "$runs"); do
    rm -f COPY.WAV
    sync
    tool_times+=("$(elapsed decode "$recording")")
    sync
    copy_times+=("$(elapsed cp "$recording" COPY.WAV)")
  done
  rm -f COPY.WAV ./*.CAS ./*.ASC
  local peak
  peak=$(/usr/bin/time -f '%M' "$tool" /D "$recording" </dev/null 2>&1 >/dev/null | tail -1)
  awk -v title="$title" -v size="$(stat -c %s "$recording")" -v t="$(median "${tool_times[@]}")" \
    -v c="$(median "${copy_times[@]}")" -v peak="$peak" -v seconds="$(soxi -D "$recording")" \
    'BEGIN { printf "%-30s %12d %10.2f %10.2f %8.2f %12d  %.0f x real time\n", title, size, t / 1000, c / 1000,
             t / c, peak, seconds * 1e6 / t }'
}

decode_job "/D 471 s, 44.1 kHz mono" REC.WAV
decode_job "/D 471 s, 44.1 kHz stereo" STEREO.WAV

# The same recording as 32-bit float, and again with a NaN in every second
# of it (in pauses, header tones and bytes alike): a sample that is no
# number is heard as silence, and costs no time.
sox REC.WAV -e floating-point -b 32 FLOAT.WAV
cp FLOAT.WAV NAN.WAV
data=$(grep -obUaP 'data' FLOAT.WAV | head -1 | cut -d: -f1)
for second in $(seq 0 470); do
  printf '\x00\x00\xc0\x7f' | dd of=NAN.WAV bs=1 seek=$((data + 8 + 4 * (second * 44100 + 22050))) conv=notrunc status=none
done
decode_job "/D 471 s, float" FLOAT.WAV
decode_job "/D 471 s, float, a NaN a second" NAN.WAV

# Memory against the input: a CAS image of nothing but block markers, a
# block every eight bytes, the most blocks an input of 4 MiB can hold. The
# peak is the resident set size, as `/usr/bin/time -v` reports it.
printf "$marker" >MARKS.CAS
for _ in $(seq 19); do cat MARKS.CAS MARKS.CAS >MARKS2.CAS && mv MARKS2.CAS MARKS.CAS; done
printf '\n%-30s %12s %12s %10s\n' job "input bytes" "peak KB" "x input"
memory_job() {
  local title=$1 keys=$2
  shift 2
  local peak
  # Such an image holds no file to list or encode: the tool ends with 19
  # or 10.
  peak=$(printf '%s' "$keys" | /usr/bin/time -f '%M' "$tool" "$@" 2>&1 >/dev/null | tail -1) || true
  awk -v title="$title" -v size="$(stat -c %s MARKS.CAS)" -v peak="$peak" \
    'BEGIN { printf "%-30s %12d %12d %10.2f\n", title, size, peak, peak * 1024 / size }'
}
memory_job "/L of 4 MiB of markers" "" /L MARKS.CAS
memory_job "/E of 4 MiB of markers" 299 /E MARKS.CAS
