#!/usr/bin/env bash
# Builds the Debian package from a configured and built folder, installs it into this
# machine with dpkg -i, converts a generated WAV with the installed program from another
# folder, checks the desktop entry and the man page, and runs the entry's Exec line the
# way a file manager does when files are dropped onto the launcher. Removes the package
# again at the end.
#
#   tests/package_test.sh SOURCE_DIR BUILD_DIR
#
# Needs root (dpkg -i); exits 77, which CTest reports as skipped, otherwise.
set -euo pipefail

source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing the package with dpkg -i needs root"
  exit 77
fi

fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in cpack dpkg dpkg-deb desktop-file-validate man ffmpeg ffprobe flock objdump; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

scratch=$(mktemp -d)
installed=no
cleanup() {
  if [ "$installed" = yes ]; then dpkg_locked -r tessalind >/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# dpkg does not wait for its lock; an apt-get run elsewhere on the machine may hold it.
dpkg_locked() {
  local try
  for try in $(seq 60); do
    if dpkg "$@" 2>"$scratch/dpkg.err"; then return 0; fi
    grep -qi 'lock' "$scratch/dpkg.err" || { cat "$scratch/dpkg.err" >&2; return 1; }
    sleep 5
  done
  cat "$scratch/dpkg.err" >&2
  return 1
}

# One package test at a time on this machine: each installs and removes the same package.
exec 9>"${TMPDIR:-/tmp}/tessalind-package-test.lock"
flock -w 1200 9 || fail "another package test kept the lock"

echo "== cpack"
cpack --config "$build_dir/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
debs=("$scratch"/package/tessalind_*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no tessalind_*.deb"
deb=${debs[0]}
echo "$deb"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for name in ffmpeg libicu libtag1v5 libssl libstdc++6 libc6; do
  [[ ",$depends" == *", $name"* || ",$depends" == *",$name"* ]] ||
    fail "Depends does not name $name"
done
# libFLAC as the program links it: Debian's package for libFLAC.so.N is libflacN.
flac_soname=$(objdump -p "$build_dir/tessalind" | awk '$1 == "NEEDED" && $2 ~ /^libFLAC\.so\./ { print $2 }')
if [ -n "$flac_soname" ]; then
  name=libflac${flac_soname#libFLAC.so.}
  [[ ",$depends" == *", $name"* || ",$depends" == *",$name"* ]] ||
    fail "the program needs $flac_soname but Depends does not name $name"
fi
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/tessalind ./usr/share/applications/tessalind.desktop \
            ./usr/share/icons/hicolor/scalable/apps/tessalind.svg \
            ./usr/share/man/man1/tessalind.1; do
  grep -q " $file\$" <<<"$contents" || fail "the package lacks $file"
done

echo "== dpkg -i"
if dpkg-query -W -f='${Status}' tessalind 2>/dev/null | grep -q 'ok installed'; then
  echo "note: a tessalind package was installed before; it is replaced and then removed"
fi
installed=yes
dpkg_locked -i "$deb" >/dev/null || fail "dpkg -i failed"
[ "$(dpkg-query -W -f='${Status}' tessalind)" = "install ok installed" ] ||
  fail "dpkg does not list tessalind as installed"
[ -x /usr/bin/tessalind ] || fail "/usr/bin/tessalind is missing"
entry=/usr/share/applications/tessalind.desktop
[ -f "$entry" ] || fail "$entry is missing"
[ -f /usr/share/icons/hicolor/scalable/apps/tessalind.svg ] || fail "the icon is missing"

# Only what the package put there: no tessalind from /usr/local or a build folder.
run_path=/usr/bin:/bin

tone() {  # tone FILE FREQUENCY
  ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=$2:duration=0.5" -c:a pcm_s16le "$1" ||
    fail "ffmpeg could not make $1"
}

check_alac() {  # check_alac FILE
  [ -f "$1" ] || fail "$1 was not made"
  local codec
  codec=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name \
            -of default=noprint_wrappers=1:nokey=1 "$1")
  [ "$codec" = alac ] || fail "$1 holds '$codec', not alac"
}

echo "== installed tessalind on a generated WAV"
mkdir -p "$scratch/elsewhere"
tone "$scratch/elsewhere/tone.wav" 440
status=0
(cd "$scratch/elsewhere" && env PATH=$run_path tessalind tone.wav </dev/null >"$scratch/run.log" 2>&1) ||
  status=$?
cat "$scratch/run.log"; echo
[ "$status" -eq 0 ] || fail "tessalind exited with $status"
grep -qx 'Successful: 1 files' "$scratch/run.log" || fail "no 'Successful: 1 files' line"
grep -qx 'Failed: 0 files' "$scratch/run.log" || fail "no 'Failed: 0 files' line"
check_alac "$scratch/elsewhere/tone.m4a"

echo "== desktop-file-validate $entry"
desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"
grep -qx 'Terminal=true' "$entry" || fail "the entry does not open a terminal"

echo "== man --warnings -l data/tessalind.1"
MANWIDTH=80 man --warnings -l "$source_dir/data/tessalind.1" >"$scratch/man.txt" 2>"$scratch/man.err" ||
  { cat "$scratch/man.err" >&2; fail "man could not render the page"; }
if [ -s "$scratch/man.err" ]; then cat "$scratch/man.err" >&2; fail "man printed warnings"; fi
grep -q 'tessalind' "$scratch/man.txt" || fail "the rendered page is empty"

echo "== the entry's Exec line with two dropped files"
exec_line=$(sed -n 's/^Exec=//p' "$entry" | head -n 1)
echo "Exec=$exec_line"
mkdir -p "$scratch/My Music" "$scratch/Live Set"
first="$scratch/My Music/first take.wav"
second="$scratch/Live Set/second take.wav"
tone "$first" 330
tone "$second" 550
# The Exec value is split into words and %F becomes one argument per dropped path; the
# program is then started directly, with no shell to split or expand anything.
read -r -a words <<<"$exec_line"
command_line=()
for word in "${words[@]}"; do
  case "$word" in
    %F) command_line+=("$first" "$second") ;;
    %*) fail "unexpected field code $word in the Exec line" ;;
    *) command_line+=("$word") ;;
  esac
done
[ "${#command_line[@]}" -eq 3 ] || fail "the Exec line did not take the paths as arguments"
status=0
(cd / && exec env PATH=$run_path "${command_line[@]}" </dev/null >"$scratch/drop.log" 2>&1) ||
  status=$?
cat "$scratch/drop.log"; echo
[ "$status" -eq 0 ] || fail "the launcher's command exited with $status"
grep -qx 'Processing 2 files:' "$scratch/drop.log" || fail "the two paths did not arrive as two files"
grep -qx 'Successful: 2 files' "$scratch/drop.log" || fail "no 'Successful: 2 files' line"
check_alac "$scratch/My Music/first take.m4a"
check_alac "$scratch/Live Set/second take.m4a"

echo "== dpkg -r"
installed=no
dpkg_locked -r tessalind >/dev/null || fail "dpkg -r failed"
[ ! -e /usr/bin/tessalind ] || fail "/usr/bin/tessalind is still there after dpkg -r"
echo "package test passed"
