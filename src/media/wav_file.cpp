#include "wav_file.h"

#include <algorithm>
#include <string>

namespace tessalind {
namespace {

// The first "fmt " chunk's sample format; none when it is not whole.
std::optional<FmtChunk> read_fmt(const RiffReader& read, const RiffWalk& walk) {
  const RiffChunk* chunk = walk.find("fmt ");
  if (!chunk) return std::nullopt;
  const std::optional<std::string> body = read_chunk_body(read, *chunk, MAX_FMT_BYTES);
  // A body the file's end cuts short of what is read is no format.
  if (!body || body->size() < std::min<uint64_t>(chunk->declared_size, MAX_FMT_BYTES))
    return std::nullopt;
  return parse_fmt(*body);
}

}  // namespace

std::optional<WavFile> read_wav_file(const RiffReader& read, uint64_t size) {
  std::optional<RiffWalk> walk = walk_riff(read, size);
  if (!walk) return std::nullopt;
  WavFile wav;
  wav.walk = std::move(*walk);
  wav.fmt = read_fmt(read, wav.walk);
  const RiffChunk* samples = wav.samples();
  if (wav.fmt && samples && wav.fmt->block_align > 0) {
    const auto frame = static_cast<uint64_t>(wav.fmt->block_align);
    wav.sample_frames = samples->size / frame;
    wav.partial_bytes = samples->size % frame;
  }
  return wav;
}

}  // namespace tessalind
