#!/usr/bin/env bash
# What tessalind costs over running ffmpeg by hand. Builds a Release binary, makes a batch of
# tagged WAV files with a cover, then times in alternating rounds, for a short-file and a
# long-file batch:
#   a) tessalind on the batch, with its default workers, one per usable processor;
#   b) a plain shell loop running the same ffprobe and ffmpeg commands one file after the
#      other, recorded from tessalind; a/b is what converting several files at once gains;
#   c) a loop of "ffmpeg -i X -c:a alac -c:v copy OUT", the command a user would type instead;
#   p) b's commands for each file, as many files at once as there are processors, run by
#      "xargs -P": the best that many workers can do with these commands, so a/p is what our
#      scheduling, orchestration and tag step cost;
#   u) a with TESSALIND_VERIFY=0: a's CPU time over u's is what decoding every output again
#      and comparing it with its source costs; u/p on the uneven batch (short files and a long
#      one that sorts last) is what our ordering gains over a first-in-first-out queue, and u/c
#      on the lone long file what one job costs over the bare ffmpeg command.
# a verifies every output, as a user's run does; b, c and p are the commands of a run without
# verification, recorded with TESSALIND_VERIFY=0.
# Prints the median ratios per batch, and tessalind's own peak memory and CPU time (children
# excluded), read from /proc while it waits at its closing prompt, for both batches and for a
# batch of many short files, copies of the short batch's.
#
# With --wine it times the Windows build under Wine instead, a, b, p and u only: a is
# tessalind.exe on the batch, b the same loop with every command run as
# "wine64 ffprobe.exe ..." and "wine64 ffmpeg.exe ...", the ones beside tessalind.exe, and p
# those per-file commands under "xargs -P". The commands are recorded from the Linux build,
# since tessalind.exe runs the tools beside it and PATH wrappers cannot catch them; it passes
# the same arguments, its paths written with backslashes.
# Usage: bench/overhead.sh [--wine] [short_rounds [long_rounds [many_files]]]
set -euo pipefail
shopt -s inherit_errexit

wine_mode=false
if [ "${1:-}" = --wine ]; then
  wine_mode=true
  shift
fi
short_rounds=${1:-9}
long_rounds=${2:-5}
many_files=${3:-500}
# tessalind takes one worker per processor it may run on, as nproc counts them; p runs as many.
workers=$(nproc)
# a is the program as a user gets it: a setting left in the caller's environment would change
# its workers.
unset TESSALIND_JOBS TESSALIND_VERIFY
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
tessalind=$build/tessalind

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 >/dev/null

if $wine_mode; then
  # Built as scripts/build-windows.sh builds it, but in a folder of our own, so that a test
  # run using build-windows at the same time is not disturbed.
  windows_build=$root/build-bench-windows
  windows_deps=$(bash "$root/scripts/build-windows-deps.sh" 2>/dev/null | tail -n 1)
  cmake -S "$root" -B "$windows_build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DTESSALIND_WINDOWS_PREFIX="$windows_deps" >/dev/null
  # The cross compiler's warnings would drown the progress; they stay in the log.
  cmake --build "$windows_build" -j2 >"$windows_build/bench-build.log" 2>&1 || {
    tail -n 30 "$windows_build/bench-build.log" >&2
    exit 1
  }
  x86_64-w64-mingw32-strip "$windows_build/tessalind.exe"
  wine=${TESSALIND_WINE:-/usr/lib/wine/wine64}
  wineserver=$(dirname "$wine")/wineserver64
  work=$windows_build/bench-work
else
  work=$build/bench-work
fi

load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
rm -rf "$work"
mkdir -p "$work/short" "$work/long" "$work/uneven" "$work/lone" "$work/many" "$work/record"
trap 'rm -rf "$work"' EXIT

# --- the batch -------------------------------------------------------------------------

ffmpeg -v error -f lavfi -i "testsrc2=s=500x500" -frames:v 1 -y "$work/cover.png"

# Appends an ID3v2.3 "id3 " chunk with TIT2, TPE1 and the cover as APIC, as taggers do.
add_id3_chunk() {
  python3 - "$1" "$2" "$work/cover.png" <<'PY'
import struct, sys
wav, title, cover = sys.argv[1], sys.argv[2], open(sys.argv[3], 'rb').read()
def frame(fid, body): return fid + struct.pack('>I', len(body)) + b'\0\0' + body
body = (frame(b'TIT2', b'\0' + title.encode('latin-1')) +
        frame(b'TPE1', b'\0Bench Artist') +
        frame(b'APIC', b'\0image/png\0\x03\0' + cover))
n = len(body)
tag = b'ID3\3\0\0' + bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127]) + body
with open(wav, 'r+b') as f:
    f.seek(0, 2)
    f.write(b'id3 ' + struct.pack('<I', len(tag)) + tag + (b'\0' if len(tag) % 2 else b''))
    size = f.tell()
    f.seek(4)
    f.write(struct.pack('<I', size - 8))
PY
}

# Stereo pink noise, of which ALAC gets little, as of loud music; $1 path, $2 seconds,
# $3 rate, $4 PCM codec.
make_wav() {
  ffmpeg -v error -filter_complex \
    "anoisesrc=d=$2:c=pink:r=$3:a=0.3:seed=1[l];anoisesrc=d=$2:c=pink:r=$3:a=0.3:seed=2[r];[l][r]join=inputs=2:channel_layout=stereo" \
    -c:a "$4" -metadata album="Bench Album" -metadata genre="Test" -metadata date=2024 \
    -metadata track=1 -y "$1"
  add_id3_chunk "$1" "$(basename "$1" .wav)"
}

echo "Making the batch..." >&2
for i in $(seq -w 1 20); do
  if ((10#$i % 2)); then make_wav "$work/short/s$i.wav" 3 44100 pcm_s16le
  else make_wav "$work/short/s$i.wav" 3 48000 pcm_s24le; fi
done
make_wav "$work/long/l1.wav" 180 44100 pcm_s16le
make_wav "$work/long/l2.wav" 180 48000 pcm_s24le
make_wav "$work/long/l3.wav" 180 96000 pcm_s24le
# The uneven batch: short files first, one long one that sorts last, which a first-in-first-out
# queue starts only when the others are done. The lone batch is that long file alone.
for i in 1 2 3 4 5 6 7 8; do make_wav "$work/uneven/u$i.wav" 6 44100 pcm_s16le; done
make_wav "$work/uneven/z.wav" 150 96000 pcm_s24le
cp "$work/uneven/z.wav" "$work/lone/z.wav"
if ! $wine_mode; then
  # Only tessalind's memory is measured on this batch, and copies keep its making short.
  for ((i = 1; i <= many_files; i++)); do
    cp "$work/short/s$(printf %02d $(((i - 1) % 20 + 1))).wav" "$work/many/m$(printf %04d "$i").wav"
  done
fi

# --- the four ways to convert it -------------------------------------------------------

clear_outputs() {
  rm -f "$work"/short/*.m4a "$work"/long/*.m4a "$work"/uneven/*.m4a "$work"/lone/*.m4a \
    "$work"/many/*.m4a
  sync
}

# PATH wrappers that log each ffprobe and ffmpeg command line tessalind runs, then run it.
# Into a folder, each command goes to a file of its own, since workers running at once would
# mix their lines in a shared one.
for tool in ffmpeg ffprobe; do
  real=$(command -v "$tool")
  cat >"$work/record/$tool" <<SH
#!/usr/bin/env bash
log=\$TESSALIND_BENCH_LOG
[ -d "\$log" ] && log=\$log/\$\$
{ printf '%q ' "$tool" "\$@"; echo; } >>"\$log"
exec "$real" "\$@"
SH
  chmod +x "$work/record/$tool"
done

# Whether a transcript of tessalind shows the whole batch converted at the first try.
converted_all() {
  local batch=$1 transcript=$2
  grep -q "Successful: $(ls "$work/$batch"/*.wav | wc -l) files" "$transcript" &&
    ! grep -q Retrying "$transcript"
}

# The commands tessalind runs on the batch, in batch order: recorded with one worker, since
# several put them in the order they happened to start in. A second pass with the default
# workers must run the same ones, or b and p would not be doing a's work; but for the files it
# codes in pieces, with workers idle, whose one-pass command stays b's and p's (the work a user
# would run for that file), and whose pieces' and join's commands are left out of the match.
record_loop() {
  local batch=$1 log=$work/$1.commands
  : >"$log"
  TESSALIND_VERIFY=0 TESSALIND_JOBS=1 TESSALIND_BENCH_LOG=$log PATH="$work/record:$PATH" "$tessalind" \
    "$work/$batch" </dev/null >"$work/$batch.transcript"
  converted_all "$batch" "$work/$batch.transcript" || {
    echo "tessalind did not convert the whole $batch batch at the first try:" >&2
    cat "$work/$batch.transcript" >&2
    exit 1
  }
  clear_outputs
  rm -rf "$log.parallel"
  mkdir "$log.parallel"
  TESSALIND_VERIFY=0 TESSALIND_BENCH_LOG=$log.parallel PATH="$work/record:$PATH" "$tessalind" "$work/$batch" \
    </dev/null >"$work/$batch.parallel.transcript"
  converted_all "$batch" "$work/$batch.parallel.transcript" || {
    echo "tessalind with $workers workers did not convert the whole $batch batch at the first try:" >&2
    cat "$work/$batch.parallel.transcript" >&2
    exit 1
  }
  # A file coded in pieces: its output named by the join (the command that reads the list).
  local split
  split=$(cat "$log.parallel"/* | sed -n 's/.*\.tessalind-pieces\S*\.txt .* \(\S*\.m4a\) -y $/\1/p' | sort -u)
  if ! cmp -s <(sort "$log" | grep -vF -f <(printf '%s\n' "${split:-//none//}")) \
    <(cat "$log.parallel"/* | grep -v '\.tessalind-piece' | sort |
      grep -vF -f <(printf '%s\n' "${split:-//none//}")); then
    echo "tessalind ran other commands with $workers workers than with one:" >&2
    diff <(sort "$log") <(cat "$log.parallel"/* | sort) >&2 || true
    exit 1
  fi
  write_scripts "$batch" loop
  echo "  e.g. $(grep -m1 '^ffmpeg' "$log")" >&2
  clear_outputs
}

# From the recorded commands: $batch.$kind.sh, the shell loop of b, and in $batch.$kind.units
# one script per file for p, each a file's probe and what follows it. The report is read into
# a variable as a script would, ffmpeg's messages thrown away. Kind "wine" runs every tool as
# the .exe beside tessalind.exe.
write_scripts() {
  local batch=$1 kind=$2 units=$work/$1.$2.units line tool unit='' count=0
  rm -rf "$units"
  mkdir "$units"
  {
    echo 'set -e'
    while IFS= read -r line; do
      tool=${line%% *}
      if [ "$tool" = ffprobe ]; then
        count=$((count + 1))
        unit=$units/$(printf %04d "$count").sh
        echo 'set -e' >"$unit"
      fi
      [ -n "$unit" ] || { echo "the $batch batch's commands do not start with a probe" >&2; exit 1; }
      if [ "$kind" = wine ]; then
        line=$(printf '%q %q' "$wine" "$windows_build/$tool.exe")${line#"$tool"}
      fi
      case $tool in
        ffprobe) line="report=\$($line 2>/dev/null)" ;;
        *) line="$line >/dev/null 2>&1" ;;
      esac
      echo "$line"
      echo "$line" >>"$unit"
    done <"$work/$batch.commands"
  } >"$work/$batch.$kind.sh"
  if [ "$count" -ne "$(ls "$work/$batch"/*.wav | wc -l)" ]; then
    echo "the $batch batch's commands hold $count probes, not one per file" >&2
    exit 1
  fi
}

# xargs starts the next file's script as soon as one of its $workers ends, as tessalind's
# workers take the next file; it gives them /dev/null as standard input.
run_units() {
  local batch=$1 kind=$2
  printf '%s\0' "$work/$batch.$kind.units"/*.sh | xargs -0 -n 1 -P "$workers" bash ||
    echo "a file's commands failed in p on the $batch batch" >>"$work/failures"
}

run_a() { "$tessalind" "$work/$1" </dev/null >/dev/null; }
run_u() { TESSALIND_VERIFY=0 "$tessalind" "$work/$1" </dev/null >/dev/null; }
run_b() { bash "$work/$1.loop.sh" </dev/null; }
run_p() { run_units "$1" loop; }
# The bare command fails on every file here: ffmpeg would encode the cover as H.264, which
# an .m4a cannot hold. "-c:v copy" is what a user adds then, and it keeps the cover as we do.
run_c() {
  local f
  for f in "$work/$1"/*.wav; do
    ffmpeg -i "$f" -c:a alac -c:v copy "${f%.wav}.m4a" </dev/null >/dev/null 2>&1 ||
      echo "ffmpeg failed on $f" >>"$work/failures"
  done
}

# Runs "$@" and prints its wall time and its CPU time, children included, in seconds. CPU
# time tells our own cost apart from the waits a busy machine adds to the wall time.
seconds_of() {
  local TIMEFORMAT='%R %U %S' times
  times=$({ time "$@" >/dev/null; } 2>&1)
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$times"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Rounds of a, b, c, p and u; the order turns each round so none always runs on a cache the
# one before it warmed. Prints one line per round: wall and CPU seconds of a, b, c, p and u.
time_rounds() {
  local batch=$1 rounds=$2 r v order
  local -A t
  for ((r = 0; r < rounds; r++)); do
    case $((r % 5)) in
      0) order="a b c p u" ;; 1) order="b c p u a" ;; 2) order="c p u a b" ;;
      3) order="p u a b c" ;; 4) order="u a b c p" ;;
    esac
    for v in $order; do
      clear_outputs
      t[$v]=$(seconds_of "run_$v" "$batch")
    done
    if [ -s "$work/failures" ]; then cat "$work/failures" >&2; exit 1; fi
    echo "${t[a]} ${t[b]} ${t[c]} ${t[p]} ${t[u]}"
    echo "  $batch round $((r + 1)) (wall, cpu): a ${t[a]}  b ${t[b]}  c ${t[c]}  p ${t[p]}  u ${t[u]}" >&2
  done
  clear_outputs
}

# Median over the rounds of the per-round ratio of columns $2 to $3.
median_ratio() { awk -v x="$2" -v y="$3" '{ printf "%.4f\n", $x / $y }' <<<"$1" | median; }
median_column() { awk -v x="$2" '{ print $x }' <<<"$1" | median; }
# The lowest and the highest per-round ratio of columns $2 to $3: on a shared machine a
# median alone hides how far the rounds wandered.
ratio_range() {
  awk -v x="$2" -v y="$3" '{ printf "%.2f\n", $x / $y }' <<<"$1" | sort -g |
    awk 'NR == 1 { low = $1 } { high = $1 } END { printf "%s to %s", low, high }'
}

report() {
  local batch=$1 rounds=$2 times
  times=$(time_rounds "$batch" "$rounds")
  printf '%-5s %d rounds, median wall a %.3fs b %.3fs c %.3fs: a/b %.4f, a/c %.4f; CPU a/b %.4f, a/c %.4f\n' \
    "$batch" "$rounds" "$(median_column "$times" 1)" "$(median_column "$times" 3)" \
    "$(median_column "$times" 5)" "$(median_ratio "$times" 1 3)" "$(median_ratio "$times" 1 5)" \
    "$(median_ratio "$times" 2 4)" "$(median_ratio "$times" 2 6)"
  printf '%-5s %d at once, median wall p %.3fs: a/p %.4f, p/b %.4f; rounds a/b %s, a/p %s; CPU a/p %.4f\n' \
    "$batch" "$workers" "$(median_column "$times" 7)" "$(median_ratio "$times" 1 7)" \
    "$(median_ratio "$times" 7 3)" "$(ratio_range "$times" 1 3)" "$(ratio_range "$times" 1 7)" \
    "$(median_ratio "$times" 2 8)"
  printf '%-5s unverified: median wall u %.3fs: u/p %.4f (rounds %s), u/b %.4f, u/c %.4f (rounds %s)\n' \
    "$batch" "$(median_column "$times" 9)" "$(median_ratio "$times" 9 7)" \
    "$(ratio_range "$times" 9 7)" "$(median_ratio "$times" 9 3)" "$(median_ratio "$times" 9 5)" \
    "$(ratio_range "$times" 9 5)"
  printf '%-5s verification: median wall u %.3fs, a/u %.4f; CPU a %.3fs, u %.3fs: (a-u)/u %.4f, %.0f ms a file\n' \
    "$batch" "$(median_column "$times" 9)" "$(median_ratio "$times" 1 9)" \
    "$(median_column "$times" 2)" "$(median_column "$times" 10)" \
    "$(awk '{ printf "%.4f\n", ($2 - $10) / $10 }' <<<"$times" | median)" \
    "$(awk -v n="$(ls "$work/$batch"/*.wav | wc -l)" '{ print 1000 * ($2 - $10) / n }' <<<"$times" | median)"
}

# Peak resident memory (VmHWM) and CPU time of tessalind alone, and its children's CPU
# time: stdin is held open so that it waits at its closing prompt, and /proc is read there.
# VmHWM is the high-water mark of the program's own memory, all its threads included, and
# no child's: each child has a memory of its own once it runs ffmpeg. The peak that "time"
# reports from wait() is the largest of the process and all its waited-for children, which
# here is ffmpeg's. Prints: peak kB, own CPU ms, children's CPU ms.
own_figures() {
  local batch=$1 fifo=$work/stdin.fifo out=$work/prompt.transcript pid hwm cpu
  mkfifo "$fifo"
  "$tessalind" "$work/$batch" <"$fifo" >"$out" &
  pid=$!
  exec 3>"$fifo"
  until grep -q 'Press Enter to exit' "$out"; do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
  # After the command's name in parentheses: utime, stime, cutime and cstime are fields
  # 14 to 17, in clock ticks.
  cpu=$(sed 's/.*) //' "/proc/$pid/stat" | awk -v hz="$(getconf CLK_TCK)" \
    '{ printf "%d %d", ($12 + $13) * 1000 / hz, ($14 + $15) * 1000 / hz }')
  exec 3>&-
  wait "$pid"
  rm -f "$fifo"
  converted_all "$batch" "$out" || {
    echo "tessalind did not convert the whole $batch batch at the first try:" >&2
    tail -n 30 "$out" >&2
    exit 1
  }
  clear_outputs
  echo "$hwm $cpu"
}

own_line() {
  local batch=$1 figures
  figures=$(own_figures "$batch")
  read -r -a figures <<<"$figures"
  printf '%-5s tessalind alone: peak memory %d kB (%.1f MB), CPU %d ms = %.2f%% of its children'"'"'s %d ms\n' \
    "$batch" "${figures[0]}" "$(awk -v k="${figures[0]}" 'BEGIN { print k / 1024 }')" "${figures[1]}" \
    "$(awk -v a="${figures[1]}" -v b="${figures[2]}" 'BEGIN { print 100 * a / b }')" "${figures[2]}"
}

# --- the Windows build under Wine ------------------------------------------------------

# A Wine prefix of our own, copied once from the one build-windows-deps.sh made: tests may
# be using that one, and its wineserver, at the same time.
wine_prefix_ready() {
  local source
  source=$(dirname "$windows_deps")/wine
  export WINEPREFIX=$windows_build/wine-prefix WINEDEBUG=-all
  if [ ! -d "$WINEPREFIX" ]; then
    [ -d "$source" ] || { echo "no Wine prefix in $source" >&2; exit 1; }
    rm -rf "$WINEPREFIX.partial"
    cp -a "$source" "$WINEPREFIX.partial"
    mv "$WINEPREFIX.partial" "$WINEPREFIX"
  fi
}

# One persistent wineserver for the whole run, its services started by an untimed command,
# so that every timed round finds Wine as warm as the one before. Sets wineserver_pid, found
# as the wineserver working in this prefix's server folder.
start_wineserver() {
  local key p
  trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -p
  "$wine" "$windows_build/ffprobe.exe" -version </dev/null >/dev/null
  key=server-$(printf '%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))
  wineserver_pid=
  for p in /proc/[0-9]*; do
    if [ "$(cat "$p/comm" 2>/dev/null)" = wineserver64 ] &&
       [ "$(basename "$(readlink "$p/cwd" 2>/dev/null)")" = "$key" ]; then
      wineserver_pid=${p#/proc/}
    fi
  done
  [ -n "$wineserver_pid" ] || { echo "could not find our wineserver" >&2; exit 1; }
}

run_wine_a() { "$wine" "$windows_build/tessalind.exe" "$work/$1" </dev/null >/dev/null; }
run_wine_b() { bash "$work/$1.wine.sh" </dev/null; }
run_wine_p() { run_units "$1" wine; }
run_wine_u() { TESSALIND_VERIFY=0 "$wine" "$windows_build/tessalind.exe" "$work/$1" </dev/null >/dev/null; }

# Checks that tessalind.exe converts the whole batch on its own, untimed.
wine_check() {
  local batch=$1 transcript=$work/$1.wine.transcript
  "$wine" "$windows_build/tessalind.exe" "$work/$batch" </dev/null >"$transcript"
  if ! converted_all "$batch" "$transcript"; then
    echo "tessalind.exe did not convert the whole $batch batch at the first try:" >&2
    cat "$transcript" >&2
    exit 1
  fi
  clear_outputs
}

# Wall seconds of "$@", its CPU seconds, and the CPU seconds our wineserver spent meanwhile.
# Wine starts a Windows program's children detached, so no wait() collects their CPU time:
# for a, the CPU time is tessalind.exe's own, its children excluded; for b and p, the
# wine64 commands are children of the loop or of xargs, and it is the tools' CPU time.
wine_seconds_of() {
  local TIMEFORMAT='%R %U %S' before after times
  before=$(awk '{ print $14 + $15 }' "/proc/$wineserver_pid/stat")
  times=$({ time "$@" >/dev/null; } 2>&1)
  after=$(awk '{ print $14 + $15 }' "/proc/$wineserver_pid/stat")
  awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" \
    '{ printf "%.3f %.3f %.3f\n", $1, $2 + $3, t / hz }' <<<"$times"
}

# Rounds of a, b, p and u under Wine, the order turned each round. One line per round: wall,
# CPU and wineserver CPU seconds of a, then of b, p and u.
wine_time_rounds() {
  local batch=$1 rounds=$2 r v order
  local -A t
  for ((r = 0; r < rounds; r++)); do
    case $((r % 4)) in
      0) order="a b p u" ;; 1) order="b p u a" ;; 2) order="p u a b" ;; 3) order="u a b p" ;;
    esac
    for v in $order; do
      clear_outputs
      t[$v]=$(wine_seconds_of "run_wine_$v" "$batch")
    done
    if [ -s "$work/failures" ]; then cat "$work/failures" >&2; exit 1; fi
    echo "${t[a]} ${t[b]} ${t[p]} ${t[u]}"
    echo "  $batch round $((r + 1)) (wall, cpu, wineserver cpu): a ${t[a]}  b ${t[b]}  p ${t[p]}  u ${t[u]}" >&2
  done
  clear_outputs
}

wine_report() {
  local batch=$1 rounds=$2 times ratios
  times=$(wine_time_rounds "$batch" "$rounds")
  ratios=$(awk '{ printf "%.4f\n", $1 / $4 }' <<<"$times" | sort -g)
  printf '%-5s %d rounds, median wall a %.3fs b %.3fs: a/b %.4f (rounds %s to %s); ' \
    "$batch" "$rounds" "$(median_column "$times" 1)" "$(median_column "$times" 4)" \
    "$(median_ratio "$times" 1 4)" "$(head -n 1 <<<"$ratios")" "$(tail -n 1 <<<"$ratios")"
  printf 'CPU tessalind.exe alone %.3fs, tools in b %.3fs (%.2f%%); ' \
    "$(median_column "$times" 2)" "$(median_column "$times" 5)" \
    "$(awk '{ print 100 * $2 / $5 }' <<<"$times" | median)"
  printf 'wineserver CPU a %.2fs b %.2fs\n' \
    "$(median_column "$times" 3)" "$(median_column "$times" 6)"
  printf '%-5s %d at once, median wall p %.3fs: a/p %.4f (rounds %s), p/b %.4f; CPU tools in p %.3fs; wineserver CPU p %.2fs\n' \
    "$batch" "$workers" "$(median_column "$times" 7)" "$(median_ratio "$times" 1 7)" \
    "$(ratio_range "$times" 1 7)" "$(median_ratio "$times" 7 4)" "$(median_column "$times" 8)" \
    "$(median_column "$times" 9)"
  printf '%-5s verification: median wall u %.3fs, a/u %.4f (rounds %s)\n' \
    "$batch" "$(median_column "$times" 10)" "$(median_ratio "$times" 1 10)" \
    "$(ratio_range "$times" 1 10)"
}

echo "Recording the commands..." >&2
record_loop short
record_loop long
if ! $wine_mode; then
  record_loop uneven
  record_loop lone
fi

if $wine_mode; then
  echo "Starting Wine..." >&2
  wine_prefix_ready
  start_wineserver
  for batch in short long; do
    write_scripts "$batch" wine
    wine_check "$batch"
  done
  echo "Timing under Wine..." >&2
  short_line=$(wine_report short "$short_rounds")
  long_line=$(wine_report long "$long_rounds")
  echo
  echo "machine: $(nproc) cores, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)"
  echo "workers: tessalind.exe's default; $workers at once in p"
  echo "wine:    $("$wine" --version)"
  echo "date:    $(date)"
  echo "load:    $load_at_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end (1, 5, 15 min)"
  echo "$short_line"
  echo "$long_line"
  exit 0
fi

echo "Timing..." >&2
short_line=$(report short "$short_rounds")
long_line=$(report long "$long_rounds")
uneven_line=$(report uneven "$long_rounds")
lone_line=$(report lone "$long_rounds")
short_own=$(own_line short)
long_own=$(own_line long)
many_own=$(own_line many)

echo
echo "machine: $(nproc) cores, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)"
echo "workers: tessalind's default; $workers at once in p; $many_files files in the many batch"
echo "date:    $(date)"
echo "load:    $load_at_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end (1, 5, 15 min)"
echo "$short_line"
echo "$long_line"
echo "$uneven_line"
echo "$lone_line"
echo "$short_own"
echo "$long_own"
echo "$many_own"
