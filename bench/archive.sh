#!/usr/bin/env bash
# What a re-run that skips and a check cost beside the conversion they stand in for. Builds a
# Release binary, makes a tree of N 60-second 96 kHz 24-bit stereo WAVs of pink noise in two
# folders, then times in alternating rounds:
#   a) tessalind converting the tree into an output folder of its own (TESSALIND_OUTPUT);
#   s) tessalind on the same tree with TESSALIND_EXISTING=skip over the outputs already there:
#      every source read by the witness and every M4A decoded, nothing written;
#   k) tessalind with TESSALIND_CHECK=1 on the output tree: every M4A decoded and compared with
#      the hash it keeps.
# Prints the medians and the median ratios s/a and k/a. Run it under "taskset -c LIST" to give
# it that many cores: the program's default workers follow the mask.
# Usage: bench/archive.sh [rounds [files]]
set -euo pipefail
shopt -s inherit_errexit

rounds=${1:-3}
files=${2:-8}
unset TESSALIND_JOBS TESSALIND_VERIFY TESSALIND_OUTPUT TESSALIND_EXISTING TESSALIND_CHECK
export TESSALIND_SUBFOLDERS=1
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
tessalind=$build/tessalind
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 >/dev/null

work=$build/archive-work
rm -rf "$work"
mkdir -p "$work/music/A" "$work/music/B"
trap 'rm -rf "$work"' EXIT
for ((i = 0; i < files; i++)); do
  ffmpeg -v error -f lavfi -i "anoisesrc=sample_rate=96000:color=pink:duration=60:seed=$i" \
    -ac 2 -c:a pcm_s24le "$work/music/$([ $((i % 2)) = 0 ] && echo A || echo B)/t$i.wav"
done
TESSALIND_OUTPUT="$work/kept" "$tessalind" "$work/music" </dev/null >/dev/null

# Wall seconds of a command, its output thrown away; a run that did not end in success fails.
wall() {
  local start end
  start=$(date +%s.%N)
  "$@" </dev/null >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
run_a() {
  rm -rf "$work/new"
  sync
  wall env TESSALIND_OUTPUT="$work/new" "$tessalind" "$work/music"
}
run_s() { wall env TESSALIND_OUTPUT="$work/kept" TESSALIND_EXISTING=skip "$tessalind" "$work/music"; }
run_k() { wall env TESSALIND_CHECK=1 "$tessalind" "$work/kept"; }

rows=()
for ((round = 0; round < rounds; round++)); do
  declare -A took=()
  order=(a s k)
  # The order turns each round, so no command always runs first or after the same one.
  for ((i = 0; i < 3; i++)); do
    which=${order[$(((i + round) % 3))]}
    took[$which]=$("run_$which")
  done
  rows+=("${took[a]} ${took[s]} ${took[k]}")
  unset took
done
[ "$(find "$work/kept" -name '*_2.m4a' | wc -l)" = 0 ] || { echo "a skip wrote a file" >&2; exit 1; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column() { printf '%s\n' "${rows[@]}" | awk -v x="$1" '{ print $x }' | median; }
ratio() { printf '%s\n' "${rows[@]}" | awk -v x="$1" -v y="$2" '{ printf "%.4f\n", $x / $y }' | median; }

echo "cores (nproc): $(nproc); rounds: $rounds; $files files of 60 s at 96 kHz 24-bit stereo"
printf 'median wall: a %s s, s %s s, k %s s\n' "$(column 1)" "$(column 2)" "$(column 3)"
printf 's/a %s (rounds %s)\n' "$(ratio 2 1)" \
  "$(printf '%s\n' "${rows[@]}" | awk '{ printf "%.2f ", $2 / $1 }')"
printf 'k/a %s (rounds %s)\n' "$(ratio 3 1)" \
  "$(printf '%s\n' "${rows[@]}" | awk '{ printf "%.2f ", $3 / $1 }')"
