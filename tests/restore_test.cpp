// The way back gives the original WAV again: hand-made WAVs with the chunks recorders and
// editors write go WAV -> ALAC -> WAV through the program and come back byte for byte, read by
// ffprobe and by a RIFF walk of our own; after a tag or cover edit only the tag chunks change; a
// format ALAC cannot hold keeps its other chunks; a broken or oversized store changes nothing;
// an ffmpeg that cannot write raw PCM gives the plain way back.
#include <gtest/gtest.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>

#include <chrono>
#include <cstdint>
#include <set>

#include "chunk_store.h"
#include "id3_fixture.h"
#include "source_facts.h"
#include "test_support.h"
#include "transcript.h"

namespace {

// ---- RIFF by hand ----

std::string le(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

uint32_t read_le32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// A chunk with its pad byte after a body of odd length.
std::string chunk(const std::string& id, const std::string& body) {
  return id + le(body.size(), 4) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

std::string riff(const std::string& chunks) {
  return "RIFF" + le(chunks.size() + 4, 4) + "WAVE" + chunks;
}

struct RiffChunk {
  std::string id;
  std::string bytes;  // header, body and pad byte as in the file
};

// The top-level chunks of a RIFF/WAVE file, walked by their sizes.
std::vector<RiffChunk> walk(const std::string& file) {
  std::vector<RiffChunk> chunks;
  for (size_t at = 12; at + 8 <= file.size();) {
    const uint32_t size = read_le32(file, at + 4);
    const size_t length = std::min<size_t>(8 + size + (size & 1), file.size() - at);
    chunks.push_back({file.substr(at, 4), file.substr(at, length)});
    at += length;
  }
  return chunks;
}

const RiffChunk* find_chunk(const std::vector<RiffChunk>& chunks, const std::string& id) {
  for (const RiffChunk& c : chunks)
    if (c.id == id) return &c;
  return nullptr;
}

std::string body_of(const RiffChunk& c) { return c.bytes.substr(8, read_le32(c.bytes, 4)); }

// The format and samples of a WAV ffmpeg makes of a tone.
struct Pcm {
  std::string fmt;   // the "fmt " body
  std::string data;  // the samples
};

Pcm tone(const fs::path& folder, const std::string& codec, int rate, int channels, double seconds,
         const std::vector<std::string>& extra = {}) {
  const fs::path made = folder / "tone.wav";
  make_audio(made, rate, codec, channels, seconds, extra);
  const std::vector<RiffChunk> chunks = walk(read_bytes(made));
  fs::remove(made);
  return {body_of(*find_chunk(chunks, "fmt ")), body_of(*find_chunk(chunks, "data"))};
}

// A "bext" body: description, originator, its reference, date, time, time reference, version,
// an empty UMID and loudness, then the coding history.
std::string bext(const std::string& description, const std::string& history) {
  auto field = [](const std::string& text, size_t size) {
    return text + std::string(size - text.size(), '\0');
  };
  return field(description, 256) + field("Field Recorder", 32) + field("REF0001", 32) +
         "2024-05-06" + "07:08:09" + le(123456789, 8) + le(1, 2) + std::string(64 + 10, '\0') +
         std::string(180, '\0') + history;
}

std::string cue_point(uint32_t id, uint32_t sample) {
  return le(id, 4) + le(sample, 4) + "data" + le(0, 4) + le(0, 4) + le(sample, 4);
}

std::string label(uint32_t id, const std::string& text) {
  std::string body = le(id, 4) + text + '\0';
  return chunk("labl", body);
}

// ---- Running the program ----

// Converts the WAV to ALAC, moves the M4A into back/ and converts it to WAV there; the two
// runs' printed text.
struct RoundTrip {
  std::string way_in, way_back;
  fs::path m4a, back;
};

CommandRun convert(const fs::path& path) {
  CommandRun run = run_tessalind({path.string()});
  EXPECT_EQ(run.exit_status, 0) << run.out;
  return run;
}

fs::path into_back(const fs::path& m4a) {
  const fs::path back_folder = m4a.parent_path() / "back";
  fs::create_directories(back_folder);
  const fs::path moved = back_folder / m4a.filename();
  fs::rename(m4a, moved);
  return moved;
}

RoundTrip round_trip(const fs::path& wav, void (*between)(const fs::path&) = nullptr) {
  RoundTrip trip;
  trip.way_in = convert(wav).out;
  fs::path m4a = wav;
  m4a.replace_extension(".m4a");
  trip.m4a = into_back(m4a);
  if (between) between(trip.m4a);
  trip.way_back = convert(trip.m4a).out;
  trip.back = trip.m4a;
  trip.back.replace_extension(".wav");
  return trip;
}

std::string sha256_of(const fs::path& path) {
  CommandRun run = run_command({"sha256sum", path.string()});
  return run.out.substr(0, 64);
}

bool has_line(const std::string& out, const std::string& line) {
  for (const std::string& l : split_lines(out))
    if (l == line) return true;
  return false;
}

bool has_line_starting(const std::string& out, const std::string& start) {
  for (const std::string& l : split_lines(out))
    if (l.rfind(start, 0) == 0) return true;
  return false;
}

// The samples of both files decoded at full depth.
void expect_same_samples(const fs::path& a, const fs::path& b) {
  EXPECT_EQ(audio_md5(a), audio_md5(b)) << a << " " << b;
}

// ---- The fixtures ----

struct Fixture {
  const char* name;
  std::string (*make)(const fs::path& folder);
  std::vector<std::string> chunk_order;  // of the top-level chunks
};

std::string broadcast_wave(const fs::path& folder) {
  Pcm pcm = tone(folder, "pcm_s24le", 48000, 2, 0.2);
  return riff(
      chunk("bext", bext("Take 12, scene 4", "A=PCM,F=48000,W=24,M=stereo,T=Recorder\r\n")) +
      chunk("iXML", "<?xml version=\"1.0\"?><BWFXML><PROJECT>Dawn</PROJECT></BWFXML>") +
      chunk("fmt ", pcm.fmt) + chunk("data", pcm.data));
}

std::string cues_and_loops(const fs::path& folder) {
  Pcm pcm = tone(folder, "pcm_s16le", 44100, 1, 0.2);
  const std::string cue = le(2, 4) + cue_point(1, 100) + cue_point(2, 4000);
  const std::string adtl = "adtl" + label(1, "Verse") + label(2, "Chorus!");
  const std::string smpl = le(0, 4) + le(0, 4) + le(22676, 4) + le(60, 4) + le(0, 4) + le(0, 4) +
                           le(0, 4) + le(1, 4) + le(0, 4) + le(1, 4) + le(0, 4) + le(100, 4) +
                           le(4000, 4) + le(0, 4) + le(0, 4);
  const std::string inst = std::string("\x3C\x00\x7F\x00\x7F\x01\x7F", 7);
  return riff(chunk("fmt ", pcm.fmt) + chunk("cue ", cue) + chunk("LIST", adtl) +
              chunk("smpl", smpl) + chunk("inst", inst) + chunk("data", pcm.data));
}

std::string odd_and_late(const fs::path& folder) {
  // 24-bit mono of an odd number of samples: the data chunk takes a pad byte.
  Pcm pcm = tone(folder, "pcm_s24le", 8000, 1, 0.2, {"-af", "apad=whole_len=1601"});
  const std::string tag = id3_tag(3, {id3_text("TIT2", {"Late Tag"})});
  return riff(chunk("JUNK", std::string(28, '\0')) + chunk("fmt ", pcm.fmt) +
              chunk("data", pcm.data) + chunk("zzzz", "odd") + chunk("id3 ", tag));
}

std::string extensible_24(const fs::path& folder) {
  Pcm pcm = tone(folder, "pcm_s24le", 96000, 6, 0.1);
  return riff(chunk("fmt ", pcm.fmt) + chunk("data", pcm.data) +
              chunk("LIST", "INFO" + chunk("INAM", std::string("Six\0", 4))));
}

std::string padded_24_in_32(const fs::path& folder) {
  // 24 valid bits in 32-bit containers, WAVE_FORMAT_EXTENSIBLE, as some recorders write them.
  Pcm pcm = tone(folder, "pcm_s24le", 48000, 2, 0.1);
  std::string data;
  for (size_t i = 0; i + 3 <= pcm.data.size(); i += 3) data += '\0' + pcm.data.substr(i, 3);
  const std::string fmt =
      le(0xFFFE, 2) + le(2, 2) + le(48000, 4) + le(48000 * 8, 4) + le(8, 2) + le(32, 2) +
      le(22, 2) + le(24, 2) + le(3, 4) +
      std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
  return riff(chunk("fmt ", fmt) + chunk("data", data));
}

const Fixture FIXTURES[] = {
    {"bwf", broadcast_wave, {"bext", "iXML", "fmt ", "data"}},
    {"cues", cues_and_loops, {"fmt ", "cue ", "LIST", "smpl", "inst", "data"}},
    {"odd", odd_and_late, {"JUNK", "fmt ", "data", "zzzz", "id3 "}},
    {"ext24", extensible_24, {"fmt ", "data", "LIST"}},
    {"pad32", padded_24_in_32, {"fmt ", "data"}},
};

std::vector<std::string> ids(const std::vector<RiffChunk>& chunks) {
  std::vector<std::string> out;
  for (const RiffChunk& c : chunks) out.push_back(c.id);
  return out;
}

class Restore : public ::testing::TestWithParam<Fixture> {};

TEST_P(Restore, ComesBackByteForByteWithItsTimes) {
  const Fixture& fixture = GetParam();
  ScratchDir dir;
  const fs::path wav = dir / (std::string(fixture.name) + ".wav");
  write_bytes(wav, fixture.make(dir.path));
  ASSERT_EQ(ids(walk(read_bytes(wav))), fixture.chunk_order);
  // Whole seconds, which every file system holds (Windows keeps 100 ns steps, not 1 ns).
  const fs::file_time_type source_time = std::chrono::floor<std::chrono::seconds>(
      fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  fs::last_write_time(wav, source_time);

  RoundTrip trip = round_trip(wav);
  EXPECT_TRUE(has_line_starting(trip.way_in, "  Kept for the way back: ")) << trip.way_in;
  EXPECT_EQ(fs::last_write_time(trip.m4a), source_time);
  ASSERT_TRUE(fs::exists(trip.back)) << trip.way_back;
  EXPECT_EQ(sha256_of(trip.back), sha256_of(wav));
  EXPECT_TRUE(has_line(trip.way_back, "  ✓ Identical to the original WAV (SHA-256 " +
                                          sha256_of(wav).substr(0, 16) + "…)"))
      << trip.way_back;
  EXPECT_TRUE(has_line_starting(trip.way_back, "  ✓ Verified: every sample matches the source"))
      << trip.way_back;
  EXPECT_EQ(ids(walk(read_bytes(trip.back))), fixture.chunk_order);
  EXPECT_EQ(fs::last_write_time(trip.back), fs::last_write_time(trip.m4a));
  expect_same_samples(trip.back, wav);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Restore, ::testing::ValuesIn(FIXTURES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RestoreRead, BextFieldsReadByFfprobeAndTheKeptLine) {
  ScratchDir dir;
  const fs::path wav = dir / "bwf.wav";
  write_bytes(wav, broadcast_wave(dir.path));
  RoundTrip trip = round_trip(wav);
  EXPECT_TRUE(has_line(trip.way_in, "  Kept for the way back: bext, iXML (2 chunks, " +
                                        std::to_string(walk(read_bytes(wav))[0].bytes.size() +
                                                       walk(read_bytes(wav))[1].bytes.size()) +
                                        " bytes)"))
      << trip.way_in;
  // ffmpeg's names for the bext fields.
  const nlohmann::json tags = probe_report(trip.back)["format"]["tags"];
  EXPECT_EQ(tags.value("comment", ""), "Take 12, scene 4");
  EXPECT_EQ(tags.value("encoded_by", ""), "Field Recorder");
  EXPECT_EQ(tags.value("originator_reference", ""), "REF0001");
  EXPECT_EQ(tags.value("date", ""), "2024-05-06");
  EXPECT_EQ(tags.value("creation_time", ""), "07:08:09");
  EXPECT_EQ(tags.value("time_reference", ""), "123456789");
  EXPECT_EQ(tags.value("coding_history", ""), "A=PCM,F=48000,W=24,M=stereo,T=Recorder\r\n");
}

void edit_title(const fs::path& m4a) {
  TagLib::MP4::File file(m4a.c_str());
  ASSERT_TRUE(file.isValid());
  file.tag()->setTitle("Edited Title");
  ASSERT_TRUE(file.save());
}

TEST(RestoreAfterTagEdit, TagChunksFollowTheEditEveryOtherChunkAsItWas) {
  ScratchDir dir;
  const fs::path wav = dir / "odd.wav";
  write_bytes(wav, odd_and_late(dir.path));
  RoundTrip trip = round_trip(wav, edit_title);
  EXPECT_TRUE(has_line_starting(trip.way_back, "  Note: the tags were edited after the conversion"))
      << trip.way_back;
  EXPECT_FALSE(has_line_starting(trip.way_back, "  ✓ Identical")) << trip.way_back;
  const nlohmann::json tags = probe_report(trip.back)["format"]["tags"];
  EXPECT_EQ(tags.value("title", ""), "Edited Title");
  std::vector<RiffChunk> original = walk(read_bytes(wav)), back = walk(read_bytes(trip.back));
  std::vector<RiffChunk> kept;
  for (const RiffChunk& c : back)
    if (c.id != "ID3 " && c.id != "id3 ") kept.push_back(c);
  std::vector<RiffChunk> expected;
  for (const RiffChunk& c : original)
    if (c.id != "ID3 " && c.id != "id3 ") expected.push_back(c);
  ASSERT_EQ(ids(kept), ids(expected));
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].id == "data") continue;  // its size is the same, its samples compared below
    EXPECT_EQ(kept[i].bytes, expected[i].bytes) << kept[i].id;
  }
  EXPECT_EQ(read_le32(find_chunk(back, "data")->bytes, 4),
            read_le32(find_chunk(original, "data")->bytes, 4));
  expect_same_samples(trip.back, wav);
}

// A 64x64 image of one colour made by ffmpeg: "red.png" names the colour and the format.
std::string cover_image(const fs::path& folder, const std::string& name) {
  const std::string colour = name.substr(0, name.find('.'));
  const CommandRun run = run_command({"timeout", "120", "ffmpeg", "-v", "error", "-f", "lavfi",
                                      "-i", "color=" + colour + ":s=64x64", "-frames:v", "1", "-y",
                                      (folder / name).string()});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  return read_bytes(folder / name);
}

// The cover is a tag like the others: the M4A's own as the conversion left it keeps the original's
// ID3 chunk, picture and all; one added, replaced or taken away since then is an edit, and the
// WAV's tag is written from the M4A's cover.
TEST(RestoreCover, AnUneditedCoverKeepsTheOriginalAnEditedOneReachesTheWav) {
  enum class Edit { None, Set, Remove };
  struct Case {
    const char* name;
    const char* original;  // the picture in the original's ID3 chunk; none when empty
    Edit edit;
    const char* set;       // the cover the M4A is given after the conversion
    const char* expected;  // the picture the WAV comes back with; none when empty
  };
  const Case cases[] = {
      {"unedited", "blue.jpg", Edit::None, "", "blue.jpg"},
      {"added", "", Edit::Set, "red.png", "red.png"},
      {"replaced", "blue.jpg", Edit::Set, "red.png", "red.png"},
      {"taken away", "blue.jpg", Edit::Remove, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::vector<Id3FrameBytes> frames = {id3_text("TIT2", {"Covered"})};
    if (*c.original) {
      frames.push_back(id3_picture(cover_image(dir.path, c.original), "Front", "image/jpeg"));
    }
    Pcm pcm = tone(dir.path, "pcm_s16le", 44100, 2, 0.2);
    const fs::path wav = dir / "covered.wav";
    write_bytes(wav, riff(chunk("fmt ", pcm.fmt) + chunk("data", pcm.data) +
                          chunk("id3 ", id3_tag(3, frames))));
    const std::string set = *c.set ? cover_image(dir.path, c.set) : "";
    const std::string expected = *c.expected ? cover_image(dir.path, c.expected) : "";

    const std::string way_in = convert(wav).out;
    fs::path m4a = wav;
    m4a.replace_extension(".m4a");
    m4a = into_back(m4a);
    if (c.edit != Edit::None) {
      TagLib::MP4::File file(m4a.c_str());
      ASSERT_TRUE(file.isValid());
      if (c.edit == Edit::Remove) file.tag()->removeItem("covr");
      if (c.edit == Edit::Set) {
        TagLib::MP4::CoverArtList covers;
        covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::PNG,
                                            TagLib::ByteVector(set.data(), set.size())));
        file.tag()->setItem("covr", covers);
      }
      ASSERT_TRUE(file.save());
    }
    const std::string way_back = convert(m4a).out;
    fs::path back = m4a;
    back.replace_extension(".wav");
    ASSERT_TRUE(fs::exists(back)) << way_back;

    const bool edited = c.edit != Edit::None;
    EXPECT_TRUE(has_line_starting(way_in, "  Kept for the way back: ")) << way_in;
    EXPECT_EQ(has_line_starting(way_back, "  Note: the tags were edited after the conversion"),
              edited)
        << way_back;
    EXPECT_EQ(has_line_starting(way_back, "  ✓ Identical to the original WAV"), !edited)
        << way_back;
    EXPECT_EQ(sha256_of(back) == sha256_of(wav), !edited);
    const std::vector<WavPicture> pictures = wav_id3_pictures(back);
    EXPECT_EQ(pictures.size(), *c.expected ? 1u : 0u);
    if (!pictures.empty()) {
      EXPECT_TRUE(pictures[0].image == expected) << "TagLib reads another picture";
      EXPECT_EQ(pictures[0].mime_type, edited ? "image/png" : "image/jpeg");
    }
    EXPECT_TRUE(first_picture_by_ffmpeg(back) == expected) << "ffmpeg reads another picture";
    EXPECT_EQ(probe_report(back)["format"]["tags"].value("title", ""), "Covered");
    expect_same_samples(back, wav);
  }
}

TEST(RestoreOtherFormat, FloatBroadcastWaveKeepsItsChunksAroundPcm) {
  ScratchDir dir;
  Pcm pcm = tone(dir.path, "pcm_f32le", 48000, 2, 0.2);
  const std::string history = "A=PCM,F=48000,W=32,M=stereo\r\n";
  const fs::path wav = dir / "float.wav";
  const std::string fact = le(9600, 4);
  write_bytes(wav, riff(chunk("bext", bext("Float take", history)) + chunk("fmt ", pcm.fmt) +
                        chunk("fact", fact) + chunk("data", pcm.data)));
  RoundTrip trip = round_trip(wav);
  EXPECT_TRUE(has_line(trip.way_back,
                       "  Note: the audio format differs from the original: its 32-bit float "
                       "samples come back as 24-bit PCM, its other chunks as they were"))
      << trip.way_back;
  std::vector<RiffChunk> original = walk(read_bytes(wav)), back = walk(read_bytes(trip.back));
  ASSERT_EQ(ids(back), ids(original));
  EXPECT_EQ(find_chunk(back, "bext")->bytes, find_chunk(original, "bext")->bytes);
  EXPECT_EQ(find_chunk(back, "fact")->bytes, find_chunk(original, "fact")->bytes);
  const nlohmann::json stream = audio_stream(trip.back);
  EXPECT_EQ(stream.value("codec_name", ""), "pcm_s24le");
  EXPECT_EQ(probe_report(trip.back)["format"]["tags"].value("coding_history", ""), history);
  // The samples are the ALAC file's, the source's at 24 bits.
  EXPECT_EQ(audio_md5(trip.back), audio_md5(trip.m4a));
}

// ---- Stores that are not ours to trust ----

// An ALAC file made by ffmpeg alone, with the store atom set to these bytes by TagLib.
fs::path m4a_with_store(const fs::path& folder, const std::string& bytes) {
  const fs::path m4a = folder / "made.m4a";
  make_audio(m4a, 44100, "alac", 2, 0.2);
  TagLib::MP4::File file(m4a.c_str());
  TagLib::ByteVectorList data;
  data.append(TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size())));
  TagLib::MP4::Item item(data);
  item.setAtomDataType(TagLib::MP4::TypeImplicit);
  file.tag()->setItem(tessalind::STORE_ATOM, item);
  EXPECT_TRUE(file.save());
  return m4a;
}

// A whole store of one WAV, from our own writer, to be spoiled.
std::string valid_store(const fs::path& folder) {
  const fs::path wav = folder / "valid.wav";
  make_audio(wav, 44100, "pcm_s16le", 2, 0.2);
  tessalind::ChunkStore store;
  const std::optional<tessalind::SourceFacts> facts = tessalind::read_source_facts(
      wav.string(), tessalind::Container::Riff, tessalind::FactsDepth::Job);
  EXPECT_TRUE(facts && facts->wav && facts->wav->pieces_read);
  store.pieces = facts->wav->pieces;
  store.file_sha256 = sha256_of(wav);
  fs::remove(wav);
  return tessalind::serialize_store(store).value();
}

TEST(RestoreUntrusted, BrokenOrOversizedStoreGivesALineAndTodaysWav) {
  ScratchDir dir;
  const std::string store = valid_store(dir.path);
  tessalind::ChunkStore huge = *tessalind::parse_store(store);
  huge.pieces.insert(huge.pieces.begin() + 1,
                     {tessalind::PieceKind::Chunk, 17u << 20,
                      "JUNK" + le((17u << 20) - 8, 4) + std::string((17u << 20) - 8, '\0')});
  tessalind::ChunkStore overrun = *tessalind::parse_store(store);
  for (tessalind::WavPiece& piece : overrun.pieces)
    if (piece.kind == tessalind::PieceKind::Chunk) piece.bytes.replace(4, 4, le(1000, 4));
  const std::pair<const char*, std::string> cases[] = {
      {"cut short", store.substr(0, store.size() - 5)},
      {"a chunk larger than its bytes", tessalind::serialize_store(overrun).value()},
      {"garbage", "TSWC\x01 not a store"},
      {"a piece past the end", store.substr(0, 80) + le(~0ull, 8)},
      {"over 16 MiB", tessalind::serialize_store(huge).value()},
  };
  for (const auto& [name, bytes] : cases) {
    ScratchDir case_dir;
    const fs::path m4a = m4a_with_store(case_dir.path, bytes);
    CommandRun run = convert(m4a);
    EXPECT_TRUE(has_line(run.out,
                         "  Note: the original WAV's chunks kept in this file are damaged; the WAV "
                         "is written without them"))
        << name << "\n"
        << run.out;
    EXPECT_TRUE(has_line(run.out, "  Using 16-bit PCM format")) << name;
    EXPECT_FALSE(has_line_starting(run.out, "  Restoring")) << name;
    const fs::path back = case_dir / "made.wav";
    ASSERT_TRUE(fs::exists(back)) << name;
    expect_same_samples(back, m4a);
  }
}

TEST(RestoreUntrusted, ChunksOver16MiBAreNotKept) {
  ScratchDir dir;
  Pcm pcm = tone(dir.path, "pcm_s16le", 44100, 1, 0.1);
  const fs::path wav = dir / "big.wav";
  write_bytes(wav, riff(chunk("fmt ", pcm.fmt) + chunk("JUNK", std::string(17u << 20, '\0')) +
                        chunk("data", pcm.data)));
  RoundTrip trip = round_trip(wav);
  EXPECT_TRUE(has_line(trip.way_in,
                       "  Not kept for the way back: the WAV's chunks take 17,825,844 bytes, more "
                       "than 16 MiB; the largest is 'JUNK', 17,825,800 bytes"))
      << trip.way_in;
  EXPECT_FALSE(has_line_starting(trip.way_back, "  Restoring")) << trip.way_back;
  expect_same_samples(trip.back, wav);
}

// A recording whose header was never finished, or a copy cut short: the samples run to the end
// of the file as ffmpeg reads them, and the way back gives a whole WAV with every chunk. A file
// cut inside a chunk after its samples keeps nothing, and comes back as any other.
struct Unfinished {
  const char* name;
  std::string (*spoil)(std::string file);
  bool kept;
};

std::string with_le32_at(std::string file, size_t at, uint32_t value) {
  return file.replace(at, 4, le(value, 4));
}

size_t data_size_at(const std::string& file) { return file.find("data") + 4; }

const Unfinished UNFINISHED[] = {
    {"sizes unset",
     [](std::string f) {
       return with_le32_at(with_le32_at(f, 4, 0xFFFFFFFF), data_size_at(f), 0xFFFFFFFF);
     },
     true},
    {"sizes zero",
     [](std::string f) { return with_le32_at(with_le32_at(f, 4, 0), data_size_at(f), 0); }, true},
    // 24-bit stereo: whole frames of 6 bytes cut off the end.
    {"cut in the samples", [](std::string f) { return f.substr(0, f.size() - 1200); }, true},
    {"cut in a chunk after the samples",
     [](std::string f) {
       f += chunk("LIST", "INFO" + chunk("ICMT", std::string(200, 'x')));
       f = with_le32_at(f, 4, static_cast<uint32_t>(f.size() - 8));
       return f.substr(0, f.size() - 100);
     },
     false},
};

TEST(RestoreUnfinished, SamplesToTheEndAndAWholeWavBack) {
  for (const Unfinished& c : UNFINISHED) {
    ScratchDir dir;
    const fs::path wav = dir / "take.wav";
    const std::string original = broadcast_wave(dir.path);
    write_bytes(wav, c.spoil(original));
    RoundTrip trip = round_trip(wav);
    ASSERT_TRUE(fs::exists(trip.back)) << c.name << "\n" << trip.way_back;
    expect_same_samples(trip.back, wav);
    EXPECT_TRUE(has_line_starting(trip.way_back, "  ✓ Verified: every sample matches the source"))
        << c.name << "\n"
        << trip.way_back;
    const std::string back = read_bytes(trip.back);
    const std::vector<RiffChunk> chunks = walk(back);
    EXPECT_EQ(read_le32(back, 4), back.size() - 8) << c.name;
    const RiffChunk* data = find_chunk(chunks, "data");
    ASSERT_NE(data, nullptr) << c.name;
    EXPECT_EQ(data->bytes.size(), 8 + read_le32(data->bytes, 4) + (read_le32(data->bytes, 4) & 1))
        << c.name;
    if (c.kept) {
      EXPECT_TRUE(has_line(trip.way_back,
                           "  Note: the original WAV's header never gave its true sizes (a "
                           "recording not finished, or a file cut short); they are set to fit its "
                           "samples"))
          << c.name << "\n"
          << trip.way_back;
      ASSERT_NE(find_chunk(chunks, "bext"), nullptr) << c.name;
      EXPECT_EQ(find_chunk(chunks, "bext")->bytes, find_chunk(walk(original), "bext")->bytes);
    } else {
      EXPECT_TRUE(has_line(trip.way_in,
                           "  Not kept for the way back: the WAV's sizes do not fit the file: a "
                           "chunk is cut short or runs past its end"))
          << c.name << "\n"
          << trip.way_in;
      EXPECT_FALSE(has_line_starting(trip.way_back, "  Restoring")) << trip.way_back;
    }
  }
}

// ---- An ffmpeg that cannot write raw PCM ----

// Stand-ins for ffmpeg that act on the vector writing the restored WAV's raw samples ("-f
// s24le") and hand every other one to the real ffmpeg. A build without the raw PCM muxers
// refuses it with FFmpeg 5.1's own words and exit status.
const char* const WITHOUT_RAW_PCM = R"(
PATH=$REAL_PATH
raw=; previous=
for a in "$@"; do
  [ "$previous" = -f ] && case "$a" in s16le|s24le|s32le) raw=$a ;; esac
  previous=$a
done
[ -z "$raw" ] && exec ffmpeg "$@"
printf "[NULL @ 0x55ca08867d00] Requested output format '%s' is not a suitable output format\npipe:1: Invalid argument\n" "$raw" >&2
exit 1
)";

// Writes the raw samples, then fails: the audio went through.
const char* const FAILING_AFTER_THE_SAMPLES = R"(
PATH=$REAL_PATH
case " $* " in *" -f s24le "*) ;; *) exec ffmpeg "$@" ;; esac
ffmpeg "$@"
echo 'av_interleaved_write_frame(): No space left on device' >&2
exit 1
)";

// Ended by a signal before writing anything.
const char* const KILLED_AT_ONCE = R"(
PATH=$REAL_PATH
case " $* " in *" -f s24le "*) kill -KILL $$ ;; esac
exec ffmpeg "$@"
)";

// A Broadcast Wave take with a title and an artist in its ID3 chunk.
std::string tagged_take(const fs::path& folder, double seconds = 0.2) {
  Pcm pcm = tone(folder, "pcm_s24le", 48000, 2, seconds);
  const std::string tag =
      id3_tag(3, {id3_text("TIT2", {"Take One"}), id3_text("TPE1", {"Field Band"})});
  return riff(chunk("bext", bext("Take 1", "A=PCM,F=48000,W=24,M=stereo\r\n")) +
              chunk("fmt ", pcm.fmt) + chunk("data", pcm.data) + chunk("id3 ", tag));
}

// When ffmpeg fails before any sample went through, the original cannot be rebuilt but the plain
// way back may still write the WAV, with the M4A's tags, into the same claimed file; a run that
// failed after the samples went through, or was ended by a signal, fails the job as ever.
TEST(RestoreWithoutRawPcm, AnFfmpegThatCannotWriteTheSamplesGivesThePlainWayBack) {
  struct Case {
    const char* name;
    const char* ffmpeg;
    Lines after_run;  // the job's lines after its first "Executing" line
    bool converted;
    double seconds = 0.2;  // a long take is decoded in pieces, with workers to spare
  };
  const std::string run_line = "  Executing high-quality conversion with metadata...";
  const Lines refused = {
      "  Note: the original WAV could not be rebuilt (Requested output format 's24le' is not a "
      "suitable output format); the WAV is written without its kept chunks",
      "  Using 24-bit PCM format",
      run_line,
      "  ✅ WAV conversion successful! (with metadata, no cover art)",
      verified(),
      TAG_STEP_START,
      WAV_TAGS_WRITTEN};
  const Case cases[] = {
      {"refused", WITHOUT_RAW_PCM, refused, true},
      {"refused, in pieces", WITHOUT_RAW_PCM, refused, true, 50.0},
      {"failed after the samples",
       FAILING_AFTER_THE_SAMPLES,
       {"  ❌ Metadata-preserving conversion failed",
        "  Error details: av_interleaved_write_frame(): No space left on device"},
       false},
      {"killed",
       KILLED_AT_ONCE,
       {"  ❌ Metadata-preserving conversion failed",
        "  Error details: ffmpeg was ended by signal 9 (Killed)"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const fs::path wav = dir / "take.wav";
    write_bytes(wav, tagged_take(dir.path, c.seconds));
    const std::string way_in = convert(wav).out;
    const std::string kept_lead = "  Kept for the way back: ";
    std::string kept;
    for (const std::string& line : split_lines(way_in))
      if (line.rfind(kept_lead, 0) == 0) kept = line.substr(kept_lead.size());
    ASSERT_FALSE(kept.empty()) << way_in;
    const fs::path m4a = into_back(dir / "take.m4a");

    write_script(dir / "bin", "ffmpeg", c.ffmpeg);
    CommandOptions options;
    options.env = {{"PATH", path_with(dir / "bin")}, {"REAL_PATH", path_with({})}};
    const CommandRun run = run_tessalind({m4a.string()}, options);
    const Lines job = Lines{"Converting: take.m4a",
                            "  Title: Take One",
                            "  Output: take.wav",
                            "  Using 24-bit PCM format",
                            "  Restoring the original WAV: " + kept,
                            run_line} +
                      c.after_run + Lines{""};
    const Lines expected = banner() + Lines{"Processing 1 files:", "  ALAC → WAV: 1 files", ""} +
                           mark(1, 1, job, "48000Hz, 24-bit") +
                           summary(c.converted ? 1 : 0, c.converted ? 0 : 1);
    EXPECT_EQ(run.exit_status, c.converted ? 0 : 1);
    EXPECT_EQ(transcript(run.out), expected) << run.out;

    const fs::path back = dir / "back" / "take.wav";
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir / "back"))
      left.insert(entry.path().filename().string());
    std::set<std::string> made = {"take.m4a"};
    if (c.converted) made.insert("take.wav");
    EXPECT_EQ(left, made);
    EXPECT_EQ(tools_working_in(dir.path), std::vector<std::string>{});
    if (!c.converted) continue;
    ASSERT_TRUE(fs::exists(back)) << run.out;
    // A whole WAV by ffprobe and by our own walk: ffmpeg's chunks and the tag step's, none kept.
    const std::string bytes = read_bytes(back);
    EXPECT_EQ(read_le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(ids(walk(bytes)), (std::vector<std::string>{"fmt ", "data", "ID3 "}));
    const nlohmann::json stream = audio_stream(back);
    EXPECT_EQ(stream.value("codec_name", ""), "pcm_s24le");
    EXPECT_EQ(stream.value("duration_ts", int64_t{0}),
              audio_stream(m4a).value("duration_ts", int64_t{-1}));
    EXPECT_EQ(audio_md5(back), audio_md5(m4a));
    const nlohmann::json tags = probe_report(back)["format"]["tags"];
    EXPECT_EQ(tags.value("title", ""), "Take One");
    EXPECT_EQ(tags.value("artist", ""), "Field Band");
  }
}

}  // namespace
