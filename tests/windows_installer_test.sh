#!/usr/bin/env bash
# The Windows installer and zip, under Wine: builds both with CPack from a configured
# Windows build folder, installs silently into a new Wine prefix, checks the installed
# files, shortcuts, Add/Remove Programs entry and resources, converts through the
# installed program and its shortcuts with the FFmpeg installed beside it (nothing on
# PATH), checks through the "Tessalind – check" shortcut and its launcher, uninstalls
# silently and checks that nothing of ours is left. What was written is read with other
# readers: lnkinfo for the shortcuts, wrestool and icotool for the resources, Linux's ffmpeg
# and ffprobe for the audio, and Linux's view of each running program's arguments.
#
#   windows_installer_test.sh BUILD_DIR VERSION DEPENDENCY_PREFIX
#
# Exits 77 (skipped) when makensis or another tool it needs is missing.
set -euo pipefail
build=$1 version=$2 deps=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

for tool in makensis cpack unzip wrestool icotool rsvg-convert lnkinfo strings ffmpeg ffprobe; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is missing (see scripts/setup.sh)"
    exit 77
  fi
done
wine=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver
[ -x "$wine" ] || { echo "SKIP: Wine is missing"; exit 77; }

failures=0
pass() { printf 'ok    %s\n' "$*"; }
fail() { printf 'FAIL  %s\n' "$*"; failures=$((failures + 1)); }
check() { # description, command...
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
die() { printf 'FAIL  %s\n' "$*"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tessalind-installer.XXXXXX")
# A Wine prefix of its own, with a home of its own: Wine links the prefix's Desktop and
# Documents to the home's, and its menu builder would add our Start-menu entry to the
# desktop's menus; neither may touch this machine's.
export WINEPREFIX=$work/wine HOME=$work/home WINEDEBUG=-all LANG=C.UTF-8 LC_ALL=C.UTF-8
export WINEDLLOVERRIDES='mscoree,mshtml,winemenubuilder.exe='
unset DISPLAY WAYLAND_DISPLAY XDG_CONFIG_HOME XDG_DATA_HOME XDG_DESKTOP_DIR WINEPATH
mkdir -p "$HOME" "$WINEPREFIX"
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  if [ "$failures" -eq 0 ] || [ -z "${TESSALIND_KEEP_TEST_FILES:-}" ]; then
    rm -rf "$work"
  else
    echo "kept $work"
  fi
}
trap cleanup EXIT
trap 'echo "FAIL  line $LINENO: $BASH_COMMAND exited with $?"' ERR

# Runs a Windows program in the test prefix with no terminal: stdin closed, output to
# files, so no service Wine starts holds our pipes.
win() { "$wine" "$@" </dev/null; }
# Prints a Windows environment variable of the prefix.
win_env() { win cmd /c "echo %$1%" 2>/dev/null | tr -d '\r'; }
# The Linux path of a Windows path of the prefix.
unix_path() { win winepath -u "$1" 2>/dev/null | tr -d '\r'; }
audio_md5() { ffmpeg -v error -i "file:$1" -map 0:a -c:a pcm_s32le -f md5 -; }
codec() {
  ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 "file:$1"
}

# --- the packages ---------------------------------------------------------------------------

(cd "$build" && cpack -G "NSIS;ZIP" -B "$work/package" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; die "cpack could not make the installer and zip"; }
installer=$work/package/tessalind-$version-win64.exe
zip=$work/package/tessalind-$version-win64.zip
[ -f "$installer" ] && [ -f "$zip" ] || die "no installer or zip in $work/package"
pass "cpack made $(basename "$installer") and $(basename "$zip")"

expected_files=(README.txt ffmpeg.exe ffprobe.exe
                licenses/FFmpeg-LGPL-2.1.txt licenses/FFmpeg-LICENSE.txt licenses/FFmpeg-source.txt
                licenses/GCC-GPL-3.txt licenses/GCC-runtime-library-exception.txt
                licenses/MinGW-w64.txt licenses/OpenSSL.txt licenses/TagLib-LGPL-2.1.txt
                licenses/TagLib-MPL-1.1.txt licenses/Tessalind.txt licenses/libFLAC.txt
                licenses/zlib.txt tessalind-check.exe tessalind.exe)

# The zip: one folder with exactly the program, its check launcher, README.txt and the
# licences.
top=tessalind-$version-win64
listed=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
wanted=$(printf "$top/%s\n" "${expected_files[@]}" | sort)
check "the zip holds exactly ${expected_files[*]} under $top/" [ "$listed" = "$wanted" ]
mkdir "$work/unzipped"
unzip -q "$zip" -d "$work/unzipped"
exe=$work/unzipped/$top/tessalind.exe
# The FFmpeg shipped is the one every Windows test run uses: the dependency prefix's.
for tool in ffmpeg.exe ffprobe.exe; do
  check "the zip's $tool is the one the tests run ($deps/bin)" \
    cmp -s "$work/unzipped/$top/$tool" "$deps/bin/$tool"
done

# --- the program's resources ------------------------------------------------------------------

wrestool -l "$exe" >"$work/resources.txt"
check "the program has an icon group" grep -q -- '--type=14 ' "$work/resources.txt"
check "the program has version information" grep -q -- '--type=16 ' "$work/resources.txt"
check "the program keeps its manifest" grep -q -- '--type=24 ' "$work/resources.txt"
# The icon of the Linux build, data/tessalind.svg, in every size from 16 to 256 pixels; the
# largest is compared with the SVG rendered again.
rsvg-convert -w 256 -h 256 -o "$work/svg-256.png" "$here/../data/tessalind.svg"
check_icon() { # what, .exe
  local ico="$work/icon-${1// /-}.ico" sizes
  if ! wrestool -x -t14 -o "$ico" "$2" || [ ! -s "$ico" ]; then
    fail "$1 has no icon"
    return
  fi
  sizes=$(icotool -l "$ico" | sed -n 's/.*--width=\([0-9]*\) --height=\1 .*/\1/p' |
    sort -n | tr '\n' ' ')
  check "$1's icon has every size from 16 to 256 ($sizes)" \
    [ "$sizes" = "16 20 24 32 40 48 64 128 256 " ]
  icotool -x -w 256 -o "$ico.png" "$ico"
  check "$1's 256-pixel icon is data/tessalind.svg" cmp -s "$ico.png" "$work/svg-256.png"
}
check_icon "the program" "$exe"
check_icon "the installer" "$installer"
# The check launcher shows the same icon and takes the same manifest.
check_icon "the check launcher" "$work/unzipped/$top/tessalind-check.exe"
check "the check launcher has a manifest" \
  bash -c 'wrestool -l "$1" | grep -q -- "--type=24 "' _ "$work/unzipped/$top/tessalind-check.exe"
wrestool -x --raw -t16 -o "$work/version.res" "$exe"
strings -el "$work/version.res" >"$work/version.txt"
version_value() { grep -A1 -x "$1" "$work/version.txt" | sed -n 2p; }
for pair in "ProductName=Tessalind" "ProductVersion=$version" "FileVersion=$version" \
            "CompanyName=The Tessalind developers" "OriginalFilename=tessalind.exe"; do
  check "version information: $pair" [ "$(version_value "${pair%%=*}")" = "${pair#*=}" ]
done
check "version information: a FileDescription" [ -n "$(version_value FileDescription)" ]
check "version information: a LegalCopyright" \
  grep -q -x 'Copyright (c) 2026 The Tessalind developers.*' <<<"$(version_value LegalCopyright)"

# FFmpeg comes with the program, so the finish page sends nobody to fetch it.
nsi=$work/package/_CPack_Packages/win64/NSIS/project.nsi
check "the finish page says FFmpeg is installed with the program" \
  grep -q -E 'MUI_FINISHPAGE_TEXT .*FFmpeg.*\(ffmpeg\.exe and ffprobe\.exe\)' "$nsi"
check "the finish page has no download link" bash -c '! grep -q -E "MUI_FINISHPAGE_LINK|https?:" "$1"' _ "$nsi"

# --- a new Wine prefix ------------------------------------------------------------------------

# One wineserver for the prefix, its services started with no pipe of ours open.
"$wineserver" -p </dev/null >/dev/null 2>&1
"$wine" wineboot </dev/null >/dev/null 2>&1
drive_c=$WINEPREFIX/drive_c
sendto=$(unix_path "$(win_env APPDATA)\\Microsoft\\Windows\\SendTo")
start_menu=$(unix_path "$(win_env ProgramData)\\Microsoft\\Windows\\Start Menu\\Programs")
desktop=$(unix_path "$(win_env PUBLIC)\\Desktop")
[ -d "$sendto" ] && [ -d "$start_menu" ] || die "the new prefix has no SendTo or Start menu"

# --- silent install ---------------------------------------------------------------------------

win "$installer" /S >"$work/install.log" 2>&1 || die "the silent install failed ($?)"
pass "the silent install ran"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessalind'
win reg query "$key" 2>/dev/null | tr -d '\r' >"$work/uninstall-key.txt" ||
  die "no Add/Remove Programs entry $key"
reg_value() { sed -n "s/^    $1    REG_[A-Z_]*    //p" "$work/uninstall-key.txt"; }
instdir_win=$(reg_value InstallLocation)
check "installed into C:\\Program Files\\Tessalind" [ "$instdir_win" = 'C:\Program Files\Tessalind' ]
instdir=$drive_c/${instdir_win#C:\\}
instdir=${instdir//\\//}
exe_win="$instdir_win\\tessalind.exe"
for pair in "DisplayName=Tessalind" "DisplayVersion=$version" "Publisher=The Tessalind developers" \
            "UninstallString=\"$instdir_win\\Uninstall.exe\"" "DisplayIcon=$exe_win,0"; do
  check "Add/Remove Programs: $pair" [ "$(reg_value "${pair%%=*}")" = "${pair#*=}" ]
done

installed=$(cd "$instdir" && find . -type f | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected_files[@]}" Uninstall.exe | sort)
check "the install folder holds exactly the program and its launcher, FFmpeg, README, licences and uninstaller" \
  [ "$installed" = "$wanted" ]
check "the installed program is the zip's" cmp -s "$instdir/tessalind.exe" "$exe"
check "the installed check launcher is the zip's" \
  cmp -s "$instdir/tessalind-check.exe" "$work/unzipped/$top/tessalind-check.exe"
check_icon "the uninstaller" "$instdir/Uninstall.exe"
for f in README.txt licenses/Tessalind.txt; do
  check "$f is the zip's" cmp -s "$instdir/$f" "$work/unzipped/$top/$f"
done
check "licenses/libFLAC.txt is libFLAC's BSD licence" \
  grep -q -F 'Neither the name of the Xiph.Org Foundation nor the names of its' \
  "$instdir/licenses/libFLAC.txt"
# FFmpeg's licence terms: where its exact source is, and the configure line the shipped
# ffmpeg.exe reports itself.
debian_version=$(sed -n 's/^ *apt-get source ffmpeg=//p' "$instdir/licenses/FFmpeg-source.txt" |
  tr -d '\r')
check "FFmpeg-source.txt names the Debian source ($debian_version)" [ -n "$debian_version" ]
check "README.txt says where FFmpeg's source is" \
  grep -q -F "apt-get source ffmpeg=$debian_version" "$instdir/README.txt"
win "$instdir/ffmpeg.exe" -hide_banner -version >"$work/ffmpeg-version.txt" 2>&1 ||
  fail "the installed ffmpeg.exe -version exited with $?"
configuration=$(sed -n 's/^configuration: //p' "$work/ffmpeg-version.txt" | tr -d '\r')
check "FFmpeg-source.txt holds the configure line ffmpeg.exe reports" \
  grep -q -F -- "./configure $configuration" "$instdir/licenses/FFmpeg-source.txt"
check "the shipped FFmpeg is configured with no GPL or non-free parts" \
  bash -c '[ -n "$1" ] && ! grep -q -E -- "--enable-(gpl|nonfree|version3)" <<<"$1"' _ "$configuration"
win "$instdir/ffmpeg.exe" -hide_banner -L >"$work/ffmpeg-licence.txt" 2>&1 || true
# Its own words, wrapped over lines: a GPL build says "GNU General Public License" here.
licence_words=$(tr -s '\r\n' '  ' <"$work/ffmpeg-licence.txt")
check "the installed ffmpeg.exe says it is under the LGPL 2.1 or later" \
  grep -q -F 'GNU Lesser General Public License as published by the Free Software Foundation; either version 2.1' \
  <<<"$licence_words"

# Each shortcut is a plain link to the installed program (or to its check launcher), with no
# arguments of its own, so what is dropped on it or sent to it arrives as the program's
# arguments; its icon is the program's.
check_link() { # what, .lnk[, target]
  local info wanted_target=${3:-$exe_win}
  if ! info=$(lnkinfo "$2" 2>&1); then
    fail "$1: $2 is missing or unreadable"
    return
  fi
  local target arguments icon
  target=$(sed -n 's/^\tLocal path\t*: //p' <<<"$info")
  arguments=$(sed -n 's/^\tCommand line arguments\t*: //p' <<<"$info")
  icon=$(sed -n 's/^\tIcon location\t*: //p' <<<"$info")
  check "$1 points at $target" [ "$target" = "$wanted_target" ]
  check "$1 adds no arguments" [ -z "$arguments" ]
  check "$1 has the program's icon ($icon)" [ "$icon" = "$exe_win" ]
}
check_link "the Send To shortcut" "$sendto/Tessalind.lnk"
# Its name with an en dash, as the installer wrote it on disk: UTF-8 E2 80 93 in Wine's folder.
check_name="Tessalind $(printf '\xe2\x80\x93') check.lnk"
check_win="$instdir_win\\tessalind-check.exe"
check "the check shortcut's name has its en dash ($(cd "$sendto" && ls | tr '\n' ' '))" \
  [ -f "$sendto/$check_name" ]
check_link "the check shortcut" "$sendto/$check_name" "$check_win"
check_link "the Start-menu shortcut" "$start_menu/Tessalind.lnk"
check "no desktop shortcut unless asked for" [ ! -e "$desktop/Tessalind.lnk" ]

# Installing again over it, with the desktop shortcut picked.
win "$installer" /S /DESKTOP >"$work/install-2.log" 2>&1 || die "the second install failed ($?)"
check_link "the desktop shortcut" "$desktop/Tessalind.lnk"
installed=$(cd "$instdir" && find . -type f | sed 's|^\./||' | sort)
check "installing again leaves the same files" [ "$installed" = "$wanted" ]

# --- the installed program --------------------------------------------------------------------

music_win='C:\音楽 テスト'
music="$drive_c/音楽 テスト"
mkdir -p "$music/フォルダ 2"
ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 -ac 2 \
  -c:a pcm_s24le -metadata title='朝の練習' -y "$music/朝の 練習 take 1.wav"
ffmpeg -v error -f lavfi -i sine=frequency=660:sample_rate=44100:duration=2 \
  -c:a pcm_s16le -y "$music/送る ファイル.wav"
ffmpeg -v error -f lavfi -i sine=frequency=330:sample_rate=96000:duration=2 -ac 2 \
  -c:a pcm_s24le -y "$music/フォルダ 2/second take.wav"

# A copy of the program alone, with no FFmpeg beside it or on this prefix's PATH, still says
# what is missing, and converts nothing.
mkdir -p "$drive_c/alone"
cp "$instdir/tessalind.exe" "$drive_c/alone/"
status=0
win 'C:\alone\tessalind.exe' "$music_win\\朝の 練習 take 1.wav" >"$work/no-ffmpeg.txt" 2>&1 ||
  status=$?
check "without FFmpeg the program exits with 2 (it did with $status)" [ "$status" -eq 2 ]
check "without FFmpeg the program names ffmpeg.exe as missing" \
  grep -q 'Missing: ffmpeg.exe' "$work/no-ffmpeg.txt"
check "without FFmpeg nothing is converted" [ ! -e "$music/朝の 練習 take 1.m4a" ]
rm -rf "$drive_c/alone"

# The installed program, with nothing on PATH: the FFmpeg beside it does the work.
on_path=
IFS=';' read -r -a path_folders <<<"$(win_env PATH)"
for folder in "${path_folders[@]}"; do
  [ -z "$folder" ] || [ ! -e "$(unix_path "$folder")/ffmpeg.exe" ] || on_path+=" $folder"
done
check "no ffmpeg.exe on the prefix's PATH${on_path:+ (in$on_path)}" [ -z "$on_path" ]
converted() { # what, source, expected output, its codec
  if [ ! -f "$3" ]; then
    fail "$1: no $(basename "$3")"
  elif [ "$(codec "$3")" != "$4" ]; then
    fail "$1: $(basename "$3") is not $4"
  elif [ "$(audio_md5 "$2")" != "$(audio_md5 "$3")" ]; then
    fail "$1: the audio of $(basename "$3") differs from the source's"
  else
    pass "$1: $(basename "$3") holds the source's audio"
  fi
}
ffmpeg -v error -f lavfi -i sine=frequency=550:sample_rate=44100:duration=2 -ac 2 \
  -c:a alac -metadata artist='奏者' -y "$music/戻す.m4a"
win "$exe_win" "$music_win\\朝の 練習 take 1.wav" "$music_win\\戻す.m4a" \
  >"$work/convert.txt" 2>&1 || fail "the installed program exited with $?"
converted "the installed program" "$music/朝の 練習 take 1.wav" "$music/朝の 練習 take 1.m4a" alac
converted "the installed program" "$music/戻す.m4a" "$music/戻す.wav" pcm_s16le

# Through the shortcuts, as Explorer starts them: Send To with a file, the desktop shortcut
# with a dropped folder. Wine's start returns once a shortcut's program has started, not
# when it ends, so the wait is for the program's process (or the check launcher's, which
# waits for the program's), seen from Linux: its command line names tessalind.exe or
# tessalind-check.exe and its environment this prefix. Its Linux command line is the Windows
# one as Wine parsed it, one argument a field; each is shown ended by a tab.
running_programs() {
  local pid
  for pid in $(pgrep -f 'tessalind(-check)?\.exe' || true); do
    # A process may end between pgrep and the reading.
    { tr '\0' '\n' <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" &&
      tr '\0' '\t' <"/proc/$pid/cmdline" | sed 's/\t*$/\t/' && echo; } 2>/dev/null || true
  done
}
wait_for_programs() { # what[, a file to keep every program seen running in]
  local deadline=$((SECONDS + 600)) seen
  while seen=$(running_programs) && [ -n "$seen" ]; do
    [ -z "${2:-}" ] || echo "$seen" >>"$2"
    [ "$SECONDS" -lt "$deadline" ] || { fail "$1: still running after ten minutes"; return; }
    sleep 0.05
  done
}
win start /wait "$(win_env APPDATA)\\Microsoft\\Windows\\SendTo\\Tessalind.lnk" \
  "$music_win\\送る ファイル.wav" >"$work/sendto.txt" 2>&1 || fail "Send To: exit status $?"
wait_for_programs "Send To"
converted "Send To" "$music/送る ファイル.wav" "$music/送る ファイル.m4a" alac
win start /wait "$(win_env PUBLIC)\\Desktop\\Tessalind.lnk" "$music_win\\フォルダ 2" \
  >"$work/desktop.txt" 2>&1 || fail "the desktop shortcut: exit status $?"
wait_for_programs "the desktop shortcut"
converted "a folder dropped on the desktop shortcut" "$music/フォルダ 2/second take.wav" \
  "$music/フォルダ 2/second take.m4a" alac

# Through the check shortcut: its launcher starts the installed program with TESSALIND_CHECK=1,
# which checks every file sent and writes nothing, and hands on each path whole, as Explorer
# passed it. Sent: two files of the program's own making, spaces and Japanese in their names.
sent=("$music_win\\朝の 練習 take 1.m4a" "$music_win\\送る ファイル.m4a")
folder_state() { (cd "$music" && find . -type f -exec md5sum {} + | sort); }
before=$(folder_state)
win start /wait "$(win_env APPDATA)\\Microsoft\\Windows\\SendTo\\$check_name" "${sent[@]}" \
  >"$work/check-sendto.txt" 2>&1 || fail "the check shortcut: exit status $?"
wait_for_programs "the check shortcut" "$work/check-seen.txt"
started=$(exe=$exe_win awk -F '\t' '$1 == ENVIRON["exe"]' "$work/check-seen.txt" | sort -u)
check "the check shortcut ran $exe_win with each path sent as one argument" \
  [ "$started" = "$(printf '%s\t' "$exe_win" "${sent[@]}")" ]
check "the check shortcut wrote nothing and changed nothing" [ "$(folder_state)" = "$before" ]
# Its target again, with its output kept, beside the program run with the variable set by
# hand: the same report, the same exit status, and still nothing written.
launched_status=0
win "$check_win" "${sent[@]}" >"$work/check-launched.txt" 2>&1 || launched_status=$?
direct_status=0
TESSALIND_CHECK=1 win "$exe_win" "${sent[@]}" >"$work/check-direct.txt" 2>&1 || direct_status=$?
check "the program with TESSALIND_CHECK=1 reports on the files sent" \
  grep -q -F '送る ファイル.m4a' "$work/check-direct.txt"
check "the check launcher's report is the program's with TESSALIND_CHECK=1" \
  cmp -s "$work/check-launched.txt" "$work/check-direct.txt"
check "the check launcher exits as the program does ($launched_status, $direct_status)" \
  [ "$launched_status" -eq "$direct_status" ]
check "neither check wrote or changed anything" [ "$(folder_state)" = "$before" ]

# --- silent uninstall -------------------------------------------------------------------------

# As Add/Remove Programs runs it, but waited for: an uninstaller run from the install folder
# copies itself to %TEMP% and returns at once; that copy runs with _?=<install folder>,
# which must be the command line's last text, unquoted. Wine joins its arguments with single
# spaces and quotes only those with spaces in them, so the folder goes in as its words.
uninstaller=$(reg_value UninstallString)
uninstaller=${uninstaller//\"/}
mkdir "$work/uninstaller"
cp "$(unix_path "$uninstaller")" "$work/uninstaller/"
read -r -a instdir_words <<<"_?=$instdir_win"
win "$work/uninstaller/$(basename "$(unix_path "$uninstaller")")" /S "${instdir_words[@]}" \
  >"$work/uninstall.log" 2>&1 || fail "the silent uninstall exited with $?"
for tool in ffmpeg.exe ffprobe.exe; do
  check "the uninstaller removed $tool" [ ! -e "$instdir/$tool" ]
done
check "the install folder is gone" [ ! -e "$instdir" ]
check "the Send To shortcut is gone" [ ! -e "$sendto/Tessalind.lnk" ]
check "the check shortcut is gone" [ ! -e "$sendto/$check_name" ]
check "the Start-menu shortcut is gone" [ ! -e "$start_menu/Tessalind.lnk" ]
check "the desktop shortcut is gone" [ ! -e "$desktop/Tessalind.lnk" ]
no_key() { ! win reg query "$1" >/dev/null 2>&1; }
check "the Add/Remove Programs entry is gone" no_key "$key"
leftovers=$(find "$drive_c" -iname '*tessalind*' | tr '\n' ' ')
check "no file named Tessalind is left in C:${leftovers:+ ($leftovers)}" [ -z "$leftovers" ]
check "the converted files stay" [ -f "$music/朝の 練習 take 1.m4a" ]

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; logs in $work (kept with TESSALIND_KEEP_TEST_FILES=1)"
  exit 1
fi
echo "all checks passed"
