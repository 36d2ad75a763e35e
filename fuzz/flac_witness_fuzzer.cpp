// Arbitrary bytes as a FLAC file with a STREAMINFO, decoded by libFLAC as the witness of its
// samples: whatever the frames hold, the decode ends in a witness or in the damage it found,
// never a crash, and a witness whole enough to prove an ALAC file holds every frame
// STREAMINFO counts.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "flac_stream.h"
#include "flac_witness.h"
#include "pcm.h"

namespace fs = std::filesystem;

namespace {

using namespace tessalind;

fs::path work_dir;
fs::path flac_path;

void remove_workspace() {
  std::error_code ec;
  fs::remove_all(work_dir, ec);
}

// Each fuzzing process, also under -jobs or -fork, gets a folder of its own.
void make_workspace() {
  std::string pattern = (fs::temp_directory_path() / "tessalind-fuzz-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  work_dir = pattern;
  flac_path = work_dir / "in.flac";
  std::atexit(remove_workspace);
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) std::abort();
}

bool is_sha256(const std::string& hex) {
  return hex.size() == 64 && hex.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A file on disk that can be read always decodes to a witness or its damage.
FlacWitness decode(const FlacStreamInfo& info, const PcmCodec& compared) {
  FlacWitness witness;
  std::string error;
  if (!decode_flac(flac_path.string(), info, compared, &witness, &error)) {
    std::fprintf(stderr, "the decode gave no witness: %s\n", error.c_str());
    std::abort();
  }
  return witness;
}

bool whole(const FlacWitness& witness) { return witness.damage.empty() && witness.change.empty(); }

// What a decode that found damage or a change leaves: no hash to prove anything with.
void check_witness(const FlacWitness& witness, const FlacStreamInfo& info) {
  if (witness.md5_matched && !info.has_md5()) std::abort();
  if (!whole(witness)) {
    if (!witness.sample_sha256.empty() || witness.md5_matched) std::abort();
    return;
  }
  if (!is_sha256(witness.sample_sha256) || witness.md5_matched != info.has_md5()) std::abort();
  if (info.sample_frames != 0 && witness.frames != info.sample_frames) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  make_workspace();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<FlacStreamInfo> info = read_flac_stream_info_bytes(bytes);
  if (!info) return 0;
  write_file(flac_path, bytes);
  const FlacWitness wide = decode(*info, *pcm_codec("pcm_s24le"));
  check_witness(wide, *info);
  // The PCM the samples are compared in changes their hash alone: a file decodes as far, and
  // as whole, whichever it is.
  const FlacWitness narrow = decode(*info, *pcm_codec("pcm_s16le"));
  check_witness(narrow, *info);
  if (narrow.frames != wide.frames || narrow.damage != wide.damage ||
      narrow.change != wide.change || narrow.md5_matched != wide.md5_matched)
    std::abort();
  return 0;
}
