// What a WAV file holds besides its samples (its header, every chunk but the samples, their
// pad bytes and sizes as written), kept in its ALAC copy so that the way back can write the
// very file again around the decoded samples.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "riff.h"
#include "wav_file.h"

namespace tessalind {

/// What one piece of a WAV file is.
enum class PieceKind : uint8_t {
  Header = 1,        ///< "RIFF" or "RF64", the size, "WAVE"
  Chunk = 2,         ///< a chunk other than the samples' own: header, body and pad byte
  DataHeader = 3,    ///< the "data" chunk's id and size
  Samples = 4,       ///< the "data" chunk's payload, which the ALAC file holds as audio
  DataPad = 5,       ///< the pad byte after a payload of odd length
  Trailing = 6,      ///< bytes after the last chunk that make no chunk header
  PartialFrame = 7,  ///< the payload's last bytes after the samples, a frame the file holds part of
};

/// One piece of a WAV file; a file is its pieces one after another.
struct WavPiece {
  PieceKind kind = PieceKind::Chunk;
  uint64_t length = 0;  ///< the bytes it takes in the file
  std::string bytes;    ///< its bytes as written; empty for Samples, and until they are read
};

/// A WAV file's pieces and the proofs that tell whether it came back whole; of a source that is
/// no WAV (a FLAC, an AIFF), no piece and no file's hash, only the hash of its samples.
struct ChunkStore {
  std::string file_sha256;    ///< of the whole source file, 64 hex digits; empty for none
  std::string sample_codec;   ///< the PCM its samples were hashed as ("pcm_s24le"); empty for none
  std::string sample_sha256;  ///< that hash, 64 hex digits; empty for none
  uint32_t tag_checksum = 0;  ///< of the M4A's tag atoms as the tag step wrote them
  std::vector<WavPiece> pieces;
};

/// The freeform atom the store is kept in: mean "org.tessalind", name "wav-chunks", as TagLib
/// names it ("----:mean:name"), and its two parts.
extern const char* const STORE_MEAN;
extern const char* const STORE_NAME;
extern const std::string STORE_ATOM;

/// The most bytes of pieces other than the samples a store keeps: 16 MiB.
constexpr uint64_t MAX_STORE_BYTES = uint64_t{16} << 20;

/// The pieces of a RIFF or RF64 WAV file, from its chunk headers alone (their bytes unread);
/// none when it has no "data" chunk or too many chunks to be walked to its end.
std::optional<std::vector<WavPiece>> wav_pieces(const WavFile& wav);

/// The bytes of every piece but the samples.
uint64_t kept_bytes(const std::vector<WavPiece>& pieces);

/// The largest piece but the samples; null when there is none.
const WavPiece* largest_piece(const std::vector<WavPiece>& pieces);

/// Reads the bytes of every piece but the samples from the file of `size` bytes read through
/// `read`; false, with *error set, when it cannot.
bool read_piece_bytes(const RiffReader& read, uint64_t size, std::vector<WavPiece>* pieces,
                      std::string* error);

/// A piece as a line names it: the chunk's id ("bext", "cue "), or what it is ("header").
std::string piece_name(const WavPiece& piece);

/// Whether the line that tells what was kept names the piece: the chunks beyond "fmt ", "ds64"
/// and the samples' own.
bool is_named_chunk(const WavPiece& piece);

/// Whether the chunk holds tags: "LIST" of type "INFO", "ID3 " or "id3 ".
bool is_tag_chunk(const WavPiece& piece);

/// Whether a WAV's header and chunk sizes describe the pieces it holds.
enum class HeaderSizes : uint8_t {
  AsWritten,   ///< they do: the file is whole as it is
  Unfinished,  ///< the samples come last, and the sizes were never set or the file was cut there
  Damaged,     ///< a chunk is cut short, or a size points past the file elsewhere
};

/// What the sizes written in the pieces' headers say of the pieces.
HeaderSizes header_sizes(const std::vector<WavPiece>& pieces);

/// The longest sample codec name a store holds: its length is one byte.
constexpr size_t MAX_STORED_CODEC_NAME = 255;

/// Whether the store keeps a hash of the samples, in a PCM we know the name of.
bool keeps_sample_hash(const ChunkStore& store);

/// The store as the atom's bytes; none when it holds more than the atom can say (a sample codec
/// name past MAX_STORED_CODEC_NAME, more than 2^32 - 1 pieces).
std::optional<std::string> serialize_store(const ChunkStore& store);

/// The store from the atom's bytes; none when they are not one whole, consistent store.
std::optional<ChunkStore> parse_store(std::string_view bytes);

/// The body of the store's first "fmt " chunk; none without one.
std::optional<std::string> stored_fmt_body(const ChunkStore& store);

/// A "fmt " chunk for integer PCM: WAVE_FORMAT_EXTENSIBLE with `channel_mask` when
/// `extensible`, else the plain 16-byte form.
std::string pcm_fmt_chunk(int channels, uint32_t sample_rate, int bits, bool extensible,
                          uint32_t channel_mask);

/// What a restored WAV takes in place of the original's pieces.
struct RestoreChoices {
  std::optional<std::string> fmt_chunk;  ///< a whole "fmt " chunk for samples of another format
  bool without_tag_chunks = false;       ///< the tag chunks are left out, to be written anew
};

/// The bytes a restored WAV holds before and after its samples.
struct RestoredWav {
  std::string before;  ///< header, chunks and the data chunk's header
  std::string after;   ///< the pad byte, the chunks after the samples
};

/// The restored WAV around `sample_bytes` of samples: the stored pieces in their order, with the
/// choices made, and the sizes as stored when nothing changed and they were whole, else made to
/// fit; none when its size cannot be held (a RIFF file past 4 GiB).
std::optional<RestoredWav> restored_wav(const ChunkStore& store, const RestoreChoices& choices,
                                        uint64_t sample_bytes);

/// The stored length of the samples: their whole frames.
uint64_t stored_sample_bytes(const ChunkStore& store);

/// The stored length of the part of a frame after them; 0 for none.
uint64_t stored_partial_bytes(const ChunkStore& store);

/// The bytes written as lower-case hex digits, two a byte; none for an odd count of digits or
/// any other character.
std::optional<std::string> hex_to_bytes(std::string_view hex);

/// Bytes as lower-case hex digits.
std::string bytes_to_hex(std::string_view bytes);

}  // namespace tessalind
