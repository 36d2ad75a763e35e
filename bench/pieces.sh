#!/usr/bin/env bash
# What every core gains on one long file. Builds a Release binary, makes one 10-minute 96 kHz
# 24-bit stereo WAV of pink noise, then times in alternating rounds:
#   a) tessalind on the WAV alone, verified, with its default workers (one per processor);
#   c) the bare one-pass encode, "ffmpeg -i X.wav -c:a alac -compression_level 12 X.m4a";
#   w) tessalind on the M4A it made, verified: the way back, the original WAV given back;
#   d) the bare decode, "ffmpeg -i X.m4a -c:a pcm_s24le X.wav".
# Prints the medians and the median ratios a/c and w/d, and tessalind's own peak memory
# (VmHWM, children excluded) on each, read from /proc while it waits at its closing prompt.
# Run it under "taskset -c LIST" to give it that many cores: nproc and the program's default
# workers follow the mask.
# Usage: bench/pieces.sh [rounds [seconds]]
set -euo pipefail
shopt -s inherit_errexit

rounds=${1:-5}
seconds=${2:-600}
unset TESSALIND_JOBS TESSALIND_VERIFY
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
tessalind=$build/tessalind
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 >/dev/null

work=$build/pieces-work
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
rm -rf "$work"
mkdir -p "$work/in" "$work/back" "$work/bare"
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -f lavfi -i "anoisesrc=sample_rate=96000:color=pink:duration=$seconds" -ac 2 \
  -c:a pcm_s24le "$work/in/long.wav"
"$tessalind" "$work/in/long.wav" </dev/null >/dev/null
mv "$work/in/long.m4a" "$work/back/long.m4a"

# Wall seconds of a command, its output thrown away.
wall() {
  local start end
  start=$(date +%s.%N)
  "$@" </dev/null >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
clear_outputs() {
  rm -f "$work/in/long.m4a" "$work/back/long.wav" "$work/bare/"*
  sync
}
run_a() { wall "$tessalind" "$work/in/long.wav"; }
run_c() {
  wall ffmpeg -v error -i "$work/in/long.wav" -c:a alac -compression_level 12 "$work/bare/c.m4a"
}
run_w() { wall "$tessalind" "$work/back/long.m4a"; }
run_d() { wall ffmpeg -v error -i "$work/back/long.m4a" -c:a pcm_s24le "$work/bare/d.wav"; }

rows=()
for ((round = 0; round < rounds; round++)); do
  declare -A took=()
  order=(a c w d)
  # The order turns each round, so no command always runs first or after the same one.
  for ((i = 0; i < 4; i++)); do
    which=${order[$(((i + round) % 4))]}
    clear_outputs
    took[$which]=$("run_$which")
  done
  rows+=("${took[a]} ${took[c]} ${took[w]} ${took[d]}")
  unset took
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column() { printf '%s\n' "${rows[@]}" | awk -v x="$1" '{ print $x }' | median; }
ratio() { printf '%s\n' "${rows[@]}" | awk -v x="$1" -v y="$2" '{ printf "%.4f\n", $x / $y }' | median; }

# tessalind's own peak memory, read while it waits at its prompt with its input held open.
peak_memory() {
  clear_outputs
  local fifo=$work/hold pid hwm
  mkfifo "$fifo"
  "$tessalind" "$1" <"$fifo" >"$work/out.txt" 2>&1 &
  pid=$!
  exec 7>"$fifo"
  until grep -q 'Press Enter to exit' "$work/out.txt" 2>/dev/null; do sleep 0.05; done
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
  echo >&7
  exec 7>&-
  wait "$pid" || true
  rm -f "$fifo"
  awk -v k="$hwm" 'BEGIN { printf "%.1f MB (%d kB)", k / 1024, k }'
}

echo "cores (nproc): $(nproc); rounds: $rounds; the file: $seconds s at 96 kHz 24-bit stereo"
echo "load at the start: $load_at_start; at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
printf 'median wall: a %s s, c %s s, w %s s, d %s s\n' "$(column 1)" "$(column 2)" "$(column 3)" \
  "$(column 4)"
printf 'a/c %s (rounds %s)\n' "$(ratio 1 2)" \
  "$(printf '%s\n' "${rows[@]}" | awk '{ printf "%.2f ", $1 / $2 }')"
printf 'w/d %s (rounds %s)\n' "$(ratio 3 4)" \
  "$(printf '%s\n' "${rows[@]}" | awk '{ printf "%.2f ", $3 / $4 }')"
echo "peak memory, the way in: $(peak_memory "$work/in/long.wav")"
echo "peak memory, the way back: $(peak_memory "$work/back/long.m4a")"
