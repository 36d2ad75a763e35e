// The one walker of a chunked file's chunks, in either byte order: a RIFF or RF64 WAVE file's
// (little-endian) and an IFF "FORM" file's, AIFF and AIFF-C (big-endian), as TagLib's RIFF::File
// walks both. Every reader of a WAV's or an AIFF's chunks (the source's facts, the INFO tags, the
// store of the chunks, the proof of a written file) loops over its result, so that an odd file's
// sizes mean one thing to all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_order.h"
#include "file_io.h"

namespace tessalind {

/// Reads all `count` bytes at `offset` into `out`; false when it cannot.
using RiffReader = std::function<bool(uint64_t offset, size_t count, char* out)>;

/// The bytes of a RIFF file's header ("RIFF" or "RF64", the size, "WAVE") and of an IFF file's
/// ("FORM", the size, the form type).
constexpr size_t RIFF_HEADER_BYTES = 12;
/// The bytes of a chunk's header: its id and its 32-bit size.
constexpr size_t CHUNK_HEADER_BYTES = 8;
/// The size a writer leaves in a header it never finished, and RF64's pointer to its "ds64".
constexpr uint32_t UNSET_SIZE = 0xFFFFFFFF;

/// Whether the bytes begin with a RIFF or RF64 WAVE file's header.
bool is_wave_header(std::string_view bytes);

/// Whether the bytes begin with an RF64 WAVE file's header.
bool is_rf64_header(std::string_view bytes);

/// Whether the bytes begin with an IFF file's header: "FORM", a size, a form type.
bool is_iff_header(std::string_view bytes);

/// The most chunks a walk reads before it gives up on the file as garbage. A real WAV holds a
/// handful, a few dozen with an editor's markers; a garbled one could claim millions, a read
/// each. 65,536 takes any file a program wrote while it keeps a walk to some tens of
/// milliseconds and a few MiB.
constexpr size_t MAX_RIFF_CHUNKS = 65536;

/// The 64-bit sizes an RF64 file's "ds64" chunk gives in place of the 32-bit ones.
struct Ds64Sizes {
  uint64_t riff_size = 0;  ///< of the RF64 chunk, as its 32-bit size would give it
  uint64_t data_size = 0;  ///< of the "data" chunk's body
};

/// One chunk of the file, as the walk found it.
struct RiffChunk {
  std::string id;              ///< its four characters as written
  uint64_t at = 0;             ///< where its header begins
  uint32_t written_size = 0;   ///< its size as written in its header
  uint64_t declared_size = 0;  ///< what that size means: the "ds64" size for an RF64 samples
                               ///< chunk, the rest of the file for an unset one
  uint64_t size = 0;           ///< the bytes of its body the file holds
  bool pad = false;            ///< a pad byte follows its odd-sized body in the file
  bool cut_short = false;      ///< the file ends before the declared size
  bool samples = false;        ///< the first "data" chunk (RIFF) or "SSND" chunk (IFF): the samples
  bool unset = false;          ///< a RIFF samples chunk's size was never set (see walk_riff)

  /// Where its body begins.
  uint64_t body() const { return at + CHUNK_HEADER_BYTES; }
  /// Where the next chunk begins.
  uint64_t end() const { return body() + size + (pad ? 1 : 0); }
};

/// A RIFF, RF64 or IFF file's chunks, walked from their headers.
struct RiffWalk {
  ByteOrder order = ByteOrder::Little;  ///< RIFF's, or IFF's
  std::string form_type;                ///< "WAVE", or IFF's "AIFF", "AIFC"...
  bool rf64 = false;
  uint32_t riff_size = 0;         ///< the header's size as written
  std::optional<Ds64Sizes> ds64;  ///< of an RF64 file whose "ds64" chunk gives them
  std::vector<RiffChunk> chunks;  ///< in file order
  uint64_t trailing = 0;          ///< bytes after the last chunk, too few for a header
  uint64_t file_size = 0;
  bool too_many_chunks = false;           ///< the walk stopped at MAX_RIFF_CHUNKS with file left
  std::optional<std::size_t> samples_at;  ///< the samples' place in `chunks`, when there are any

  /// The samples' chunk; null when the file has none.
  const RiffChunk* samples() const;
  /// The first chunk of that id; null when the file has none.
  const RiffChunk* find(std::string_view id) const;
};

/// Walks the chunks of a file of `file_size` bytes read through `read`, its numbers in `order`;
/// none when it does not begin with a RIFF or RF64 WAVE header (little-endian) or a FORM header
/// (big-endian), or a chunk header cannot be read. The rules, once for every reader: a chunk is
/// padded to an even size, and a pad byte the file's end leaves out is forgiven; a chunk whose
/// size runs past the end holds what is left and is cut short; the walk goes to the file's end,
/// as ffmpeg reads it, whatever the header's size says. Fewer than 8 bytes after the last chunk
/// are trailing bytes. The first "data" chunk of a WAV holds the samples: in an RF64 file a size
/// of 0xFFFFFFFF is the "ds64" chunk's (the first one before the samples, of at least 16 bytes),
/// and the rest of the file without one; in a RIFF file a size of 0 or 0xFFFFFFFF was never set,
/// and like one past the end the samples are what the file holds, as ffmpeg reads them. Any
/// later "data" chunk is a chunk like any other. An IFF file's first "SSND" chunk holds its
/// samples, sized as written.
std::optional<RiffWalk> walk_riff(const RiffReader& read, uint64_t file_size,
                                  ByteOrder order = ByteOrder::Little);

/// Walks an open file's chunks, read through file_io.
std::optional<RiffWalk> walk_riff_file(FileHandle file, ByteOrder order = ByteOrder::Little);

/// Walks the chunks of a file's bytes held in memory.
std::optional<RiffWalk> walk_riff_bytes(std::string_view bytes,
                                        ByteOrder order = ByteOrder::Little);

/// A reader of an open file through file_io.
RiffReader file_reader(FileHandle file);

/// A reader of bytes held in memory; the bytes must outlive it.
RiffReader bytes_reader(std::string_view bytes);

/// Opens the file at the path and hands `use` a reader of it and its length; false when it
/// cannot be opened or its length read.
bool with_file_reader(const std::string& path,
                      const std::function<void(const RiffReader& read, uint64_t size)>& use);

/// The first `limit` bytes of the chunk's body, or all it holds when fewer; none when they
/// cannot be read.
std::optional<std::string> read_chunk_body(const RiffReader& read, const RiffChunk& chunk,
                                           uint64_t limit);

/// The sizes in a "ds64" chunk's body; none when it is shorter than their 16 bytes.
std::optional<Ds64Sizes> parse_ds64(std::string_view body);

}  // namespace tessalind
