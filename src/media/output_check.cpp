/*
 * Opens a file, tells WAV from MP4 by its first 12 bytes rather than its name, and passes it to
 * the matching facts reader. Byte reads go through one bounds-checked function that serves an open
 * handle or a memory buffer alike, so the size must be set before the first read.
 */
#include "output_check.h"

#include <cstring>
#include <string_view>

#include "riff.h"

namespace tessalind {

const char SAMPLES_PAST_THE_END[] = "sample data ends past the end of the file";

namespace {

bool is_mp4_box_type(const uint8_t* p) {
  for (const char* type : {"ftyp", "moov", "mdat", "free", "skip", "wide"}) {
    if (std::memcmp(p, type, 4) == 0) return true;
  }
  return false;
}

bool read_open_file(const OutputFile& file, OutputFacts* facts, std::string* error) {
  if (file.size == 0) {
    *error = "the file is empty";
    return false;
  }
  uint8_t head[12];
  if (!read_output_bytes(file, 0, sizeof head, head)) {
    *error = "the file is too short to be a WAV or MP4 file";
    return false;
  }
  if (is_wave_header(std::string_view(reinterpret_cast<const char*>(head), sizeof head)))
    return read_wav_facts(file, facts, error);
  // An MP4 box starts with a 4-byte size, so its type is at bytes 4 to 7.
  if (is_mp4_box_type(head + 4)) return read_mp4_facts(file, facts, error);
  *error = "not a WAV or MP4 file";
  return false;
}

}  // namespace

bool read_output_bytes(const OutputFile& file, uint64_t offset, size_t count, uint8_t* out) {
  // Subtracting only after the offset test keeps the difference from wrapping: with size 100,
  // offset 98 and count 4, 4 > 2 fails the read.
  if (offset > file.size || count > file.size - offset) return false;
  if (file.bytes != nullptr) {
    if (count > 0) std::memcpy(out, file.bytes + offset, count);  // out may be null then
    return true;
  }
  std::string ignored;
  return read_exactly(file.handle, static_cast<int64_t>(offset), reinterpret_cast<char*>(out),
                      count, &ignored);
}

bool read_output_facts(const std::string& path, OutputFacts* facts, std::string* error) {
  OutputFile file;
  if (!open_file(path, false, &file.handle, error)) return false;
  int64_t length = 0;
  bool read = file_length(file.handle, &length, error);
  if (read) {
    file.size = static_cast<uint64_t>(length);
    // Filled apart from the caller's facts, which stay untouched when the proof fails halfway.
    OutputFacts found;
    read = read_open_file(file, &found, error);
    if (read) *facts = found;
  }
  close_file(file.handle);
  return read;
}

}  // namespace tessalind
