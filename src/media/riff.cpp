#include "riff.h"

#include <algorithm>
#include <cstring>

#include "byte_order.h"

namespace tessalind {
namespace {

// The samples chunk's true size, and whether its size was never set: an RF64 file gives it in
// its "ds64" chunk; a RIFF file whose writer never finished its header says 0 or 0xFFFFFFFF,
// and ffmpeg then reads the samples to the end of the file, so every reader of ours does too.
void size_samples(const RiffWalk& walk, RiffChunk& chunk, uint64_t left) {
  const uint32_t written = chunk.written_size;
  if (walk.rf64 && written == UNSET_SIZE && walk.ds64) {
    chunk.declared_size = walk.ds64->data_size;
  } else if (walk.rf64 ? written == UNSET_SIZE : written == 0 || written == UNSET_SIZE) {
    chunk.unset = true;
    chunk.declared_size = left;
  } else {
    chunk.declared_size = written;
  }
}

// The chunk that holds a file's samples.
std::string_view samples_id(ByteOrder order) {
  return order == ByteOrder::Little ? "data" : "SSND";
}

// Reads the chunk header at `at`, and sizes the chunk against the `left` bytes after it.
bool read_chunk(const RiffReader& read, RiffWalk& walk, uint64_t at, RiffChunk* chunk) {
  char header[CHUNK_HEADER_BYTES];
  if (!read(at, sizeof header, header)) return false;
  chunk->id.assign(header, 4);
  chunk->at = at;
  chunk->written_size = u32_in(walk.order, reinterpret_cast<const uint8_t*>(header) + 4);
  const uint64_t left = walk.file_size - chunk->body();
  chunk->samples = chunk->id == samples_id(walk.order) && !walk.samples();
  // Only a RIFF file's writer leaves a size it never set.
  if (chunk->samples && walk.order == ByteOrder::Little) size_samples(walk, *chunk, left);
  else chunk->declared_size = chunk->written_size;
  chunk->size = std::min(chunk->declared_size, left);
  chunk->cut_short = chunk->declared_size > left;
  // The pad byte belongs to its chunk; one the file's end leaves out is no damage.
  chunk->pad = (chunk->size & 1) && !chunk->cut_short && chunk->size < left;
  return true;
}

// Reads the "ds64" chunk's sizes, which come before the samples they size.
bool read_ds64(const RiffReader& read, RiffWalk& walk, const RiffChunk& chunk) {
  if (!walk.rf64 || walk.ds64 || walk.samples() || chunk.id != "ds64") return true;
  std::optional<std::string> body = read_chunk_body(read, chunk, 16);
  if (!body) return false;
  walk.ds64 = parse_ds64(*body);
  return true;
}

}  // namespace

bool is_wave_header(std::string_view bytes) {
  return bytes.size() >= RIFF_HEADER_BYTES &&
         (bytes.substr(0, 4) == "RIFF" || bytes.substr(0, 4) == "RF64") &&
         bytes.substr(8, 4) == "WAVE";
}

bool is_rf64_header(std::string_view bytes) {
  return is_wave_header(bytes) && bytes.substr(0, 4) == "RF64";
}

bool is_iff_header(std::string_view bytes) {
  return bytes.size() >= RIFF_HEADER_BYTES && bytes.substr(0, 4) == "FORM";
}

const RiffChunk* RiffWalk::samples() const { return samples_at ? &chunks[*samples_at] : nullptr; }

const RiffChunk* RiffWalk::find(std::string_view id) const {
  for (const RiffChunk& chunk : chunks)
    if (chunk.id == id) return &chunk;
  return nullptr;
}

std::optional<RiffWalk> walk_riff(const RiffReader& read, uint64_t file_size, ByteOrder order) {
  char header[RIFF_HEADER_BYTES];
  if (file_size < sizeof header || !read(0, sizeof header, header)) return std::nullopt;
  const std::string_view head(header, sizeof header);
  if (order == ByteOrder::Little ? !is_wave_header(head) : !is_iff_header(head))
    return std::nullopt;
  RiffWalk walk;
  walk.order = order;
  walk.form_type = head.substr(8, 4);
  walk.rf64 = is_rf64_header(head);
  walk.riff_size = u32_in(order, reinterpret_cast<const uint8_t*>(header) + 4);
  walk.file_size = file_size;
  uint64_t at = sizeof header;
  while (file_size - at >= CHUNK_HEADER_BYTES) {
    if (walk.chunks.size() == MAX_RIFF_CHUNKS) {
      walk.too_many_chunks = true;
      return walk;
    }
    RiffChunk chunk;
    if (!read_chunk(read, walk, at, &chunk) || !read_ds64(read, walk, chunk)) return std::nullopt;
    at = chunk.end();
    // Kept as an index, so that each chunk asks whether the samples came yet in one step.
    if (chunk.samples) walk.samples_at = walk.chunks.size();
    walk.chunks.push_back(std::move(chunk));
  }
  walk.trailing = file_size - at;
  return walk;
}

RiffReader file_reader(FileHandle file) {
  return [file](uint64_t offset, size_t count, char* out) {
    // Why a read failed does not matter to a walk, which then takes the file as no WAV.
    std::string ignored;
    return read_exactly(file, static_cast<int64_t>(offset), out, count, &ignored);
  };
}

RiffReader bytes_reader(std::string_view bytes) {
  return [bytes](uint64_t offset, size_t count, char* out) {
    if (offset > bytes.size() || count > bytes.size() - offset) return false;
    std::memcpy(out, bytes.data() + offset, count);
    return true;
  };
}

std::optional<RiffWalk> walk_riff_file(FileHandle file, ByteOrder order) {
  int64_t length = 0;
  std::string error;
  if (!file_length(file, &length, &error)) return std::nullopt;
  return walk_riff(file_reader(file), static_cast<uint64_t>(length), order);
}

std::optional<RiffWalk> walk_riff_bytes(std::string_view bytes, ByteOrder order) {
  return walk_riff(bytes_reader(bytes), bytes.size(), order);
}

bool with_file_reader(const std::string& path,
                      const std::function<void(const RiffReader& read, uint64_t size)>& use) {
  FileHandle file = NO_FILE;
  std::string error;
  if (!open_file(path, false, &file, &error)) return false;
  int64_t length = 0;
  const bool measured = file_length(file, &length, &error);
  if (measured) use(file_reader(file), static_cast<uint64_t>(length));
  close_file(file);
  return measured;
}

std::optional<std::string> read_chunk_body(const RiffReader& read, const RiffChunk& chunk,
                                           uint64_t limit) {
  std::string body(static_cast<size_t>(std::min(chunk.size, limit)), '\0');
  if (!body.empty() && !read(chunk.body(), body.size(), body.data())) return std::nullopt;
  return body;
}

std::optional<Ds64Sizes> parse_ds64(std::string_view body) {
  if (body.size() < 16) return std::nullopt;
  return Ds64Sizes{le64(body.data()), le64(body.data() + 8)};
}

}  // namespace tessalind
