#include "wav_format.h"

#include <algorithm>
#include <cstring>

#include "byte_order.h"
#include "file_io.h"

namespace tessalind {
namespace {

constexpr uint16_t FORMAT_PCM = 1;
constexpr uint16_t FORMAT_FLOAT = 3;
constexpr uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
// A header of a few chunks is ours to read; thousands of them are garbage.
constexpr int MAX_CHUNKS = 10000;

// Reads all `count` bytes at the offset, or fails.
bool read_all(FileHandle file, uint64_t offset, unsigned char* out, std::size_t count) {
  std::string ignored;
  return read_exactly(file, static_cast<int64_t>(offset), reinterpret_cast<char*>(out), count,
                      &ignored);
}

// The format from the "fmt " chunk's body; channels and widths only, the frames come later.
std::optional<WavSampleFormat> format_of(const unsigned char* fmt, uint32_t size) {
  if (size < 16) return std::nullopt;
  uint16_t tag = le16(fmt);
  WavSampleFormat format;
  format.channels = le16(fmt + 2);
  const int block_align = le16(fmt + 12);
  format.valid_bits = le16(fmt + 14);
  if (tag == FORMAT_EXTENSIBLE) {
    if (size < 40) return std::nullopt;
    // The sub-format GUID begins with the plain format tag.
    tag = le16(fmt + 24);
    if (const int valid = le16(fmt + 18); valid > 0) format.valid_bits = valid;
  }
  if ((tag != FORMAT_PCM && tag != FORMAT_FLOAT) || format.channels == 0 ||
      block_align % format.channels != 0)
    return std::nullopt;
  format.is_float = tag == FORMAT_FLOAT;
  // The frame size tells the container's width where the bits per sample give the valid bits
  // alone (20-bit samples in 3 bytes).
  format.container_bits = block_align / format.channels * 8;
  if (format.container_bits == 0 || format.valid_bits == 0 ||
      format.valid_bits > format.container_bits)
    return std::nullopt;
  return format;
}

// The header and chunks of an open WAV file.
std::optional<WavSampleFormat> read_format(FileHandle file) {
  unsigned char head[12];
  if (!read_all(file, 0, head, sizeof head)) return std::nullopt;
  const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
  if ((!rf64 && std::memcmp(head, "RIFF", 4) != 0) || std::memcmp(head + 8, "WAVE", 4) != 0)
    return std::nullopt;
  int64_t length = 0;
  std::string error;
  if (!file_length(file, &length, &error)) return std::nullopt;
  const uint64_t file_size = static_cast<uint64_t>(length);

  std::optional<WavSampleFormat> format;
  std::optional<uint64_t> rf64_data_size;
  uint64_t at = sizeof head;
  unsigned char chunk[8];
  for (int chunks = 0; chunks < MAX_CHUNKS && read_all(file, at, chunk, sizeof chunk); ++chunks) {
    const uint32_t size = le32(chunk + 4);
    const uint64_t body = at + sizeof chunk;
    if (std::memcmp(chunk, "ds64", 4) == 0 && size >= 24) {
      unsigned char sizes[24];
      if (read_all(file, body, sizes, sizeof sizes)) rf64_data_size = le64(sizes + 8);
    } else if (std::memcmp(chunk, "fmt ", 4) == 0 && !format) {
      unsigned char fmt[40] = {};
      const uint32_t wanted = size < sizeof fmt ? size : sizeof fmt;
      if (!read_all(file, body, fmt, wanted)) return std::nullopt;
      format = format_of(fmt, wanted);
      if (!format) return std::nullopt;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!format) return std::nullopt;
      uint64_t data_size = rf64 && size == 0xFFFFFFFF && rf64_data_size ? *rf64_data_size : size;
      // A recorder that never finished its header leaves the size unset or too large: the
      // samples are what the file holds.
      if (data_size > file_size - body) data_size = file_size - body;
      format->sample_frames =
          static_cast<int64_t>(data_size / (format->channels * (format->container_bits / 8)));
      return format;
    }
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<WavSampleFormat> read_wav_sample_format(const std::string& path) {
  FileHandle file = NO_FILE;
  std::string error;
  if (!open_file(path, false, &file, &error)) return std::nullopt;
  std::optional<WavSampleFormat> format = read_format(file);
  close_file(file);
  return format;
}

std::optional<WavSampleFormat> parse_fmt_chunk(const std::string& body) {
  unsigned char fmt[40] = {};
  const std::size_t size = std::min(body.size(), sizeof fmt);
  std::memcpy(fmt, body.data(), size);
  return format_of(fmt, static_cast<uint32_t>(size));
}

std::string pcm_decoder_for(const WavSampleFormat& format) {
  if (format.is_float) {
    if (format.container_bits == 32) return "pcm_f32le";
    if (format.container_bits == 64) return "pcm_f64le";
    return "";
  }
  switch (format.container_bits) {
    case 8:
      return "pcm_u8";
    case 16:
      return "pcm_s16le";
    case 24:
      return "pcm_s24le";
    case 32:
      return "pcm_s32le";
    case 64:
      return "pcm_s64le";
  }
  return "";
}

}  // namespace tessalind
