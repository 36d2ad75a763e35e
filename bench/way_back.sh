#!/usr/bin/env bash
# What giving the original WAV back costs on the way back. Builds a Release binary, makes three
# WAV files of 3 minutes (16-bit 44.1 kHz, 24-bit 48 kHz and 24-bit 96 kHz stereo pink noise,
# each with a "bext" chunk, INFO tags and cue points), converts them to ALAC once, then times
# in alternating rounds:
#   r) tessalind on the M4A files as it made them: the WAV written from the kept chunks around
#      the decoded samples, and proven identical to the original;
#   t) tessalind on copies of the same M4A files without the kept chunks (remuxed by ffmpeg,
#      which passes the text tags on and leaves our binary atom behind): today's way back.
# Both verify every output, as a user's run does. Prints the median wall and CPU ratios r/t.
# Usage: bench/way_back.sh [rounds]
set -euo pipefail
shopt -s inherit_errexit

rounds=${1:-5}
unset TESSALIND_JOBS TESSALIND_VERIFY
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
tessalind=$build/tessalind
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 >/dev/null

work=$build/way-back-work
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
rm -rf "$work"
mkdir -p "$work/wav" "$work/kept" "$work/plain"
trap 'rm -rf "$work"' EXIT

# Appends a "bext" chunk (description, originator, coding history) and a "cue " chunk of two
# points, as recorders write them.
add_chunks() {
  python3 - "$1" <<'PY'
import struct, sys
path = sys.argv[1]
def chunk(cid, body):
    return cid + struct.pack('<I', len(body)) + body + (b'\0' if len(body) % 2 else b'')
bext = (b'Bench take'.ljust(256, b'\0') + b'Bench recorder'.ljust(32, b'\0') +
        b'REF-0001'.ljust(32, b'\0') + b'2026-12-14' + b'12:00:00' + struct.pack('<Q', 0) +
        struct.pack('<H', 1) + bytes(64) + bytes(10) + bytes(180) +
        b'A=PCM,F=48000,W=24,M=stereo,T=bench\r\n')
cue = struct.pack('<I', 2) + b''.join(
    struct.pack('<I', i) + struct.pack('<I', i * 48000) + b'data' + struct.pack('<III', 0, 0, i * 48000)
    for i in (1, 2))
with open(path, 'r+b') as f:
    f.seek(0, 2)
    f.write(chunk(b'bext', bext) + chunk(b'cue ', cue))
    size = f.tell()
    f.seek(4)
    f.write(struct.pack('<I', size - 8))
PY
}

make_wav() {
  ffmpeg -v error -filter_complex \
    "anoisesrc=d=180:c=pink:r=$2:a=0.3:seed=1[l];anoisesrc=d=180:c=pink:r=$2:a=0.3:seed=2[r];[l][r]join=inputs=2:channel_layout=stereo" \
    -c:a "$3" -metadata title="$(basename "$1" .wav)" -metadata album="Bench Album" -y "$1"
  add_chunks "$1"
}

echo "Making the batch..." >&2
make_wav "$work/wav/l1.wav" 44100 pcm_s16le
make_wav "$work/wav/l2.wav" 48000 pcm_s24le
make_wav "$work/wav/l3.wav" 96000 pcm_s24le
"$tessalind" "$work/wav" </dev/null >"$work/to-alac.transcript"
for f in "$work/wav"/*.m4a; do
  mv "$f" "$work/kept/"
  ffmpeg -v error -i "$work/kept/$(basename "$f")" -map 0 -c copy -map_metadata 0 \
    -y "$work/plain/$(basename "$f")"
done

clear_outputs() { rm -f "$work/kept"/*.wav "$work/plain"/*.wav; sync; }

# Each way must convert all three; r must give every original back.
check() {
  local transcript=$work/check.transcript
  "$tessalind" "$work/kept" </dev/null >"$transcript"
  grep -q "Successful: 3 files" "$transcript" && [ "$(grep -c 'Identical to the original' "$transcript")" = 3 ] || {
    echo "the way back with the kept chunks did not give the three originals back:" >&2
    cat "$transcript" >&2
    exit 1
  }
  "$tessalind" "$work/plain" </dev/null >"$transcript"
  grep -q "Successful: 3 files" "$transcript" && ! grep -q 'Restoring' "$transcript" || {
    echo "the way back without the kept chunks did not convert all three the plain way:" >&2
    cat "$transcript" >&2
    exit 1
  }
  clear_outputs
}

run_r() { "$tessalind" "$work/kept" </dev/null >/dev/null; }
run_t() { "$tessalind" "$work/plain" </dev/null >/dev/null; }

seconds_of() {
  local TIMEFORMAT='%R %U %S' times
  times=$({ time "$@" >/dev/null; } 2>&1)
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$times"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

check
echo "Timing..." >&2
times=
for ((i = 0; i < rounds; i++)); do
  if ((i % 2)); then order="t r"; else order="r t"; fi
  declare -A t
  for v in $order; do
    clear_outputs
    t[$v]=$(seconds_of "run_$v")
  done
  echo "  round $((i + 1)) (wall, cpu): r ${t[r]}  t ${t[t]}" >&2
  times+="${t[r]} ${t[t]}"$'\n'
done
times=${times%$'\n'}

echo
echo "machine: $(nproc) cores, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)"
echo "date:    $(date)"
echo "load:    $load_at_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end (1, 5, 15 min)"
printf '3 x 3 min, %d rounds, median wall r %.3fs t %.3fs: r/t %.4f; CPU r %.3fs t %.3fs: r/t %.4f\n' \
  "$rounds" "$(awk '{ print $1 }' <<<"$times" | median)" "$(awk '{ print $3 }' <<<"$times" | median)" \
  "$(awk '{ printf "%.4f\n", $1 / $3 }' <<<"$times" | median)" \
  "$(awk '{ print $2 }' <<<"$times" | median)" "$(awk '{ print $4 }' <<<"$times" | median)" \
  "$(awk '{ printf "%.4f\n", $2 / $4 }' <<<"$times" | median)"
