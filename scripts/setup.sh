# Sourced by run.sh and test.sh: installs the Debian packages that are missing,
# then configures and builds incrementally into the folder given as $1.
# Extra CMake options follow the folder.

# What converting needs: the compiler, CMake, FFmpeg and the libraries.
tessalind_packages=(g++ cmake make pkg-config ffmpeg libtag1-dev libflac-dev libicu-dev
                    nlohmann-json3-dev libssl-dev)

# What testing and packaging need besides; test.sh and the packaging scripts ask for them.
tessalind_test_packages=(libgtest-dev
                         # the format check
                         clang-format
                         # FLACs as the reference encoder writes them (32-bit samples)
                         flac
                         # the package test: cpack's dependency scan, the entry and man page checks
                         dpkg-dev file desktop-file-utils man-db
                         # the Windows icon, installer and zip, and their test's readers
                         librsvg2-bin icoutils nsis zip unzip liblnk-utils binutils)

tessalind_install_missing() {
  local missing=() p
  for p in "${tessalind_packages[@]}" "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' ||
      missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      sudo=(sudo)
    else
      echo "Missing packages. Install them with:" >&2
      echo "  sudo apt-get install -y ${missing[*]}" >&2
      return 1
    fi
  fi
  echo "Installing: ${missing[*]}" >&2
  # dpkg tells every package it unpacks and sets up, some 500 lines on a first run: they go to a
  # log beside the build's, which exists before anything is built, shown only when the install
  # fails. The variable is set inside sudo, which may clear the caller's environment.
  local log=$tessalind_root/build/install.log
  mkdir -p "$(dirname "$log")" && : >"$log" || return 1
  tessalind_quietly "$log" "${sudo[@]}" apt-get update -qq &&
    tessalind_quietly "$log" "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -qq "${missing[@]}"
}

# Runs the command with its lines added to the log given first, shown only when it fails:
# CMake's and the compiler's talk is no news when all goes well.
tessalind_quietly() {
  local log=$1; shift
  mkdir -p "$(dirname "$log")"
  "$@" >>"$log" 2>&1 && return 0
  cat "$log" >&2
  echo "Failed: $* (the whole log is $log)" >&2
  return 1
}

# Configures and builds into the folder given first; its log is build.log there.
tessalind_build() {
  local dir=$1; shift
  mkdir -p "$dir"
  : >"$dir/build.log"
  tessalind_quietly "$dir/build.log" cmake -S "$tessalind_root" -B "$dir" "$@" &&
    tessalind_quietly "$dir/build.log" cmake --build "$dir" -j "$(nproc)"
}

tessalind_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
