// The one walker of an IFF file's chunks (big-endian "FORM" files: AIFF and AIFF-C). Every reader
// of an AIFF's bytes (its sample count, its text chunks) loops over its result, and it sizes
// chunks by the rules the RIFF walker states, so an odd file means one thing to all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "riff.h"

namespace tessalind {

/// The bytes of an IFF file's header: "FORM", the size, the form type.
constexpr size_t IFF_HEADER_BYTES = 12;
/// The most chunks a walk reads before it gives up on the file as garbage, as for a WAV.
constexpr size_t MAX_IFF_CHUNKS = MAX_RIFF_CHUNKS;

/// One chunk of the file, as the walk found it.
struct IffChunk {
  std::string id;              ///< its four characters as written
  uint64_t at = 0;             ///< where its header begins
  uint32_t declared_size = 0;  ///< its size as written in its header
  uint64_t size = 0;           ///< the bytes of its body the file holds
  bool pad = false;            ///< a pad byte follows its odd-sized body in the file
  bool cut_short = false;      ///< the file ends before the declared size

  /// Where its body begins.
  uint64_t body() const { return at + CHUNK_HEADER_BYTES; }
  /// Where the next chunk begins.
  uint64_t end() const { return body() + size + (pad ? 1 : 0); }
};

/// An IFF file's chunks, walked from their headers.
struct IffWalk {
  std::string form_type;         ///< "AIFF", "AIFC"...
  uint32_t form_size = 0;        ///< the header's size as written
  std::vector<IffChunk> chunks;  ///< in file order
  uint64_t trailing = 0;         ///< bytes after the last chunk, too few for a header
  uint64_t file_size = 0;
  bool too_many_chunks = false;  ///< the walk stopped at MAX_IFF_CHUNKS with file left

  /// The first chunk of that id; null when the file has none.
  const IffChunk* find(std::string_view id) const;
};

/// Walks the chunks of a "FORM" file of `file_size` bytes read through `read`; none when it
/// does not begin with a FORM header or a chunk header cannot be read. The RIFF walker's rules
/// hold: a chunk is padded to an even size, and a pad byte the file's end leaves out is
/// forgiven; a chunk whose size runs past the end holds what is left and is cut short; fewer
/// than 8 bytes after the last chunk are trailing bytes; the walk goes to the file's end, as
/// ffmpeg reads it, whatever the FORM's size says.
std::optional<IffWalk> walk_iff(const RiffReader& read, uint64_t file_size);

/// Walks the chunks of a file's bytes held in memory.
std::optional<IffWalk> walk_iff_bytes(std::string_view bytes);

/// The first `limit` bytes of the chunk's body, or all it holds when fewer; none when they
/// cannot be read.
std::optional<std::string> read_iff_chunk_body(const RiffReader& read, const IffChunk& chunk,
                                               uint64_t limit);

}  // namespace tessalind
