#include "riff_info.h"

#include <cstdint>
#include <utility>

#include "byte_order.h"
#include "file_io.h"

namespace tessalind {
namespace {

// Larger INFO chunks are not tag text anyone typed; they are skipped rather than read whole.
constexpr uint32_t MAX_INFO_SIZE = 16 * 1024 * 1024;

/// The sub-chunks of one INFO list body, read as ffmpeg reads them: each padded to an even
/// size, a sub-chunk of id 0 skipped, one running past the end stopping the list.
void add_entries(std::string_view body, std::vector<InfoEntry>& entries) {
  size_t at = 0;
  while (body.size() - at >= 8) {
    const std::string_view id = body.substr(at, 4);
    const uint32_t size = le32(body.data() + at + 4);
    at += 8;
    if (size > body.size() - at) return;
    if (id != std::string_view("\0\0\0\0", 4)) {
      std::string_view value = body.substr(at, size);
      entries.push_back({std::string(id), std::string(value.substr(0, value.find('\0')))});
    }
    at += size + (size & 1);
    if (at > body.size()) return;
  }
}

// Reads up to `size` bytes at the offset; fewer only at the file's end or on a failed read.
std::string read_piece(FileHandle file, uint64_t offset, size_t size) {
  std::string bytes(size, '\0');
  size_t got = 0;
  std::string error;
  if (!read_at(file, static_cast<int64_t>(offset), bytes.data(), size, &got, &error)) got = 0;
  bytes.resize(got);
  return bytes;
}

std::optional<std::vector<InfoEntry>> read_info_chunks(FileHandle file) {
  const std::string header = read_piece(file, 0, 12);
  if (header.size() < 12 || std::string_view(header).substr(0, 4) != "RIFF" ||
      std::string_view(header).substr(8, 4) != "WAVE")
    return std::nullopt;
  std::vector<InfoEntry> entries;
  uint64_t at = header.size();
  // Every chunk header is read, the data chunk's samples passed over by their size.
  for (std::string chunk; (chunk = read_piece(file, at, 12)).size() >= 8;) {
    const uint32_t size = le32(chunk.data() + 4);
    if (std::string_view(chunk).substr(0, 4) == "LIST" && size >= 4 && size <= MAX_INFO_SIZE &&
        chunk.size() == 12 && std::string_view(chunk).substr(8, 4) == "INFO") {
      add_entries(read_piece(file, at + 12, size - 4), entries);
    }
    at += 8 + static_cast<uint64_t>(size) + (size & 1);
  }
  return entries;
}

}  // namespace

std::optional<std::vector<InfoEntry>> read_riff_info(const std::string& path) {
  FileHandle file = NO_FILE;
  std::string error;
  if (!open_file(path, false, &file, &error)) return std::nullopt;
  std::optional<std::vector<InfoEntry>> entries = read_info_chunks(file);
  close_file(file);
  return entries;
}

std::string info_tag_name(std::string_view id) {
  // ffmpeg's own renaming of INFO ids (libavformat's ff_riff_info_conv).
  static const std::pair<std::string_view, std::string_view> names[] = {
      {"IART", "artist"},    {"ICMT", "comment"},  {"ICOP", "copyright"}, {"ICRD", "date"},
      {"IGNR", "genre"},     {"ILNG", "language"}, {"INAM", "title"},     {"IPRD", "album"},
      {"IPRT", "track"},     {"ITRK", "track"},    {"ISFT", "encoder"},   {"ISMP", "timecode"},
      {"ITCH", "encoded_by"}};
  for (const auto& [info_id, name] : names) {
    if (id == info_id) return std::string(name);
  }
  std::string lower(id);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace tessalind
