// The proof of a written WAV file: its RIFF or RF64 header and chunks.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include "byte_order.h"
#include "output_check.h"

namespace tessalind {
namespace {

// Our files hold a handful of chunks; tens of thousands are garbage, and walking millions, a
// read each, would take seconds.
constexpr int MAX_PIECES = 10000;
// ffmpeg's WAV writer leaves its size placeholders at this when it never finished the file.
constexpr uint32_t UNSET_SIZE = 0xFFFFFFFF;

const char UNFINISHED_WAV[] = "the WAV header was never finished (its sizes are unset)";

/// What the "fmt " chunk says.
struct WavFormat {
  std::string codec;
  int channels = 0;
  int64_t sample_rate = 0;
  int bits = 0;
  int block_align = 0;
  uint64_t channel_mask = 0;
};

std::optional<WavFormat> read_wav_format(const uint8_t* p, size_t size, std::string* error) {
  if (size < 16) {
    *error = "the WAV 'fmt ' chunk is too short";
    return std::nullopt;
  }
  WavFormat format;
  uint16_t tag = le16(p);
  if (tag == 0xFFFE) {
    if (size < 40) {
      *error = "the WAV 'fmt ' chunk is too short for its extensible format";
      return std::nullopt;
    }
    format.channel_mask = le32(p + 20);
    tag = le16(p + 24);  // the sub-format GUID begins with the plain format tag
  }
  if (tag == 1) {
    format.codec = "pcm";
  } else if (tag == 3) {
    format.codec = "float";
  } else {
    char text[64];
    std::snprintf(text, sizeof text, "WAV sample format 0x%04X is not PCM", tag);
    *error = text;
    return std::nullopt;
  }
  format.channels = le16(p + 2);
  format.sample_rate = le32(p + 4);
  format.block_align = le16(p + 12);
  format.bits = le16(p + 14);
  if (format.channels == 0 || format.sample_rate == 0 || format.block_align == 0 ||
      format.bits == 0) {
    *error = "the WAV 'fmt ' chunk gives no channels, rate, depth or frame size";
    return std::nullopt;
  }
  return format;
}

/// The sizes of an RF64 file's "ds64" chunk, which stand in for the 32-bit ones set to -1.
struct Ds64 {
  uint64_t riff_size = 0;
  uint64_t data_size = 0;
};

std::optional<Ds64> read_ds64(const OutputFile& file, std::string* error) {
  uint8_t chunk[8 + 16];
  if (!read_output_bytes(file, 12, sizeof chunk, chunk) || std::memcmp(chunk, "ds64", 4) != 0 ||
      le32(chunk + 4) < 16) {
    *error = "the RF64 file does not begin with a 'ds64' chunk";
    return std::nullopt;
  }
  Ds64 sizes{le64(chunk + 8), le64(chunk + 16)};
  // ffmpeg reserves the chunk as zeros and fills it in when it finishes the file.
  if (sizes.riff_size == 0) {
    *error = UNFINISHED_WAV;
    return std::nullopt;
  }
  return sizes;
}

std::optional<OutputFacts> read_wav(const OutputFile& file, std::string* error) {
  uint8_t head[12];
  if (!read_output_bytes(file, 0, sizeof head, head)) {
    *error = "the WAV header is cut short";
    return std::nullopt;
  }
  const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
  std::optional<Ds64> ds64;
  uint64_t riff_size = le32(head + 4);
  if (rf64) {
    ds64 = read_ds64(file, error);
    if (!ds64) return std::nullopt;
    riff_size = ds64->riff_size;
  } else if (riff_size == UNSET_SIZE) {
    *error = UNFINISHED_WAV;
    return std::nullopt;
  }
  const uint64_t riff_end =
      riff_size > std::numeric_limits<uint64_t>::max() - 8 ? riff_size : riff_size + 8;
  const uint64_t walk_end = std::min(riff_end, file.size);

  std::optional<WavFormat> format;
  std::optional<uint64_t> data_size;
  uint64_t pos = 12;
  for (int chunks = 0; pos <= walk_end && walk_end - pos >= 8; ++chunks) {
    if (chunks == MAX_PIECES) {
      *error = "the WAV file has too many chunks to be ours";
      return std::nullopt;
    }
    uint8_t header[8];
    if (!read_output_bytes(file, pos, sizeof header, header)) {
      *error = "the WAV file could not be read";
      return std::nullopt;
    }
    const std::string id = printable_fourcc(header);
    const uint32_t size32 = le32(header + 4);
    const bool is_data = id == "data";
    uint64_t size = size32;
    if (is_data && size32 == UNSET_SIZE) {
      if (!rf64) {
        *error = UNFINISHED_WAV;
        return std::nullopt;
      }
      size = ds64->data_size;
    }
    const uint64_t body = pos + 8;
    if (size > file.size - body) {
      *error = is_data ? std::string(SAMPLES_PAST_THE_END)
                       : "the WAV file ends inside its '" + id + "' chunk";
      return std::nullopt;
    }
    if (body + size > riff_end) {
      *error = "the WAV '" + id + "' chunk runs past the end of the RIFF chunk";
      return std::nullopt;
    }
    if (is_data && !data_size) {
      data_size = size;
    } else if (id == "fmt " && !format) {
      uint8_t fmt[40] = {};
      const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size, sizeof fmt));
      if (!read_output_bytes(file, body, wanted, fmt)) {
        *error = "the WAV file could not be read";
        return std::nullopt;
      }
      format = read_wav_format(fmt, wanted, error);
      if (!format) return std::nullopt;
    }
    pos = body + size + (size & 1);  // chunks are padded to an even size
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
