/*
 * Keeps everything of a WAV but its whole sample frames, and lays it back around decoded samples.
 * On the way in, wav_pieces() cuts a walked file into consecutive pieces, read_piece_bytes() fills
 * in their bytes, and serialize_store() packs them into one binary text. On the way back,
 * parse_store() checks that text and restored_wav() builds what goes before and after the samples,
 * with header_sizes() deciding whether the stored sizes can stand. The pieces' order is the file's
 * order throughout, and a Samples piece carries a length but no bytes.
 */
#include "chunk_store.h"

#include <cstring>

#include "byte_order.h"
#include "pcm.h"
#include "riff.h"

namespace tessalind {

const char* const STORE_MEAN = "org.tessalind";
const char* const STORE_NAME = "wav-chunks";
const std::string STORE_ATOM = std::string("----:") + STORE_MEAN + ":" + STORE_NAME;

namespace {

// The atom's first bytes, then its layout's version.
constexpr char MAGIC[4] = {'T', 'S', 'W', 'C'};
// parse_store() refuses any other number, so a change to the layout needs a new one here and a
// reader that still takes this one.
constexpr uint8_t VERSION = 1;
constexpr std::size_t SHA256_BYTES = 32;

// The pieces of a walked file: its chunks, the samples' own split into their header, their
// whole frames, a last frame's part and their pad byte.
std::optional<std::vector<WavPiece>> pieces_of(const WavFile& wav) {
  const RiffWalk& walk = wav.walk;
  // Without a full list of chunks, or without samples, the pieces could not add up to the whole
  // file.
  if (walk.too_many_chunks || !walk.samples()) return std::nullopt;
  std::vector<WavPiece> pieces = {{PieceKind::Header, RIFF_HEADER_BYTES, {}}};
  for (const RiffChunk& chunk : walk.chunks) {
    if (chunk.samples) {
      pieces.push_back({PieceKind::DataHeader, CHUNK_HEADER_BYTES, {}});
      // With 4-byte frames and a data chunk of 1003 bytes, this gives 1000 bytes of Samples, then
      // a PartialFrame of 3, then a DataPad when the file has one.
      pieces.push_back({PieceKind::Samples, chunk.size - wav.partial_bytes, {}});
      if (wav.partial_bytes) pieces.push_back({PieceKind::PartialFrame, wav.partial_bytes, {}});
      if (chunk.pad) pieces.push_back({PieceKind::DataPad, 1, {}});
    } else {
      // The header names the chunk before its bytes are read.
      std::string header = chunk.id;
      // The size as the file states it, which may differ from the bytes the walk found there.
      append_le(header, chunk.written_size, 4);
      // Until read_piece_bytes() replaces them, the bytes are this 8-byte header alone, while the
      // length already covers the chunk to its end.
      pieces.push_back({PieceKind::Chunk, chunk.end() - chunk.at, std::move(header)});
    }
  }
  if (walk.trailing) pieces.push_back({PieceKind::Trailing, walk.trailing, {}});
  return pieces;
}

// Reads the atom's fields in order; every read checked against what is left.
struct Cursor {
  std::string_view bytes;
  std::size_t at = 0;
  // Once false it stays false: later takes give empty text and numbers give 0, so a caller may
  // read several fields and test once.
  bool ok = true;

  std::string_view take(uint64_t count) {
    // Subtracting keeps the test right for huge counts, where at + count could wrap; at never
    // passes the end.
    if (!ok || count > bytes.size() - at) {
      ok = false;
      return {};
    }
    std::string_view piece = bytes.substr(at, static_cast<std::size_t>(count));
    at += static_cast<std::size_t>(count);
    return piece;
  }
  uint64_t number(int width) {
    std::string_view piece = take(static_cast<uint64_t>(width));
    uint64_t value = 0;
    // Least significant byte first: 34 12 reads as 0x1234. Testing ok keeps a failed take's empty
    // text from being indexed.
    for (int i = 0; ok && i < width; ++i)
      value |= static_cast<uint64_t>(static_cast<uint8_t>(piece[i])) << (8 * i);
    return value;
  }
};

// Whether the pieces make a WAV file: the header first, the data chunk's header right before
// the one run of samples, a last frame's part only right after them, a pad byte only after
// those, trailing bytes only at the end.
bool well_formed(const std::vector<WavPiece>& pieces) {
  // A store of no piece keeps the samples' hash alone, of a source that is no WAV.
  if (pieces.empty()) return true;
  if (pieces[0].kind != PieceKind::Header || pieces[0].bytes.size() != RIFF_HEADER_BYTES ||
      !is_wave_header(pieces[0].bytes))
    return false;
  int samples = 0;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const WavPiece& piece = pieces[i];
    const PieceKind previous = pieces[i - 1].kind;
    switch (piece.kind) {
      case PieceKind::Header:
        return false;
      case PieceKind::Chunk:
        if (piece.length < CHUNK_HEADER_BYTES) return false;
        break;
      case PieceKind::DataHeader:
        // The next piece must be Samples, and Samples must follow a DataHeader, so the count of
        // one below also limits the file to one data header.
        if (piece.length != CHUNK_HEADER_BYTES || piece.bytes.compare(0, 4, "data") != 0 ||
            i + 1 == pieces.size() || pieces[i + 1].kind != PieceKind::Samples)
          return false;
        break;
      case PieceKind::Samples:
        if (previous != PieceKind::DataHeader) return false;
        ++samples;
        break;
      case PieceKind::PartialFrame:
        if (piece.length == 0 || previous != PieceKind::Samples) return false;
        break;
      case PieceKind::DataPad:
        if (piece.length != 1 ||
            (previous != PieceKind::Samples && previous != PieceKind::PartialFrame))
          return false;
        break;
      case PieceKind::Trailing:
        if (i + 1 != pieces.size()) return false;
        break;
      // A kind read from a file can be any byte value, and those that name no piece end here.
      default:
        return false;
    }
  }
  return samples == 1;
}

// A hash that is no SHA-256 in hex is written as zeros, which no file has.
void append_hash(std::string& out, const std::string& hex) {
  std::optional<std::string> bytes = hex_to_bytes(hex);
  out += bytes && bytes->size() == SHA256_BYTES ? *bytes : std::string(SHA256_BYTES, '\0');
}

std::string chunk_id(const WavPiece& piece) { return piece.bytes.substr(0, 4); }

// A stored chunk's body as its size gives it, cut to the bytes the piece holds.
std::string body_of(const WavPiece& piece) {
  if (piece.bytes.size() < CHUNK_HEADER_BYTES) return "";
  // The size leaves out a pad byte: a chunk stored as 26 bytes with size 17 gives 17 bytes.
  // substr() stops at the end when the size claims more.
  const uint64_t size = le32(piece.bytes.data() + 4);
  return piece.bytes.substr(CHUNK_HEADER_BYTES, static_cast<std::size_t>(size));
}

// Where the samples' own pieces are.
std::size_t index_of(const ChunkStore& store, PieceKind kind) {
  for (std::size_t i = 0; i < store.pieces.size(); ++i)
    if (store.pieces[i].kind == kind) return i;
  // The count of pieces stands for none, so callers compare before they index.
  return store.pieces.size();
}

// Sets the RF64 "ds64" chunk's 64-bit RIFF or data size, when the text holds that chunk.
void set_ds64(std::string& before, int field, uint64_t value) {
  // The chunk is looked for only right after the file header. Field 0, the RIFF size, then lies at
  // byte 20 and field 1, the data size, at byte 28; without the chunk nothing is written.
  const std::size_t at = RIFF_HEADER_BYTES;
  if (before.size() >= at + CHUNK_HEADER_BYTES + 16 && before.compare(at, 4, "ds64") == 0)
    put_le(&before[at + CHUNK_HEADER_BYTES + 8 * field], value, 8);
}

}  // namespace

std::optional<std::vector<WavPiece>> wav_pieces(const WavFile& wav) { return pieces_of(wav); }

uint64_t kept_bytes(const std::vector<WavPiece>& pieces) {
  uint64_t total = 0;
  for (const WavPiece& piece : pieces)
    if (piece.kind != PieceKind::Samples) total += piece.length;
  return total;
}

// Null when there is nothing but samples; of equals, the first. The pointer goes stale when the
// vector changes.
const WavPiece* largest_piece(const std::vector<WavPiece>& pieces) {
  const WavPiece* largest = nullptr;
  for (const WavPiece& piece : pieces)
    if (piece.kind != PieceKind::Samples && (!largest || piece.length > largest->length))
      largest = &piece;
  return largest;
}

bool read_piece_bytes(const RiffReader& read, uint64_t size, std::vector<WavPiece>* pieces,
                      std::string* error) {
  // Checked before any allocation, so the lengths cannot ask for more memory than a store may
  // take.
  if (kept_bytes(*pieces) > MAX_STORE_BYTES) {
    *error = "the chunks take more than 16 MiB";
    return false;
  }
  uint64_t at = 0;
  for (WavPiece& piece : *pieces) {
    // A file now shorter than its walk said has changed since.
    if (at > size || piece.length > size - at) {
      *error = "the file changed while its chunks were read";
      return false;
    }
    if (piece.kind != PieceKind::Samples) {
      piece.bytes.assign(static_cast<std::size_t>(piece.length), '\0');
      if (!read(at, piece.bytes.size(), piece.bytes.data())) {
        *error = "the file's chunks could not be read";
        return false;
      }
    }
    // Samples are passed over but still counted, since each piece's place is the sum of the
    // lengths before it. On failure the pieces may be left partly filled.
    at += piece.length;
  }
  return true;
}

std::string piece_name(const WavPiece& piece) {
  switch (piece.kind) {
    case PieceKind::Header:
      return "header";
    case PieceKind::DataHeader:
    case PieceKind::Samples:
    case PieceKind::PartialFrame:
    case PieceKind::DataPad:
      return "data";
    case PieceKind::Trailing:
      return "trailing bytes";
    case PieceKind::Chunk:
      break;
  }
  return piece.bytes.size() >= 4 ? chunk_id(piece) : "chunk";
}

bool is_named_chunk(const WavPiece& piece) {
  if (piece.kind != PieceKind::Chunk) return false;
  const std::string id = chunk_id(piece);
  return id != "fmt " && id != "ds64";
}

bool is_tag_chunk(const WavPiece& piece) {
  if (piece.kind != PieceKind::Chunk) return false;
  const std::string id = chunk_id(piece);
  // A LIST is known as tags only by the type after its header, so the pieces' bytes must have been
  // read first: with the 8-byte header alone the answer is false.
  return id == "ID3 " || id == "id3 " || (id == "LIST" && piece.bytes.compare(8, 4, "INFO") == 0);
}

bool keeps_sample_hash(const ChunkStore& store) {
  return !store.sample_sha256.empty() && pcm_codec(store.sample_codec) != nullptr;
}

// For a codec name of 9 characters the fields before the first piece take 4 + 1 + 32 + 1 + 9 + 32
// + 4 + 4 = 87 bytes. Each piece then adds its kind, an 8-byte length and its bytes.
std::optional<std::string> serialize_store(const ChunkStore& store) {
  if (store.sample_codec.size() > MAX_STORED_CODEC_NAME || store.pieces.size() > UINT32_MAX)
    return std::nullopt;
  std::string out(MAGIC, sizeof MAGIC);
  out += static_cast<char>(VERSION);
  append_hash(out, store.file_sha256);
  append_le(out, store.sample_codec.size(), 1);
  out += store.sample_codec;
  append_hash(out, store.sample_sha256);
  append_le(out, store.tag_checksum, 4);
  append_le(out, store.pieces.size(), 4);
  for (const WavPiece& piece : store.pieces) {
    out += static_cast<char>(piece.kind);
    append_le(out, piece.length, 8);
    // Only the length says where these bytes end, so every piece must have been filled to its
    // length, or the reader would lose its place.
    if (piece.kind != PieceKind::Samples) out += piece.bytes;
  }
  return out;
}

std::optional<ChunkStore> parse_store(std::string_view bytes) {
  Cursor in{bytes};
  if (in.take(sizeof MAGIC) != std::string_view(MAGIC, sizeof MAGIC) || in.number(1) != VERSION)
    return std::nullopt;
  ChunkStore store;
  // A store of the samples' hash alone has no file's hash: our writer leaves it as zeros.
  const std::string_view file_hash = in.take(SHA256_BYTES);
  if (file_hash.find_first_not_of('\0') != std::string_view::npos)
    store.file_sha256 = bytes_to_hex(file_hash);
  store.sample_codec = std::string(in.take(in.number(1)));
  const std::string_view sample_hash = in.take(SHA256_BYTES);
  // Without a codec our writer leaves the hash as zeros.
  if (!store.sample_codec.empty()) store.sample_sha256 = bytes_to_hex(sample_hash);
  else if (sample_hash.find_first_not_of('\0') != std::string_view::npos) return std::nullopt;
  store.tag_checksum = static_cast<uint32_t>(in.number(4));
  const uint64_t count = in.number(4);
  // Each piece takes at least its kind and length.
  if (!in.ok || count > (bytes.size() - in.at) / 9) return std::nullopt;
  uint64_t kept = 0;
  for (uint64_t i = 0; i < count && in.ok; ++i) {
    WavPiece piece;
    // Taken unchecked: well_formed() turns down unknown kinds once all the pieces are read.
    piece.kind = static_cast<PieceKind>(in.number(1));
    piece.length = in.number(8);
    if (piece.kind != PieceKind::Samples) {
      kept += piece.length;
      if (kept > MAX_STORE_BYTES) return std::nullopt;
      piece.bytes = std::string(in.take(piece.length));
    }
    store.pieces.push_back(std::move(piece));
  }
  // Bytes left over count as damage just as missing ones do.
  if (!in.ok || in.at != bytes.size() || !well_formed(store.pieces)) return std::nullopt;
  return store;
}

std::optional<std::string> stored_fmt_body(const ChunkStore& store) {
  for (const WavPiece& piece : store.pieces) {
    if (piece.kind != PieceKind::Chunk || chunk_id(piece) != "fmt ") continue;
    return body_of(piece);
  }
  return std::nullopt;
}

std::string pcm_fmt_chunk(int channels, uint32_t sample_rate, int bits, bool extensible,
                          uint32_t channel_mask) {
  // For stereo at 44100 Hz and 16 bits this is 4, and the byte rate below 176400. The body takes
  // 16 bytes, or 40 when extensible; both are even, so the chunk needs no pad byte.
  const uint32_t block_align = static_cast<uint32_t>(channels * bits / 8);
  std::string body;
  append_le(body, extensible ? 0xFFFE : 1, 2);
  append_le(body, static_cast<uint64_t>(channels), 2);
  append_le(body, sample_rate, 4);
  append_le(body, uint64_t{sample_rate} * block_align, 4);
  append_le(body, block_align, 2);
  append_le(body, static_cast<uint64_t>(bits), 2);
  if (extensible) {
    // The extension's own size: 2 bytes of valid bits, 4 of channel mask and 16 of subformat.
    append_le(body, 22, 2);
    append_le(body, static_cast<uint64_t>(bits), 2);
    append_le(body, channel_mask, 4);
    // KSDATAFORMAT_SUBTYPE_PCM
    body += std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
  }
  std::string chunk = "fmt ";
  append_le(chunk, body.size(), 4);
  return chunk + body;
}

uint64_t stored_sample_bytes(const ChunkStore& store) {
  const std::size_t at = index_of(store, PieceKind::Samples);
  return at < store.pieces.size() ? store.pieces[at].length : 0;
}

uint64_t stored_partial_bytes(const ChunkStore& store) {
  const std::size_t at = index_of(store, PieceKind::PartialFrame);
  return at < store.pieces.size() ? store.pieces[at].length : 0;
}

// AsWritten when the RIFF and data sizes agree with the pieces. Otherwise Unfinished when nothing
// inside the RIFF follows the samples, so that new sizes are enough, and Damaged when something
// does or a chunk is cut short. The pieces need their bytes read.
HeaderSizes header_sizes(const std::vector<WavPiece>& pieces) {
  if (pieces.empty() || pieces[0].bytes.size() < RIFF_HEADER_BYTES) return HeaderSizes::Damaged;
  const auto* head = reinterpret_cast<const uint8_t*>(pieces[0].bytes.data());
  const bool rf64 = is_rf64_header(pieces[0].bytes);
  uint64_t total = 0;
  std::optional<uint64_t> ds64_riff, ds64_data;
  for (const WavPiece& piece : pieces) {
    total += piece.length;
    if (piece.kind == PieceKind::Chunk && chunk_id(piece) == "ds64") {
      if (const std::optional<Ds64Sizes> sizes = parse_ds64(body_of(piece))) {
        ds64_riff = sizes->riff_size;
        ds64_data = sizes->data_size;
      }
    }
  }
  uint64_t riff = le32(head + 4);
  // An RF64 file without a readable ds64 gets 0, which counts as not set.
  if (rf64 && riff == UNSET_SIZE) riff = ds64_riff.value_or(0);
  // Readers stop at the RIFF chunk's end: what follows it is no part of the WAV.
  const bool riff_set =
      riff != 0 && (rf64 || riff != UNSET_SIZE) && riff <= total && total - riff >= 8;
  // In a file of 1044 bytes, a RIFF size of 1036 ends exactly at its end. A size of 0, or one
  // reaching past the file, is not believed, and the whole file counts as the RIFF.
  const uint64_t riff_end = riff_set ? riff + 8 : total;
  bool sizes_fit = riff_set;
  bool samples_last = true;
  bool past_samples = false;
  uint64_t at = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const WavPiece& piece = pieces[i];
    const auto* bytes = reinterpret_cast<const uint8_t*>(piece.bytes.data());
    if (piece.kind == PieceKind::Chunk) {
      if (piece.bytes.size() < CHUNK_HEADER_BYTES) return HeaderSizes::Damaged;
      const uint64_t size = le32(bytes + 4);
      // The file ended inside this chunk: no size can make it whole.
      if (CHUNK_HEADER_BYTES + size > piece.length) return HeaderSizes::Damaged;
      // A chunk that begins inside the RIFF must also end there; those beginning after it do not
      // matter.
      if (at < riff_end && at + CHUNK_HEADER_BYTES + size > riff_end) sizes_fit = false;
      if (past_samples && at < riff_end) samples_last = false;
    } else if (piece.kind == PieceKind::Trailing) {
      if (past_samples && at < riff_end) samples_last = false;
    } else if (piece.kind == PieceKind::DataHeader) {
      if (piece.bytes.size() < CHUNK_HEADER_BYTES || i + 1 == pieces.size())
        return HeaderSizes::Damaged;
      uint64_t size = le32(bytes + 4);
      if (rf64 && size == UNSET_SIZE) size = ds64_data.value_or(0);
      // The data size covers the last frame's part too, so both pieces are added before comparing.
      uint64_t samples = pieces[i + 1].length;
      if (i + 2 < pieces.size() && pieces[i + 2].kind == PieceKind::PartialFrame)
        samples += pieces[i + 2].length;
      if (size != samples || at + CHUNK_HEADER_BYTES + samples > riff_end) sizes_fit = false;
    } else if (piece.kind == PieceKind::Samples) {
      past_samples = true;
    }
    at += piece.length;
  }
  if (sizes_fit) return HeaderSizes::AsWritten;
  return samples_last ? HeaderSizes::Unfinished : HeaderSizes::Damaged;
}

// Fills the bytes to write before and after the samples. When nothing differs from the original
// they are the stored bytes untouched, wrong-looking ones included; otherwise the pad byte and
// sizes are worked out anew. None when a plain RIFF header cannot hold the new sizes. The store
// must have pieces.
std::optional<RestoredWav> restored_wav(const ChunkStore& store, const RestoreChoices& choices,
                                        uint64_t sample_bytes) {
  RestoredWav wav;
  bool changed = sample_bytes != stored_sample_bytes(store) ||
                 header_sizes(store.pieces) != HeaderSizes::AsWritten;
  bool past_samples = false;
  std::size_t data_header_at = 0;
  // Held back in the loop and put at the front of the second part afterwards, since whether the
  // stored pad still fits is known only once every piece has been seen.
  std::string stored_pad, partial;
  for (const WavPiece& piece : store.pieces) {
    std::string& out = past_samples ? wav.after : wav.before;
    if (piece.kind == PieceKind::Samples) {
      past_samples = true;
    } else if (piece.kind == PieceKind::PartialFrame) {
      // A part of a frame in the original's format means nothing in another.
      if (choices.fmt_chunk) changed = true;
      else partial = piece.bytes;
    } else if (piece.kind == PieceKind::DataPad) {
      stored_pad = piece.bytes;
    } else if (choices.without_tag_chunks && is_tag_chunk(piece)) {
      changed = true;
    } else if (choices.fmt_chunk && piece.kind == PieceKind::Chunk && chunk_id(piece) == "fmt ") {
      out += *choices.fmt_chunk;
      changed = true;
    } else {
      // Noted in the new text, not the old: a dropped tag chunk or a fmt chunk of another length
      // moves the data header.
      if (piece.kind == PieceKind::DataHeader) data_header_at = out.size();
      out += piece.bytes;
    }
  }
  if (!changed) {
    wav.after.insert(0, partial + stored_pad);
    return wav;
  }
  // Something differs from the original, so its sizes are made to fit what is written.
  const uint64_t payload = sample_bytes + partial.size();
  // Chunks start at even offsets, so the pad follows the new payload: 1003 bytes get one NUL, 1000
  // get none, whatever the original had.
  wav.after.insert(0, partial + std::string(payload & 1, '\0'));
  const uint64_t total = wav.before.size() + sample_bytes + wav.after.size();
  const bool rf64 = is_rf64_header(wav.before);
  // Points into wav.before, which must not grow or shrink from here on; the writes below change it
  // in place.
  char* data_size = &wav.before[data_header_at + 4];
  // An RF64 data size that was already left to the ds64 chunk stays there, even when the new
  // payload would fit in 32 bits.
  if (rf64 && (le32(data_size) == UNSET_SIZE || payload >= UNSET_SIZE)) {
    put_le(data_size, UNSET_SIZE, 4);
    set_ds64(wav.before, 1, payload);
  } else if (payload >= UNSET_SIZE) {
    return std::nullopt;
  } else {
    put_le(data_size, payload, 4);
  }
  if (rf64) {
    put_le(&wav.before[4], UNSET_SIZE, 4);
    set_ds64(wav.before, 0, total - 8);
  } else if (total - 8 >= UNSET_SIZE) {
    return std::nullopt;
  } else {
    // The RIFF size leaves out its own id and size field: 44 bytes before 1000 of samples, with
    // nothing after, give 1036.
    put_le(&wav.before[4], total - 8, 4);
  }
  return wav;
}

// Takes lowercase digits only; an odd length or any other character gives none, and empty text
// gives empty bytes. "1f" becomes 1 * 16 + 15 = 31.
std::optional<std::string> hex_to_bytes(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int value = 0;
    for (char c : hex.substr(i, 2)) {
      const char* digits = "0123456789abcdef";
      // strchr() also finds the ending NUL of the digits, so a NUL in the text has to be refused
      // separately.
      const char* found = std::strchr(digits, c);
      if (!found || c == '\0') return std::nullopt;
      value = value * 16 + static_cast<int>(found - digits);
    }
    bytes += static_cast<char>(value);
  }
  return bytes;
}

std::string bytes_to_hex(std::string_view bytes) {
  std::string hex;
  for (char c : bytes) {
    // Unsigned first: where char is signed, a byte such as 0xAB would be negative and index before
    // the digits. Here it gives "ab", which hex_to_bytes() reads back.
    const auto b = static_cast<uint8_t>(c);
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 15];
  }
  return hex;
}

}  // namespace tessalind
