#include "wav_format.h"

#include <algorithm>
#include <string_view>

#include "file_io.h"
#include "fmt_chunk.h"
#include "riff.h"

namespace tessalind {
namespace {

// The format a "fmt " chunk's body declares; channels and widths only, the frames come later.
std::optional<WavSampleFormat> sample_format_of(std::string_view body) {
  const std::optional<FmtChunk> fmt = parse_fmt(body);
  if (!fmt ||
      (fmt->sample_format != WAVE_FORMAT_PCM && fmt->sample_format != WAVE_FORMAT_IEEE_FLOAT))
    return std::nullopt;
  WavSampleFormat format;
  format.is_float = fmt->sample_format == WAVE_FORMAT_IEEE_FLOAT;
  format.channels = fmt->channels;
  format.container_bits = fmt->container_bits;
  // An extensible format that leaves its valid bits at 0 means all of them.
  format.valid_bits = fmt->valid_bits > 0 ? fmt->valid_bits : fmt->bits_per_sample;
  if (format.container_bits == 0 || format.valid_bits == 0 ||
      format.valid_bits > format.container_bits)
    return std::nullopt;
  return format;
}

// The format of the first "fmt " chunk, and the frames of the samples after it.
std::optional<WavSampleFormat> read_format(FileHandle file) {
  const std::optional<RiffWalk> walk = walk_riff_file(file);
  if (!walk) return std::nullopt;
  std::optional<WavSampleFormat> format;
  for (const RiffChunk& chunk : walk->chunks) {
    if (chunk.id == "fmt " && !format) {
      const std::optional<std::string> body =
          read_chunk_body(file_reader(file), chunk, MAX_FMT_BYTES);
      // A body the file's end cuts short of what is read is no format.
      if (!body || body->size() < std::min<uint64_t>(chunk.declared_size, MAX_FMT_BYTES))
        return std::nullopt;
      format = sample_format_of(*body);
      if (!format) return std::nullopt;
    } else if (chunk.samples) {
      if (!format) return std::nullopt;
      format->sample_frames =
          static_cast<int64_t>(chunk.size / (format->channels * (format->container_bits / 8)));
      format->samples_at = chunk.body();
      format->samples_bytes = chunk.size;
      return format;
    }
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
  return sample_format_of(std::string_view(body).substr(0, MAX_FMT_BYTES));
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
