// The proof of a written WAV file: its RIFF or RF64 header and chunks.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

#include "byte_order.h"
#include "fmt_chunk.h"
#include "output_check.h"
#include "riff.h"
#include "wav_file.h"

namespace tessalind {
namespace {

const char UNFINISHED_WAV[] = "the WAV header was never finished (its sizes are unset)";
const char UNREADABLE_WAV[] = "the WAV file could not be read";

// The codec the proof names for a "fmt " chunk's samples; none, with *error set, when our
// writers write no such WAV or the chunk gives no format.
std::optional<std::string> codec_of(const FmtChunk& fmt, std::string* error) {
  std::string codec;
  if (fmt.sample_format == WAV_FORMAT_PCM) {
    codec = "pcm";
  } else if (fmt.sample_format == WAV_FORMAT_IEEE_FLOAT) {
    codec = "float";
  } else {
    char text[64];
    std::snprintf(text, sizeof text, "WAV sample format 0x%04X is not PCM", fmt.sample_format);
    *error = text;
    return std::nullopt;
  }
  if (fmt.channels == 0 || fmt.sample_rate == 0 || fmt.block_align == 0 ||
      fmt.bits_per_sample == 0) {
    *error = "the WAV 'fmt ' chunk gives no channels, rate, depth or frame size";
    return std::nullopt;
  }
  return codec;
}

// Why the first "fmt " chunk gives no format: it is too short to read.
std::string why_no_fmt(const RiffChunk& chunk) {
  return chunk.size < 16 ? "the WAV 'fmt ' chunk is too short"
                         : "the WAV 'fmt ' chunk is too short for its extensible format";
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
  const std::optional<WavFile> wav = read_wav_file(read, file.size);
  if (!wav) {
    *error = file.size < RIFF_HEADER_BYTES ? "the WAV header is cut short" : UNREADABLE_WAV;
    return std::nullopt;
  }
  const RiffWalk& walk = wav->walk;
  const std::optional<uint64_t> riff_size = riff_size_of(walk, error);
  if (!riff_size) return std::nullopt;
  const uint64_t riff_end = *riff_size > UINT64_MAX - 8 ? *riff_size : *riff_size + 8;
  const uint64_t walk_end = std::min(riff_end, file.size);

  const RiffChunk* fmt = nullptr;
  std::optional<uint64_t> data_size;
  uint64_t next = RIFF_HEADER_BYTES;
  // What follows the RIFF chunk is no part of the WAV.
  for (const RiffChunk& chunk : walk.chunks) {
    if (chunk.at > walk_end || walk_end - chunk.at < CHUNK_HEADER_BYTES) break;
    if (!chunk_fits(chunk, riff_end, error)) return std::nullopt;
    if (chunk.samples) {
      data_size = chunk.size;
    } else if (chunk.id == "fmt " && !fmt) {
      fmt = &chunk;
      if (!wav->fmt) {
        *error = why_no_fmt(chunk);
        return std::nullopt;
      }
      if (!codec_of(*wav->fmt, error)) return std::nullopt;
    }
    next = chunk.end();
  }
  if (walk.too_many_chunks && next <= walk_end && walk_end - next >= CHUNK_HEADER_BYTES) {
    *error = "the WAV file has too many chunks to be ours";
    return std::nullopt;
  }
  if (riff_end > file.size) {
    *error = "the RIFF size runs past the end of the file";
    return std::nullopt;
  }
  if (!fmt || !data_size) {
    *error = fmt ? "the WAV file has no 'data' chunk" : "the WAV file has no 'fmt ' chunk";
    return std::nullopt;
  }
  OutputFacts facts;
  facts.audio_streams = 1;
  facts.codec = *codec_of(*wav->fmt, error);
  facts.channels = wav->fmt->channels;
  facts.sample_rate = wav->fmt->sample_rate;
  facts.bits = wav->fmt->bits_per_sample;
  facts.sample_frames = static_cast<int64_t>(wav->sample_frames);
  facts.channel_mask = wav->fmt->channel_mask;
  facts.partial_bytes = wav->partial_bytes;
  return facts;
}

}  // namespace

bool read_wav_facts(const OutputFile& file, OutputFacts* facts, std::string* error) {
  std::optional<OutputFacts> read = read_wav(file, error);
  if (read) *facts = *read;
  return read.has_value();
}

}  // namespace tessalind
