// Arbitrary bytes as the ID3 chunk of a WAV file, or as a whole WAV file when they begin
// like one, through the tag step into a copy of a real ALAC file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ffmpeg.h"
#include "subprocess.h"
#include "tag_editor.h"
#include "tag_transfer.h"

namespace fs = std::filesystem;

namespace {

using namespace tessalind;

std::string little_endian(uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// 8 kHz mono 16-bit, eight samples of silence: the smallest file every reader takes as WAV.
const std::string SMALL_WAV =
    std::string("RIFF") + little_endian(36 + 16) + "WAVE" + "fmt " + little_endian(16) +
    std::string("\x01\x00\x01\x00", 4) + little_endian(8000) + little_endian(16000) +
    std::string("\x02\x00\x10\x00", 4) + "data" + little_endian(16) + std::string(16, '\0');

std::string wav_with_id3_chunk(const std::string& payload) {
  std::string wav =
      SMALL_WAV + "id3 " + little_endian(static_cast<uint32_t>(payload.size())) + payload;
  if (payload.size() % 2) wav += '\0';  // chunks start on even offsets
  wav.replace(4, 4, little_endian(static_cast<uint32_t>(wav.size() - 8)));
  return wav;
}

bool begins_like_wav(const std::string& bytes) {
  return bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WAVE") == 0;
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) std::abort();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Workspace {
  fs::path dir;
  fs::path seed_m4a;
  fs::path wav;
  fs::path m4a;
};
Workspace work;

void remove_workspace() {
  std::error_code ec;
  fs::remove_all(work.dir, ec);
}

// Each fuzzing process, also under -jobs or -fork, gets a folder of its own.
void make_workspace() {
  std::string pattern = (fs::temp_directory_path() / "tessalind-fuzz-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  work.dir = pattern;
  work.seed_m4a = work.dir / "seed.m4a";
  work.wav = work.dir / "in.wav";
  work.m4a = work.dir / "out.m4a";
  std::atexit(remove_workspace);
}

// A real ALAC file as our WAV-to-ALAC run leaves it, from this machine's ffmpeg.
void make_seed_m4a() {
  ChildResult run;
  std::string error;
  const bool started =
      run_child({{FFMPEG, "-v", "error", "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t",
                  "0.05", "-c:a", "alac", "-movflags", "+faststart", work.seed_m4a.string(), "-y"},
                 Capture::Discard,
                 Capture::Lossy,
                 {}},
                &run, &error);
  if (!started || run.exit_status != 0) {
    std::fprintf(stderr, "ffmpeg could not make the seed M4A file: %s%s\n", error.c_str(),
                 run.err.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  make_workspace();
  make_seed_m4a();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string wav = begins_like_wav(bytes) ? bytes : wav_with_id3_chunk(bytes);
  write_file(work.wav, wav);
  // A file the tag reader refuses is an expected outcome; a crash or a sanitizer report is a
  // finding.
  std::string error;
  Id3Frames frames;
  (void)read_wav_id3_frames(work.wav.string(), &frames, &error);
  fs::copy_file(work.seed_m4a, work.m4a, fs::copy_options::overwrite_existing);
  TagCopy copy;
  const bool copied = copy_metadata_to_m4a(work.wav.string(), Container::Riff, work.m4a.string(),
                                           nullptr, nullptr, &copy, &error) &&
                      copy.copied;
  // The source is only ever read, and whatever was written must open again.
  if (read_file(work.wav) != wav) std::abort();
  M4aHandle reopened;
  if (copied && !open_m4a(work.m4a.string(), &reopened, &error)) {
    std::fprintf(stderr, "the written M4A file does not open again: %s\n", error.c_str());
    std::abort();
  }
  return 0;
}
