// The store of a WAV's chunks: walking a file into pieces, the atom's bytes and back, every
// spoiled atom refused, and the restored file's sizes.
#include "chunk_store.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using namespace tessalind;

// The pieces of a WAV file's bytes, by the one WAV reader.
std::optional<std::vector<WavPiece>> pieces_of_bytes(const std::string& file) {
  // The reader is handed the file's length along with its bytes, as a caller with a file on disk
  // would do.
  const std::optional<WavFile> wav = read_wav_file(bytes_reader(file), file.size());
  // Gives nothing when either step refuses: the file does not read as a WAV, or it reads but
  // cannot be cut into pieces.
  return wav ? wav_pieces(*wav) : std::nullopt;
}

// Writes the lowest byte first, so le(16000, 4), which is 0x3E80, gives 80 3E 00 00. Bytes above
// the asked width are dropped, so a value must fit it.
std::string le(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

// The reverse of le: it starts at the highest byte and shifts each lower one in. The cast to
// uint8_t keeps a byte of 0x80 or more from being sign-extended over the bytes already gathered.
// The range from `at` to `at + width` must lie within the bytes.
uint64_t read_le(const std::string& bytes, size_t at, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// The size field counts the body alone, while an odd body is followed by a zero byte the field
// leaves out. An id of "zzzz" with the body "odd" says 3 and takes 8 + 3 + 1 = 12 bytes.
std::string chunk(const std::string& id, const std::string& body) {
  return id + le(body.size(), 4) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

// PCM, mono, 8000 Hz, 16-bit: 2 bytes a frame and 16000 a second. The chunk is 24 bytes with its
// header, a length the walk's cases rely on.
const std::string FMT =
    chunk("fmt ", le(1, 2) + le(1, 2) + le(8000, 4) + le(16000, 4) + le(2, 2) + le(16, 2));
// The explicit length of 3 keeps the text's own zero byte, which a string built from the bare
// literal would stop at. The INAM chunk then needs a pad byte of its own inside the list.
const std::string INFO = chunk("LIST", "INFO" + chunk("INAM", std::string("Hi\0", 3)));
// A bare ID3v2.3 header of 10 bytes with no frames, 18 with the chunk's header. Its length is
// even, so it never changes the parity of what follows the samples.
const std::string ID3 = chunk("id3 ", "ID3\x03" + std::string(6, '\0'));

// A store of a small WAV: fmt, an odd unknown chunk, INFO, the samples, an ID3 chunk.
ChunkStore small_store(uint64_t samples = 10) {
  // Tests below reach into the pieces by index: 0 header, 1 fmt, 2 the unknown chunk, 3 INFO, 4
  // data header, 5 samples, then, for an odd count, 6 the pad byte and 7 ID3. A new piece here
  // moves those indexes.
  ChunkStore store;
  // Both hashes are 64 hex digits, the length of a SHA-256; any other would be stored as none and
  // not read back equal.
  store.file_sha256 = std::string(64, 'a');
  store.sample_codec = "pcm_s16le";
  store.sample_sha256 = std::string(64, 'b');
  store.tag_checksum = 0x12345678;
  const std::string odd = chunk("zzzz", "odd");
  // What the RIFF size counts: all after the first 8 bytes, so "WAVE" gives the leading 4 and the
  // 8 is the data chunk's header. With 10 samples bytes it is 100, with 11 it is 102, pad byte
  // included.
  const uint64_t body =
      4 + FMT.size() + odd.size() + INFO.size() + 8 + samples + (samples & 1) + ID3.size();
  store.pieces = {
      {PieceKind::Header, 12, "RIFF" + le(body, 4) + "WAVE"},
      {PieceKind::Chunk, FMT.size(), FMT},
      {PieceKind::Chunk, odd.size(), odd},
      {PieceKind::Chunk, INFO.size(), INFO},
      {PieceKind::DataHeader, 8, "data" + le(samples, 4)},
      {PieceKind::Samples, samples, ""},
  };
  // The pad byte is a piece of its own, present just for an odd payload, so that a restore with
  // another payload can leave it out or add it.
  if (samples & 1) store.pieces.push_back({PieceKind::DataPad, 1, std::string(1, '\0')});
  store.pieces.push_back({PieceKind::Chunk, ID3.size(), ID3});
  return store;
}

// The piece counts are compared before the loop, which indexes both lists by the length of the
// first.
bool same(const ChunkStore& a, const ChunkStore& b) {
  if (a.file_sha256 != b.file_sha256 || a.sample_codec != b.sample_codec ||
      a.sample_sha256 != b.sample_sha256 || a.tag_checksum != b.tag_checksum ||
      a.pieces.size() != b.pieces.size())
    return false;
  for (size_t i = 0; i < a.pieces.size(); ++i) {
    if (a.pieces[i].kind != b.pieces[i].kind || a.pieces[i].length != b.pieces[i].length ||
        a.pieces[i].bytes != b.pieces[i].bytes)
      return false;
  }
  return true;
}

TEST(ChunkStoreAtom, ReadsBackWhatWasWritten) {
  // An even and an odd payload, so the atom is read back both without and with a pad piece.
  for (uint64_t samples : {10, 11}) {
    const ChunkStore store = small_store(samples);
    const std::optional<ChunkStore> read = parse_store(serialize_store(store).value());
    ASSERT_TRUE(read) << samples;
    EXPECT_TRUE(same(*read, store)) << samples;
  }
}

// The codec's name has one byte for its length: a longer one is refused, never cut short.
TEST(ChunkStoreAtom, HoldsACodecNameOnlyAsLongAsItsLengthCanSay) {
  ChunkStore store = small_store(11);
  store.sample_codec = std::string(MAX_STORED_CODEC_NAME, 'c');
  const std::optional<std::string> longest = serialize_store(store);
  ASSERT_TRUE(longest);
  const std::optional<ChunkStore> read = parse_store(*longest);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->sample_codec, store.sample_codec);
  store.sample_codec += 'c';
  EXPECT_FALSE(serialize_store(store));
}

TEST(ChunkStoreAtom, RefusesEveryCutAndEverySpoiledStructure) {
  const std::string whole = serialize_store(small_store(11)).value();
  // Each proper prefix is tried, from no bytes at all to one byte short of the whole.
  for (size_t length = 0; length < whole.size(); ++length)
    EXPECT_FALSE(parse_store(whole.substr(0, length))) << "cut at " << length;
  EXPECT_FALSE(parse_store(whole + "x")) << "a byte too many";

  // Spoils a fresh store and serializes it. The value() call needs serialize_store to accept the
  // spoiled store, so that the refusal tested is the parser's. The 11 bytes of samples are needed
  // for a pad piece to exist at index 6.
  auto spoiled = [](void (*spoil)(ChunkStore&)) {
    ChunkStore store = small_store(11);
    spoil(store);
    return serialize_store(store).value();
  };
  const std::pair<const char*, std::string> cases[] = {
      {"another magic", "XSWC" + whole.substr(4)},
      {"another version", whole.substr(0, 4) + '\x02' + whole.substr(5)},
      {"no samples", spoiled([](ChunkStore& s) { s.pieces.erase(s.pieces.begin() + 5); })},
      {"two runs of samples", spoiled([](ChunkStore& s) {
         s.pieces.push_back({PieceKind::Samples, 4, ""});
       })},
      {"samples without their header",
       spoiled([](ChunkStore& s) { s.pieces.erase(s.pieces.begin() + 4); })},
      {"a pad byte away from the samples",
       spoiled([](ChunkStore& s) { std::swap(s.pieces[6], s.pieces[7]); })},
      {"no RIFF header",
       spoiled([](ChunkStore& s) { s.pieces[0].bytes = "RIFX" + s.pieces[0].bytes.substr(4); })},
      {"a chunk shorter than its header", spoiled([](ChunkStore& s) {
         // The length agrees with the bytes given, so what is wrong is just that 3 bytes cannot
         // hold a chunk's 8-byte header.
         s.pieces[2] = {PieceKind::Chunk, 3, "zzz"};
       })},
      {"an unknown kind",
       spoiled([](ChunkStore& s) { s.pieces[2].kind = static_cast<PieceKind>(9); })},
      {"trailing bytes before the end",
       spoiled([](ChunkStore& s) { s.pieces[2].kind = PieceKind::Trailing; })},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(parse_store(bytes)) << name;
}

TEST(ChunkStoreRestore, NothingChangedGivesThePiecesAsStored) {
  const ChunkStore store = small_store(11);
  const std::optional<RestoredWav> wav = restored_wav(store, {}, 11);
  ASSERT_TRUE(wav);
  std::string expected_before, expected_after;
  bool after = false;
  // The samples piece carries no bytes and marks the split: pieces ahead of it make up `before`,
  // those behind it `after`, starting here with the pad byte.
  for (const WavPiece& piece : store.pieces) {
    if (piece.kind == PieceKind::Samples) after = true;
    else (after ? expected_after : expected_before) += piece.bytes;
  }
  EXPECT_EQ(wav->before, expected_before);
  EXPECT_EQ(wav->after, expected_after);
}

TEST(ChunkStoreRestore, SizesFitWhatIsWritten) {
  struct Case {
    const char* name;
    RestoreChoices choices;
    uint64_t samples;
  };
  // Three bytes a sample in mono, so the 33 bytes in its case below are 11 whole frames.
  const std::string new_fmt = pcm_fmt_chunk(1, 8000, 24, true, 4);
  // The store was made with 11 bytes of samples, so 20 must lose the stored pad byte while 13 and
  // 33 keep one. For 20 the file is 80 + 20 + 18 = 118 bytes and its RIFF size 110.
  const Case cases[] = {
      {"more samples, even", {}, 20},
      {"an odd number", {}, 13},
      {"without the tag chunks", {std::nullopt, true}, 11},
      {"another format", {new_fmt, false}, 33},
  };
  for (const Case& c : cases) {
    const std::optional<RestoredWav> wav = restored_wav(small_store(11), c.choices, c.samples);
    ASSERT_TRUE(wav) << c.name;
    const uint64_t total = wav->before.size() + c.samples + wav->after.size();
    EXPECT_EQ(read_le(wav->before, 4, 4), total - 8) << c.name;
    // The data chunk's header ends `before`, so its size is the last 4 bytes and its id the 4
    // ahead of them.
    EXPECT_EQ(read_le(wav->before, wav->before.size() - 4, 4), c.samples) << c.name;
    EXPECT_EQ(wav->before.substr(wav->before.size() - 8, 4), "data") << c.name;
    // The pad byte after an odd payload, none after an even one.
    const bool padded = c.samples % 2 == 1;
    // The chunks after the samples have even lengths, so an odd total there can come just from the
    // pad byte.
    EXPECT_EQ(wav->after.size() % 2 == 1, padded) << c.name;
    // INFO stands before the samples and ID3 after them, so both sides are searched; finding
    // neither is what counts as the tags being gone.
    const bool tags_left = wav->before.find("LIST") != std::string::npos ||
                           wav->after.find("id3 ") != std::string::npos;
    EXPECT_EQ(tags_left, !c.choices.without_tag_chunks) << c.name;
    if (c.choices.fmt_chunk) {
      // Offset 12 is just past "RIFF", the size and "WAVE": the new format takes the old one's
      // place as the first chunk.
      EXPECT_EQ(wav->before.substr(12, new_fmt.size()), new_fmt);
    }
  }
  // A RIFF header cannot say 4 GiB or more.
  EXPECT_FALSE(restored_wav(small_store(11), {}, uint64_t{1} << 32));
}

TEST(ChunkStoreRestore, Rf64TakesItsSizesInTheDs64Chunk) {
  ChunkStore store = small_store(10);
  // A ds64 body holds the RIFF size and the data size, 8 bytes each, then an 8-byte sample count
  // and a 4-byte table length: 28 in all.
  const std::string ds64 = chunk("ds64", std::string(28, '\0'));
  // In RF64 a 32-bit size of all ones says that the real one is in ds64.
  store.pieces[0].bytes = "RF64" + le(0xFFFFFFFF, 4) + "WAVE";
  store.pieces.insert(store.pieces.begin() + 1, {PieceKind::Chunk, ds64.size(), ds64});
  // The insertion above moved the data header from index 4 to 5.
  store.pieces[5].bytes = "data" + le(0xFFFFFFFF, 4);
  // Past 4 GiB, so the size cannot fit 32 bits, and even, so no pad byte is due.
  const uint64_t samples = (uint64_t{5} << 30) + 2;
  const std::optional<RestoredWav> wav = restored_wav(store, {}, samples);
  ASSERT_TRUE(wav);
  const uint64_t total = wav->before.size() + samples + wav->after.size();
  EXPECT_EQ(read_le(wav->before, 4, 4), 0xFFFFFFFFu);
  // The ds64 chunk starts at offset 12 and its body at 20: the RIFF size there, the data size 8
  // bytes on.
  EXPECT_EQ(read_le(wav->before, 20, 8), total - 8);
  EXPECT_EQ(read_le(wav->before, 28, 8), samples);
  EXPECT_EQ(read_le(wav->before, wav->before.size() - 4, 4), 0xFFFFFFFFu);
}

TEST(ChunkStoreWalk, PiecesOfAFileAsWritten) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::string body;  // after "WAVE"
    std::vector<std::pair<PieceKind, uint64_t>> pieces;
  };
  const Case cases[] = {
      // Mono 16-bit: a frame of 2 bytes, and the byte after one frame a part of the next.
      {"odd samples and trailing bytes",
       FMT + "data" + le(3, 4) + "abc" + '\0' + "xyz",
       {{PieceKind::Header, 12},
        {PieceKind::Chunk, 24},
        {PieceKind::DataHeader, 8},
        {PieceKind::Samples, 2},
        {PieceKind::PartialFrame, 1},
        {PieceKind::DataPad, 1},
        {PieceKind::Trailing, 3}}},
      {"a data size past the end",
       FMT + "data" + le(1000, 4) + "abcd",
       {{PieceKind::Header, 12},
        {PieceKind::Chunk, 24},
        {PieceKind::DataHeader, 8},
        {PieceKind::Samples, 4}}},
      {"a data size of 0 from an unfinished header",
       FMT + "data" + le(0, 4) + "abcde",
       {{PieceKind::Header, 12},
        {PieceKind::Chunk, 24},
        {PieceKind::DataHeader, 8},
        {PieceKind::Samples, 4},
        {PieceKind::PartialFrame, 1}}},
      {"an odd chunk last without its pad byte",
       FMT + "data" + le(2, 4) + "ab" + "zzzz" + le(3, 4) + "odd",
       {{PieceKind::Header, 12},
        {PieceKind::Chunk, 24},
        {PieceKind::DataHeader, 8},
        {PieceKind::Samples, 2},
        {PieceKind::Chunk, 11}}},
      {"a second data chunk kept as a chunk",
       FMT + "data" + le(2, 4) + "ab" + "data" + le(2, 4) + "cd",
       {{PieceKind::Header, 12},
        {PieceKind::Chunk, 24},
        {PieceKind::DataHeader, 8},
        {PieceKind::Samples, 2},
        {PieceKind::Chunk, 10}}},
      {"a chunk cut short after the samples",
       FMT + "data" + le(2, 4) + "ab" + "LIST" + le(100, 4) + "INFO",
       {{PieceKind::Header, 12},
        {PieceKind::Chunk, 24},
        {PieceKind::DataHeader, 8},
        {PieceKind::Samples, 2},
        {PieceKind::Chunk, 12}}},
  };
  for (const Case& c : cases) {
    const std::string file = "RIFF" + le(c.body.size() + 4, 4) + "WAVE" + c.body;
    std::optional<std::vector<WavPiece>> pieces = pieces_of_bytes(file);
    ASSERT_TRUE(pieces) << c.name;
    // Fatal on a mismatch, since the loop indexes both lists.
    ASSERT_EQ(pieces->size(), c.pieces.size()) << c.name;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_EQ((*pieces)[i].kind, c.pieces[i].first) << c.name << " piece " << i;
      EXPECT_EQ((*pieces)[i].length, c.pieces[i].second) << c.name << " piece " << i;
    }
    std::string error;
    ASSERT_TRUE(read_piece_bytes(bytes_reader(file), file.size(), &*pieces, &error)) << error;
    // The pieces must lie end to end: each one's bytes are looked up where the lengths before it
    // add up to. The samples add their length without a comparison, and the sum must reach the
    // file's end, so no byte is lost or counted twice.
    uint64_t at = 0;
    for (const WavPiece& piece : *pieces) {
      if (piece.kind != PieceKind::Samples) {
        EXPECT_EQ(piece.bytes, file.substr(at, piece.length));
      }
      at += piece.length;
    }
    EXPECT_EQ(at, file.size()) << c.name;
  }
  // A WAV with no data chunk has no pieces to give.
  EXPECT_FALSE(pieces_of_bytes("RIFF" + le(4 + FMT.size(), 4) + "WAVE" + FMT));
}

TEST(ChunkStoreWalk, AFileShorterThanItsWalkHasChanged) {
  const std::string body = FMT + "data" + le(4, 4) + "abcd" + INFO;
  const std::string file = "RIFF" + le(body.size() + 4, 4) + "WAVE" + body;
  std::optional<std::vector<WavPiece>> pieces = pieces_of_bytes(file);
  ASSERT_TRUE(pieces);
  std::string error;
  // The first call works on a copy, leaving the walked pieces as they were for the second.
  std::vector<WavPiece> copy = *pieces;
  // The cut at 30 falls inside the fmt chunk, which runs from 12 to 36.
  const std::string shorter = file.substr(0, 30);
  EXPECT_FALSE(read_piece_bytes(bytes_reader(shorter), shorter.size(), &copy, &error));
  EXPECT_EQ(error, "the file changed while its chunks were read");
  // A read that fails, the file as long as ever.
  const RiffReader failing = [](uint64_t, size_t, char*) { return false; };
  // The length passed still covers the pieces, which is what sets this error apart from the one
  // above.
  EXPECT_FALSE(read_piece_bytes(failing, file.size(), &*pieces, &error));
  EXPECT_EQ(error, "the file's chunks could not be read");
}

TEST(ChunkStoreHex, AnyEvenCountOfDigits) {
  EXPECT_EQ(hex_to_bytes(""), "");
  // The length is given because the first byte is zero.
  EXPECT_EQ(hex_to_bytes("00ff7a"), std::string("\x00\xff\x7a", 3));
  EXPECT_EQ(bytes_to_hex(*hex_to_bytes(std::string(64, 'c'))), std::string(64, 'c'));
  // Odd counts, a letter past f, capitals and a 0x prefix are each refused.
  for (const char* bad : {"0", "abc", "0g", "FF", "0x12"}) EXPECT_FALSE(hex_to_bytes(bad)) << bad;
  // The store holds only SHA-256 hashes: any other length is written as none.
  ChunkStore store = small_store();
  // Valid hex, but 2 bytes rather than 32, so it is the length that makes the store drop it; the
  // atom itself must still parse.
  store.file_sha256 = "abcd";
  const std::optional<ChunkStore> read = parse_store(serialize_store(store).value());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->file_sha256, "");
}

}  // namespace
