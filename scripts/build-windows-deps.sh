#!/usr/bin/env bash
# Builds what the Windows x64 cross build links against or ships: static zlib,
# TagLib, libFLAC, OpenSSL's libcrypto and GoogleTest, nlohmann-json's headers, and static ffmpeg.exe and
# ffprobe.exe: the copies the tests run and the installer ships, with their
# licences and build notes in share/doc/ffmpeg. Everything comes from Debian's
# own source packages and the MinGW-w64 toolchain, and is installed into one
# prefix whose name carries the versions of all of it, so a machine builds each
# combination once.
#
#   prefix=$(scripts/build-windows-deps.sh)
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DTESSALIND_WINDOWS_PREFIX="$prefix"
#
# TESSALIND_WINDOWS_CACHE  where sources, prefixes and the Wine prefix live
#                          (default /var/cache/tessalind-windows)
#
# As root it first installs the Debian packages it needs, adding a deb-src
# entry if there is none. Run by anyone else it expects them to be there.
# The last line on stdout is the prefix; all progress goes to stderr.
set -euo pipefail

# Keep stdout for the prefix alone: tools print freely, but to stderr.
exec 3>&1 1>&2

triplet=x86_64-w64-mingw32
source_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
toolchain=$source_root/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc)

host_packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
               binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
               wine wine64 nasm dpkg-dev xz-utils cmake make pkg-config
               # Without its preloader, Wine leaves the address of the shared user data page
               # to chance: about one Wine process in several thousand finds it taken, says
               # "failed to map the shared user data" and dies before its program runs.
               wine64-preloader
               googletest libgtest-dev nlohmann-json3-dev
               # the reference the cross-built ffmpeg.exe is checked against
               ffmpeg)

say() { printf 'build-windows-deps: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

# --- host packages -----------------------------------------------------------

wait_for_apt() {
  # Machine provisioning may still be running apt; its locks would make ours
  # fail outright rather than wait.
  local tries=0
  while pgrep -x 'apt|apt-get|dpkg|unattended-upgr' >/dev/null; do
    ((++tries <= 360)) || die "apt is still busy after 30 minutes"
    ((tries % 12 == 1)) && say "waiting for another apt run to finish"
    sleep 5
  done
}

has_deb_src() {
  grep -rqsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
    /etc/apt/sources.list /etc/apt/sources.list.d/
}

# The source entries mirror the binary ones this machine is configured with, for the
# release and its updates only: a third-party repository may publish no sources, and the
# security suite would bring other versions than the ones the cache is named for.
release_codename() { (. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}"); }

# deb822 files: a copy, as Types: deb-src, of each enabled "deb" stanza naming our suites,
# with only those suites.
deb_src_stanzas() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] || continue
    awk -v codename="$1" '
      function flush() {
        if (is_deb && enabled && ours && n) {
          print "Types: deb-src"
          for (i = 1; i <= n; i++) print kept[i]
          print ""
        }
        n = 0; is_deb = 0; enabled = 1; ours = 0
      }
      BEGIN { flush() }
      /^[[:space:]]*#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      /^Types:/ { if ($0 ~ /[[:space:]]deb([[:space:]]|$)/) is_deb = 1; next }
      /^Enabled:/ { if (tolower($2) == "no") enabled = 0 }
      /^Suites:/ {
        suites = ""
        for (i = 2; i <= NF; i++)
          if ($i == codename || $i == codename "-updates") suites = suites " " $i
        if (suites == "") next
        ours = 1
        $0 = "Suites:" suites
      }
      { kept[++n] = $0 }
      END { flush() }
    ' "$file"
  done
}

# One-line entries, "deb [options] URI suite components...": the same as deb-src.
deb_src_lines() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $file ]] || continue
    awk -v codename="$1" '$1 == "deb" {
      suite = ($2 ~ /^\[/) ? $4 : $3
      if (suite == codename || suite == codename "-updates") { $1 = "deb-src"; print }
    }' "$file"
  done
}

add_deb_src() {
  local codename stanzas lines
  codename=$(release_codename)
  [[ -n $codename ]] || die "/etc/os-release names no release; add a deb-src entry by hand"
  stanzas=$(deb_src_stanzas "$codename")
  lines=$(deb_src_lines "$codename")
  [[ -n $stanzas || -n $lines ]] ||
    die "no configured source for $codename to add a deb-src entry beside; add one by hand"
  say "adding deb-src entries beside the configured $codename sources"
  [[ -z $stanzas ]] || printf '%s\n' "$stanzas" >/etc/apt/sources.list.d/tessalind-src.sources
  [[ -z $lines ]] || printf '%s\n' "$lines" >/etc/apt/sources.list.d/tessalind-src.list
}

missing_packages() {
  local p
  for p in "${host_packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' ||
      printf '%s\n' "$p"
  done
}

install_host_packages() {
  local updated=no missing
  if ! has_deb_src; then
    add_deb_src
    wait_for_apt
    apt-get update -qq
    updated=yes
  fi
  # A deb-src entry whose lists were never fetched is as good as none.
  if [[ $updated == no && -z $(apt-cache showsrc --only-source zlib 2>/dev/null) ]]; then
    wait_for_apt
    apt-get update -qq
    updated=yes
  fi
  mapfile -t missing < <(missing_packages)
  ((${#missing[@]})) || return 0
  say "installing ${missing[*]}"
  wait_for_apt
  [[ $updated == yes ]] || apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    -o DPkg::Lock::Timeout=600 "${missing[@]}" </dev/null
}

check_host_tools() {
  local tool missing=()
  for tool in "$triplet-gcc-posix" "$triplet-g++-posix" "$triplet-ar" nasm \
              dpkg-source apt-get cmake make pkg-config flock; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  ((${#missing[@]} == 0)) || die "missing tools: ${missing[*]} (run this script as root once to install them)"
  [[ -n $wine ]] || die "Wine is missing (packages wine and wine64)"
  # The 64-bit loader looks for its preloader beside itself.
  local loader
  loader=$(readlink -f "$wine")
  [[ $loader != */wine64 || -e $loader-preloader ]] ||
    die "Wine's preloader $loader-preloader is missing (package wine64-preloader): without it" \
      "one Wine process in several thousand dies at its start"
}

find_wine() {
  # Debian keeps the 64-bit loader out of PATH; /usr/bin/wine wraps it and
  # nags about the missing 32-bit half.
  wine=$(command -v wine64 || true)
  [[ -n $wine || ! -x /usr/lib/wine/wine64 ]] || wine=/usr/lib/wine/wine64
  [[ -n $wine ]] || wine=$(command -v wine || true)
}

# --- versions ----------------------------------------------------------------

newest_source_version() {
  local version newest=
  while read -r version; do
    if [[ -z $newest ]] || dpkg --compare-versions "$version" gt "$newest"; then
      newest=$version
    fi
  done < <(apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p')
  [[ -n $newest ]] || die "no source package '$1' known to apt; is a deb-src entry configured?"
  printf '%s\n' "$newest"
}

installed_version() {
  dpkg-query -W -f='${Version}' "$1" 2>/dev/null || die "package $1 is not installed"
}

# Epochs only order versions; a colon in a folder name just gets in the way.
bare() { printf '%s' "${1#*:}"; }

# --- sources and steps -------------------------------------------------------

fetch_source() {
  # Sets $dsc. Downloads land in a temp folder and the .dsc moves last, so a
  # .dsc in the sources folder means its tarballs are all there.
  local package=$1 version=$2 tmp
  dsc=$cache/sources/${package}_$(bare "$version").dsc
  [[ -f $dsc ]] && return 0
  say "$package: downloading source $version"
  tmp=$(mktemp -d "$cache/work/fetch-$package.XXXXXX")
  chmod 755 "$tmp"  # apt downloads as _apt when it can
  (cd "$tmp" && apt-get source --download-only -qq "$package=$version" </dev/null)
  find "$tmp" -maxdepth 1 -type f ! -name '*.dsc' -exec mv -f -t "$cache/sources" {} +
  mv -f "$tmp"/*.dsc "$cache/sources/"
  rm -rf "$tmp"
  [[ -f $dsc ]] || die "$package: apt-get source gave no $(basename "$dsc")"
}

unpack() {
  # Unpacks $dsc with Debian's patches applied into $work/src.
  dpkg-source -x "$dsc" "$work/src" >&2
}

step() {
  # Runs function $3 unless the stamp for $1 holds exactly the key $2. The
  # stamp is written only after the function succeeded, so an interrupted or
  # failed build is redone next time.
  local name=$1 key=$2 build=$3 stamp=$prefix/.stamps/$1 start=$SECONDS
  if [[ -f $stamp && "$(<"$stamp")" == "$key" ]]; then
    say "$name: up to date"
    timings+=("$name=cached")
    return 0
  fi
  rm -f "$stamp"
  work=$(mktemp -d "$cache/work/$name.XXXXXX")
  say "$name: building in $work"
  # Compilers, configure scripts and dpkg-source talk a lot: it all goes to a
  # log, shown when the step fails.
  "$build" >"$work/step.log" 2>&1
  rm -rf "$work"
  work=
  mkdir -p "$prefix/.stamps"
  printf '%s\n' "$key" >"$stamp.tmp"
  mv -f "$stamp.tmp" "$stamp"
  say "$name: done in $((SECONDS - start)) s"
  timings+=("$name=$((SECONDS - start))s")
}

cmake_cross() {
  # Configures $1 into $2 for Windows with the project's toolchain file.
  local src=$1 build=$2; shift 2
  cmake -S "$src" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DTESSALIND_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF \
    "$@"
  cmake --build "$build" --parallel "$jobs"
  cmake --install "$build"
}

# --- zlib --------------------------------------------------------------------

build_zlib() {
  fetch_source zlib "$zlib_version"
  unpack
  # Debian drops zlib's win32 makefiles; its configure knows MinGW from CHOST.
  (cd "$work/src" &&
    CHOST=$triplet CC=$triplet-gcc-posix CFLAGS=-O2 ./configure --static --prefix="$prefix" &&
    make -j "$jobs" libz.a &&
    make install)
}

# --- TagLib ------------------------------------------------------------------

build_taglib() {
  fetch_source taglib "$taglib_version"
  unpack
  # Debian's patch includes <utf8/checked.h> from its utfcpp package, which
  # lives in the host's /usr/include; the copy TagLib bundles is the same API.
  mkdir -p "$work/include"
  ln -s "$work/src/3rdparty/utf8-cpp" "$work/include/utf8"
  # zlib is named outright so the one in the MinGW sysroot can never be taken.
  cmake_cross "$work/src" "$work/build" \
    -DCMAKE_CXX_FLAGS="-I$work/include" \
    -DWITH_ZLIB=ON \
    -DZLIB_INCLUDE_DIR="$prefix/include" \
    -DZLIB_LIBRARY="$prefix/lib/libz.a" \
    -DBUILD_TESTING=OFF -DBUILD_EXAMPLES=OFF -DBUILD_BINDINGS=OFF
  # Without TAGLIB_STATIC the headers declare everything dllimport and a
  # static link fails; TagLib's .pc only knows the shared case.
  local pc=$prefix/lib/pkgconfig/taglib.pc
  [[ -f $pc ]] || die "TagLib installed no taglib.pc"
  grep -q '^Cflags:.*-DTAGLIB_STATIC' "$pc" || sed -i 's/^Cflags:.*/& -DTAGLIB_STATIC/' "$pc"
  grep -q '^Libs:.*-lz' "$pc" || die "taglib.pc does not link zlib: $(grep '^Libs:' "$pc")"
}

# --- libFLAC -----------------------------------------------------------------

build_flac() {
  fetch_source flac "$flac_version"
  unpack
  # The C library alone: no flac and metaflac, no libFLAC++, no Ogg FLAC (the program
  # reads native FLAC files only). The stack protector and _FORTIFY_SOURCE would tie
  # every program linking the static library to MinGW's libssp, which nothing else of
  # ours needs.
  cmake_cross "$work/src" "$work/build" \
    -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
    -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DINSTALL_CMAKE_CONFIG_MODULE=OFF \
    -DWITH_OGG=OFF -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF
  # libFLAC++'s headers are installed whether or not it is built.
  rm -rf "$prefix/include/FLAC++"
  [[ -f $prefix/lib/libFLAC.a ]] || die "libFLAC installed no libFLAC.a"
  # Without FLAC__NO_DLL the headers declare everything dllimport and a static
  # link fails; flac.pc leaves that to its users.
  local pc=$prefix/lib/pkgconfig/flac.pc
  [[ -f $pc ]] || die "libFLAC installed no flac.pc"
  grep -q '^Cflags:.*-DFLAC__NO_DLL' "$pc" || sed -i 's/^Cflags:.*/& -DFLAC__NO_DLL/' "$pc"
  if grep -q '^Requires.*: *[a-z]' "$pc"; then
    die "flac.pc asks for other libraries: $(grep '^Requires' "$pc")"
  fi
}

# --- libcrypto ---------------------------------------------------------------

build_openssl() {
  fetch_source openssl "$openssl_version"
  unpack
  # libcrypto alone, static, for its SHA-256: the processor's SHA instructions where it has
  # them, as on Linux (Wine's CNG hashes in plain C, at a sixth of the speed). No TLS, no
  # engines or modules, no programs.
  (cd "$work/src" &&
    CC=gcc-posix ./Configure mingw64 "--cross-compile-prefix=$triplet-" \
      no-shared no-module no-tests no-ssl no-tls no-dtls no-engine no-async \
      --prefix="$prefix" --libdir=lib &&
    make -j "$jobs" build_libs &&
    make install_dev)
  [[ -f $prefix/lib/libcrypto.a ]] || die "OpenSSL installed no libcrypto.a"
  # libssl comes with install_dev; nothing links it.
  rm -f "$prefix/lib/libssl.a" "$prefix/lib/pkgconfig/libssl.pc" "$prefix/lib/pkgconfig/openssl.pc"
}

# --- FFmpeg ------------------------------------------------------------------

# What the program and its tests need, and what ships beside tessalind.exe: WAV
# and Apple Lossless both ways, every audio codec a WAV or an MP4/M4A file can
# hold that FFmpeg decodes on its own (so a file that converts on Linux converts
# on Windows), the cover art formats, the md5 and hash muxers that check the
# audio, and lavfi sources and filters that make test signals of any rate, depth
# and channel layout. LGPL only: no --enable-gpl, no --enable-nonfree, no
# external libraries but zlib.
pcm_codecs=pcm_s16le,pcm_s24le,pcm_s32le,pcm_u8,pcm_f32le,pcm_f64le,pcm_s16be,pcm_s24be,pcm_s32be
image_codecs=png,mjpeg,bmp,gif
# Every tag FFmpeg's WAV reader (libavformat/riff.c, the WAVE_FORMAT_EXTENSIBLE
# GUIDs included) and its MP4/QuickTime reader (isom_tags.c, isom.c) maps to an
# audio codec with a native decoder. sonic is left out: its decoder is
# experimental and stays unused without -strict. Where FFmpeg has a float and a
# fixed-point decoder of one codec, the one it picks first is the one here, so
# both systems decode alike.
# - PCM as a WAV's fmt chunk (RIFX, 24 bits in 4 bytes, 16.8 float) or a QuickTime
#   lpcm/twos/sowt/in24/in32/fl32/fl64/raw/ulaw/alaw entry can describe it:
pcm_more_decoders=pcm_s8,pcm_s64le,pcm_s64be,pcm_u16le,pcm_u16be,pcm_u24le,pcm_u24be,pcm_u32le,pcm_u32be,pcm_f16le,pcm_f24le,pcm_f32be,pcm_f64be,pcm_alaw,pcm_mulaw
# - ADPCM: Microsoft, IMA (WAV, QuickTime ima4, Duck DK3/DK4, OKI), Yamaha,
#   G.722, G.726, Creative, Flash, Zork, AmuseGraphics:
adpcm_decoders=adpcm_ms,adpcm_ima_wav,adpcm_ima_qt,adpcm_ima_dk3,adpcm_ima_dk4,adpcm_ima_oki,adpcm_yamaha,adpcm_g722,adpcm_g726,adpcm_ct,adpcm_swf,adpcm_zork,adpcm_agm
# - MPEG, Dolby, DTS and the lossless ones besides ALAC:
mpeg_dolby_decoders=aac,aac_latm,mp1,mp2,mp3,mp3float,ac3,eac3,truehd,dca,flac,als,opus,vorbis
# - speech and the rest of Windows' and QuickTime's old codecs:
speech_decoders=gsm,gsm_ms,g723_1,g729,truespeech,amrnb,amrwb,qcelp,evrc,ilbc,acelp_kelvin,msnsiren,sipr,mace3,mace6,qdm2,qdmc,nellymoser,imc,iac,metasound,on2avc,dvaudio,dfpwm,xan_dpcm
# - Windows Media and Sony's ATRAC, as WAV tags and GUIDs name them:
wma_atrac_decoders=wmav1,wmav2,wmapro,wmalossless,wmavoice,xma1,xma2,atrac3,atrac3p,atrac9
# shellcheck disable=SC2054 # commas separate FFmpeg's component names
ffmpeg_flags=(
  --target-os=mingw32 --arch=x86_64 --enable-cross-compile
  "--cross-prefix=$triplet-" "--cc=$triplet-gcc-posix" "--cxx=$triplet-g++-posix"
  --pkg-config=pkg-config
  --disable-everything --disable-autodetect --disable-doc --disable-debug
  --disable-network --disable-ffplay --enable-ffmpeg --enable-ffprobe
  --enable-static --disable-shared
  # --disable-autodetect also drops the thread backends; Windows' own threads
  # need no extra runtime.
  --enable-w32threads
  --enable-zlib --enable-swresample --enable-swscale
  # w64 and the S/PDIF bursts (AC-3 or DTS in a 16-bit PCM WAV) live in the WAV
  # reader's code and need their own names. The pipe demuxers probe images read
  # from stdin or inside other files. data reads a file's bytes as they are, for
  # the hash of a whole WAV that tells the original came back. flac and aiff read the
  # other lossless sources that become ALAC. concat joins a long file's pieces, coded at
  # once, into one.
  --enable-demuxer=wav,w64,spdif,mov,mp3,aac,image2,image2pipe,gif,mjpeg,data,flac,aiff,concat
  --enable-demuxer=image_png_pipe,image_jpeg_pipe,image_bmp_pipe,image_gif_pipe
  # lavfi is an input device in libavdevice, not a demuxer.
  --enable-indev=lavfi
  --enable-muxer=wav,ipod,mov,mp4,md5,hash,null,image2,framemd5
  # Raw PCM (-f s16le, s24le, s32le): the samples of a restored original WAV,
  # written straight after the chunks kept before them.
  --enable-muxer=pcm_s16le,pcm_s24le,pcm_s32le
  "--enable-decoder=alac,$pcm_codecs,$pcm_more_decoders,$image_codecs"
  "--enable-decoder=$adpcm_decoders,$mpeg_dolby_decoders,$speech_decoders,$wma_atrac_decoders"
  "--enable-encoder=alac,$pcm_codecs,$image_codecs"
  # The WAV reader runs every stream through its codec's parser, the MP4 reader
  # some: the parsers of the codecs above.
  --enable-parser=aac,aac_latm,ac3,mpegaudio,dca,mlp,flac,opus,vorbis,gsm,g723_1,g729,amr,sipr,dvaudio,xma
  --enable-parser=png,mjpeg,gif,bmp
  --enable-protocol=file,pipe
  # aeval moves right-justified samples to the top of their 32-bit containers; atrim cuts a
  # source to the frames its header counts; asettb and asetpts time each ALAC packet by its
  # samples.
  --enable-filter=aresample,anoisesrc,sine,aevalsrc,anullsrc,aformat,anull,null,format,scale,channelmap,pan,volume,atrim,apad,amerge,join,aeval,asettb,asetpts
  --enable-bsf=aac_adtstoasc
)

build_ffmpeg() {
  fetch_source ffmpeg "$ffmpeg_version"
  unpack
  # PKG_CONFIG_LIBDIR keeps the host's .pc files out of configure's probes.
  # configure lists every component and the compiler warns about FFmpeg's own
  # code: both go to a log, shown when a step fails.
  (cd "$work/src" &&
    quietly "$work/build.log" env PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH= \
      ./configure --prefix="$prefix" "${ffmpeg_flags[@]}" \
      --extra-cflags="-I$prefix/include" \
      --extra-ldflags="-static -L$prefix/lib" &&
    check_ffmpeg_configuration &&
    say "ffmpeg: compiling (the log is $work/build.log)" &&
    quietly "$work/build.log" make -j "$jobs" &&
    quietly "$work/build.log" make install-progs)
  check_ffmpeg
  write_ffmpeg_notes
}

quietly() { # log, command...
  local log=$1; shift
  "$@" >>"$log" 2>&1 && return 0
  say "failed: $*"
  tail -n 40 "$log" >&2
  return 1
}

check_ffmpeg_configuration() {
  # configure drops names it does not know, and components that would need
  # the GPL, without failing, so every name asked for must show up in what it
  # generated; and what ships beside tessalind.exe must be LGPL alone.
  local flag kind name names missing=()
  for flag in "${ffmpeg_flags[@]}"; do
    [[ $flag =~ ^--enable-([a-z]+)=(.+)$ ]] || continue
    kind=${BASH_REMATCH[1]}
    IFS=, read -ra names <<<"${BASH_REMATCH[2]}"
    for name in "${names[@]}"; do
      grep -q "^#define CONFIG_${name^^}_${kind^^} 1" config_components.h ||
        missing+=("$kind $name")
    done
  done
  ((${#missing[@]} == 0)) || die "FFmpeg's configure did not enable: ${missing[*]}"
  if ! grep -qx '#define FFMPEG_LICENSE "LGPL version 2.1 or later"' config.h ||
     ! grep -qx '#define CONFIG_GPL 0' config.h || ! grep -qx '#define CONFIG_NONFREE 0' config.h; then
    die "FFmpeg is not configured as LGPL 2.1 or later: $(grep FFMPEG_LICENSE config.h)"
  fi
}

write_ffmpeg_notes() {
  # What the installer and the zip ship beside ffmpeg.exe under licenses\: the
  # licence texts of the very source it was built from, and what a user needs to
  # get that source and build it again.
  local notes=$prefix/share/doc/ffmpeg configuration upstream
  configuration=$(sed -n 's/^FFMPEG_CONFIGURATION=//p' "$work/src/ffbuild/config.mak")
  [[ -n $configuration ]] || die "FFmpeg's configure wrote no FFMPEG_CONFIGURATION"
  upstream=$(<"$work/src/VERSION")
  rm -rf "$notes"
  mkdir -p "$notes"
  cp "$work/src/COPYING.LGPLv2.1" "$work/src/LICENSE.md" "$notes/"
  cat >"$notes/source.txt" <<EOF
ffmpeg.exe and ffprobe.exe are FFmpeg $upstream, built from Debian's source package
ffmpeg, version $ffmpeg_version, with Debian's patches applied. On Debian, with a
deb-src entry for a release that has that version, its source comes with

    apt-get source ffmpeg=$ffmpeg_version

FFmpeg is under the GNU Lesser General Public License version 2.1 or later
(FFmpeg-LGPL-2.1.txt, FFmpeg-LICENSE.txt); this build uses none of its GPL or
non-free parts. It was cross-compiled with Debian's MinGW-w64 GCC
(g++-mingw-w64-x86-64-posix $gcc_version, mingw-w64-x86-64-dev $crt_version) and
linked statically with zlib (Debian's source package zlib, version
$zlib_version; zlib.txt), by this configure line, run in the unpacked source
(ffmpeg.exe -version shows the same options after "configuration:"), then
"make" and "make install-progs":

PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH= ./configure $configuration
EOF
}

run_wine() {
  # fds 3 (our stdout) and 9 (the lock) are closed: the wineserver lingers
  # after the program and would keep a caller's $(...) or the lock waiting.
  WINEPREFIX=$cache/wine WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' \
    "$wine" "$@" </dev/null 3>&- 9>&-
}

check_ffmpeg() {
  local dir=$work/check windows linux
  mkdir -p "$dir"
  # Shipped as they are: Windows' own DLLs only, and no symbols (FFmpeg's make
  # strips the programs it installs and keeps ffmpeg_g.exe for debugging).
  local exe imports
  for exe in ffmpeg.exe ffprobe.exe; do
    imports=$("$triplet-objdump" -p "$prefix/bin/$exe" | sed -n 's/.*DLL Name: //p' | tr '\n' ' ')
    say "$exe imports: $imports"
    if grep -qiE 'lib[a-z0-9_+-]*\.dll' <<<"$imports"; then
      die "$exe needs MinGW DLLs: $imports"
    fi
    "$triplet-nm" "$prefix/bin/$exe" 2>&1 | grep -q 'no symbols' || die "$exe is not stripped"
  done
  # Wine resolves relative names against the Unix working folder, so the
  # files are named relative to $dir.
  say "checking ffmpeg.exe and ffprobe.exe under Wine (the first start sets up $cache/wine)"
  # Wine's background services inherit the output of whichever program
  # starts them and hold it open until they quit; started here, they hold a
  # log file instead of our stderr.
  run_wine wineboot >"$dir/wineboot.log" 2>&1 || true
  (cd "$dir" &&
    run_wine "$prefix/bin/ffmpeg.exe" -nostdin -hide_banner -loglevel error -y -f lavfi \
      -i sine=frequency=440:sample_rate=48000:duration=0.2 -c:a alac sine.m4a &&
    run_wine "$prefix/bin/ffprobe.exe" -hide_banner -loglevel error -of json -show_streams sine.m4a \
      >probe.json &&
    run_wine "$prefix/bin/ffmpeg.exe" -nostdin -hide_banner -loglevel error -i sine.m4a \
      -c:a pcm_s32le -f md5 - >windows.md5)
  if ! grep -q '"codec_name": "alac"' "$dir/probe.json" ||
     ! grep -q '"sample_rate": "48000"' "$dir/probe.json"; then
    die "ffprobe.exe did not describe the ALAC file: $(cat "$dir/probe.json")"
  fi
  windows=$(tr -d '\r' <"$dir/windows.md5")
  if command -v ffmpeg >/dev/null; then
    linux=$(ffmpeg -nostdin -hide_banner -loglevel error -i "$dir/sine.m4a" -c:a pcm_s32le -f md5 - </dev/null)
    [[ $windows == "$linux" && $windows == MD5=* ]] ||
      die "ffmpeg.exe decodes to '$windows' but Linux ffmpeg to '$linux'"
    say "ffmpeg.exe and Linux ffmpeg decode alike: $windows"
  else
    say "warning: no Linux ffmpeg to compare against; ffmpeg.exe decoded to $windows"
  fi
}

# --- GoogleTest and nlohmann-json ---------------------------------------------

build_gtest() {
  # MinGW GoogleTest uses Windows' threads whatever this says; it only keeps
  # the library thread-safe.
  cmake_cross /usr/src/googletest "$work/build" \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
}

install_json() {
  # Header-only, but the cross build must never see /usr/include; the CMake
  # package files find the headers relative to themselves.
  rm -rf "$prefix/include/nlohmann" "$prefix/share/cmake/nlohmann_json"
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  cp -a /usr/include/nlohmann "$prefix/include/"
  cp -a /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
}

# --- main --------------------------------------------------------------------

on_exit() {
  local status=$?
  if ((status != 0)) && [[ -n ${work:-} && -d ${work:-} ]]; then
    [[ -f $work/step.log ]] && tail -n 40 "$work/step.log" >&2
    say "failed; the build files are kept in $work until the next run"
  fi
}

prepare_cache() {
  cache=${TESSALIND_WINDOWS_CACHE:-/var/cache/tessalind-windows}
  if ! mkdir -p "$cache" 2>/dev/null || [[ ! -w $cache ]]; then
    die "cannot write to $cache; set TESSALIND_WINDOWS_CACHE to a folder you own"
  fi
  cache=$(cd "$cache" && pwd)
  exec 9>"$cache/lock"
  if ! flock -n 9; then
    say "waiting for another build using $cache"
    flock 9
  fi
  # Under the lock nothing else is building, so leftovers are from dead runs.
  rm -rf "$cache/work"
  mkdir -p "$cache/work" "$cache/sources"
}

main() {
  work=
  timings=()
  trap on_exit EXIT
  if [[ $(id -u) == 0 ]]; then
    install_host_packages
  fi
  find_wine
  check_host_tools
  prepare_cache

  zlib_version=$(newest_source_version zlib)
  taglib_version=$(newest_source_version taglib)
  flac_version=$(newest_source_version flac)
  openssl_version=$(newest_source_version openssl)
  ffmpeg_version=$(newest_source_version ffmpeg)
  local gtest_version json_version gcc_version crt_version
  gtest_version=$(installed_version googletest)
  json_version=$(installed_version nlohmann-json3-dev)
  gcc_version=$(installed_version g++-mingw-w64-x86-64-posix)
  crt_version=$(installed_version mingw-w64-x86-64-dev)

  # A step's key holds its recipe and the keys of what it links, so a changed
  # recipe rebuilds that step and everything built on it. The prefix's name
  # ends in a digest of all the keys: checkouts whose recipes differ (a branch
  # that adds FFmpeg components, a CI run of the main line) each keep a prefix
  # of their own instead of rebuilding one prefix in turn over the other's.
  local zlib_key="zlib $zlib_version static"
  local taglib_key="taglib $taglib_version static zlib no-tests no-bindings [$zlib_key]"
  local flac_key="flac $flac_version static c-only no-ogg no-ssp no-dll-cflags"
  local openssl_key="openssl $openssl_version static libcrypto-only mingw64"
  local ffmpeg_key="ffmpeg $ffmpeg_version ${ffmpeg_flags[*]} notes [$zlib_key]"
  local gtest_key="googletest $gtest_version static gmock"
  local json_key="nlohmann-json $json_version headers cmake"
  local recipe
  recipe=$(printf '%s\n' "$zlib_key" "$taglib_key" "$flac_key" "$openssl_key" "$ffmpeg_key" \
    "$gtest_key" "$json_key" |
    sha256sum | cut -c1-10)

  prefix=$cache/prefix-zlib$(bare "$zlib_version")-taglib$(bare "$taglib_version")
  prefix+=-flac$(bare "$flac_version")-openssl$(bare "$openssl_version")
  prefix+=-ffmpeg$(bare "$ffmpeg_version")-gtest$(bare "$gtest_version")
  prefix+=-json$(bare "$json_version")-gcc$(bare "$gcc_version")-crt$(bare "$crt_version")
  prefix+=-recipe$recipe
  mkdir -p "$prefix"
  say "prefix: $prefix"

  step zlib "$zlib_key" build_zlib
  step taglib "$taglib_key" build_taglib
  step flac "$flac_key" build_flac
  step openssl "$openssl_key" build_openssl
  step ffmpeg "$ffmpeg_key" build_ffmpeg
  step gtest "$gtest_key" build_gtest
  step nlohmann-json "$json_key" install_json

  say "times: ${timings[*]}"
  printf '%s\n' "$prefix" >&3
}

main "$@"
