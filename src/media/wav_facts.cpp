// The proof of a written WAV file: its RIFF or RF64 header and chunks.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

#include "byte_order.h"
#include "fmt_chunk.h"
#include "output_check.h"
#include "riff.h"

namespace tessalind {
namespace {

const char UNFINISHED_WAV[] = "the WAV header was never finished (its sizes are unset)";
const char UNREADABLE_WAV[] = "the WAV file could not be read";

/// What the "fmt " chunk says.
struct WavFormat {
  std::string codec;
  int channels = 0;
  int64_t sample_rate = 0;
  int bits = 0;
  int block_align = 0;
  uint64_t channel_mask = 0;
};

std::optional<WavFormat> read_wav_format(std::string_view body, std::string* error) {
  const std::optional<FmtChunk> fmt = parse_fmt(body);
  if (!fmt) {
    *error = body.size() < 16 ? "the WAV 'fmt ' chunk is too short"
                              : "the WAV 'fmt ' chunk is too short for its extensible format";
    return std::nullopt;
  }
  WavFormat format;
  if (fmt->sample_format == WAVE_FORMAT_PCM) {
    format.codec = "pcm";
  } else if (fmt->sample_format == WAVE_FORMAT_IEEE_FLOAT) {
    format.codec = "float";
  } else {
    char text[64];
    std::snprintf(text, sizeof text, "WAV sample format 0x%04X is not PCM", fmt->sample_format);
    *error = text;
    return std::nullopt;
  }
  format.channel_mask = fmt->channel_mask;
  format.channels = fmt->channels;
  format.sample_rate = fmt->sample_rate;
  format.block_align = fmt->block_align;
  format.bits = fmt->bits_per_sample;
  if (format.channels == 0 || format.sample_rate == 0 || format.block_align == 0 ||
      format.bits == 0) {
    *error = "the WAV 'fmt ' chunk gives no channels, rate, depth or frame size";
    return std::nullopt;
  }
  return format;
}

// The RIFF chunk's size: an RF64 file's is in the "ds64" chunk it must begin with, which ffmpeg
// reserves as zeros and fills in when it finishes the file.
std::optional<uint64_t> riff_size_of(const RiffWalk& walk, std::string* error) {
  if (!walk.rf64) {
    if (walk.riff_size != UNSET_SIZE) return walk.riff_size;
    *error = UNFINISHED_WAV;
    return std::nullopt;
  }
  if (walk.chunks.empty() || walk.chunks[0].id != "ds64" || walk.chunks[0].size < 16) {
    *error = "the RF64 file does not begin with a 'ds64' chunk";
    return std::nullopt;
  }
  if (walk.ds64->riff_size == 0) {
    *error = UNFINISHED_WAV;
    return std::nullopt;
  }
  return walk.ds64->riff_size;
}

// Whether the chunk lies whole in the file and in the RIFF chunk; false, with *error set, when
// it does not.
bool chunk_fits(const RiffChunk& chunk, uint64_t riff_end, std::string* error) {
  const std::string id = printable_fourcc(reinterpret_cast<const uint8_t*>(chunk.id.data()));
  // A RIFF file's samples whose size was never set take the rest of the file to every reader;
  // a file of ours holding them was never finished. An empty one at the end is whole.
  if (chunk.unset && (chunk.written_size == UNSET_SIZE || chunk.size > 0)) {
    *error = UNFINISHED_WAV;
    return false;
  }
  if (chunk.cut_short) {
    *error = chunk.id == "data" ? std::string(SAMPLES_PAST_THE_END)
                                : "the WAV file ends inside its '" + id + "' chunk";
    return false;
  }
  if (chunk.body() + chunk.declared_size > riff_end) {
    *error = "the WAV '" + id + "' chunk runs past the end of the RIFF chunk";
    return false;
  }
  return true;
}

std::optional<OutputFacts> read_wav(const OutputFile& file, std::string* error) {
  const RiffReader read = [&file](uint64_t offset, size_t count, char* out) {
    return read_output_bytes(file, offset, count, reinterpret_cast<uint8_t*>(out));
  };
  const std::optional<RiffWalk> walk = walk_riff(read, file.size);
  if (!walk) {
    *error = file.size < RIFF_HEADER_BYTES ? "the WAV header is cut short" : UNREADABLE_WAV;
    return std::nullopt;
  }
  const std::optional<uint64_t> riff_size = riff_size_of(*walk, error);
  if (!riff_size) return std::nullopt;
  const uint64_t riff_end = *riff_size > UINT64_MAX - 8 ? *riff_size : *riff_size + 8;
  const uint64_t walk_end = std::min(riff_end, file.size);

  std::optional<WavFormat> format;
  std::optional<uint64_t> data_size;
  uint64_t next = RIFF_HEADER_BYTES;
  // What follows the RIFF chunk is no part of the WAV.
  for (const RiffChunk& chunk : walk->chunks) {
    if (chunk.at > walk_end || walk_end - chunk.at < CHUNK_HEADER_BYTES) break;
    if (!chunk_fits(chunk, riff_end, error)) return std::nullopt;
    if (chunk.samples) {
      data_size = chunk.size;
    } else if (chunk.id == "fmt " && !format) {
      const std::optional<std::string> body = read_chunk_body(read, chunk, MAX_FMT_BYTES);
      if (!body) {
        *error = UNREADABLE_WAV;
        return std::nullopt;
      }
      format = read_wav_format(*body, error);
      if (!format) return std::nullopt;
    }
    next = chunk.end();
  }
  if (walk->too_many_chunks && next <= walk_end && walk_end - next >= CHUNK_HEADER_BYTES) {
    *error = "the WAV file has too many chunks to be ours";
    return std::nullopt;
  }
  if (riff_end > file.size) {
    *error = "the RIFF size runs past the end of the file";
    return std::nullopt;
  }
  if (!format || !data_size) {
    *error = format ? "the WAV file has no 'data' chunk" : "the WAV file has no 'fmt ' chunk";
    return std::nullopt;
  }
  if (*data_size % format->block_align != 0) {
    *error = "the WAV 'data' chunk ends inside a sample frame";
    return std::nullopt;
  }
  OutputFacts facts;
  facts.audio_streams = 1;
  facts.codec = format->codec;
  facts.channels = format->channels;
  facts.sample_rate = format->sample_rate;
  facts.bits = format->bits;
  facts.sample_frames = static_cast<int64_t>(*data_size / format->block_align);
  facts.channel_mask = format->channel_mask;
  return facts;
}

}  // namespace

bool read_wav_facts(const OutputFile& file, OutputFacts* facts, std::string* error) {
  std::optional<OutputFacts> read = read_wav(file, error);
  if (read) *facts = *read;
  return read.has_value();
}

}  // namespace tessalind
