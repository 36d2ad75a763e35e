// What each kind of source says of itself, read by its one reader from files ffmpeg and we
// wrote: the format, count and place of its samples, and whether it changed since.
#include "source_facts.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tag_editor.h"
#include "test_support.h"

namespace {

using namespace tessalind;

void run_ffmpeg(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const CommandRun run = run_command(argv);
  ASSERT_EQ(run.exit_status, 0) << run.err;
}

std::optional<SourceFacts> facts_of(const fs::path& path, Container container) {
  return read_source_facts(path.string(), container, FactsDepth::Job);
}

// Every kind of sample ffmpeg writes into each container: integer PCM is read from the file
// with its place and frames; anything a decoder must read is named, and counted where its
// header counts it.
TEST(SourceFacts, EachFormatsSamplesAsItsOwnHeaderGivesThem) {
  struct Case {
    const char* name;
    std::vector<std::string> made_with;  // ffmpeg's output options for 0.5 s of stereo at 48 kHz
    Container container;
    int bits;
    const char* sample_fmt;
    const char* pcm;     // the witness's codec; "" for none
    const char* coding;  // "" for integer PCM
    std::optional<uint64_t> frames;
  };
  const Case cases[] = {
      {"s16.wav", {"-c:a", "pcm_s16le"}, Container::Riff, 16, "s16", "pcm_s16le", "", 24000},
      {"s24.wav", {"-c:a", "pcm_s24le"}, Container::Riff, 24, "s32", "pcm_s24le", "", 24000},
      {"u8.wav", {"-c:a", "pcm_u8"}, Container::Riff, 8, "u8", "pcm_u8", "", 24000},
      {"f32.wav", {"-c:a", "pcm_f32le"}, Container::Riff, 32, "flt", "", "32-bit float", 24000},
      {"alaw.wav", {"-c:a", "pcm_alaw"}, Container::Riff, 16, "s16", "", "A-law", 24000},
      {"adpcm.wav", {"-c:a", "adpcm_ms"}, Container::Riff, 0, "", "", "MS ADPCM", std::nullopt},
      {"s16.aiff",
       {"-c:a", "pcm_s16be", "-f", "aiff"},
       Container::Iff,
       16,
       "s16",
       "pcm_s16be",
       "",
       24000},
      {"s24.aiff",
       {"-c:a", "pcm_s24be", "-f", "aiff"},
       Container::Iff,
       24,
       "s32",
       "pcm_s24be",
       "",
       24000},
      // A byte has no byte order: 8-bit AIFF samples are FFmpeg's pcm_s8.
      {"s8.aiff", {"-c:a", "pcm_s8", "-f", "aiff"}, Container::Iff, 8, "u8", "pcm_s8", "", 24000},
      {"f32.aiff",
       {"-c:a", "pcm_f32be", "-f", "aiff"},
       Container::Iff,
       32,
       "flt",
       "",
       "32-bit float",
       std::nullopt},
      {"s16.flac", {"-c:a", "flac"}, Container::Flac, 16, "s16", "", "FLAC", 24000},
      {"s24.flac",
       {"-c:a", "flac", "-sample_fmt", "s32"},
       Container::Flac,
       24,
       "s32",
       "",
       "FLAC",
       24000},
      {"s24.m4a",
       {"-c:a", "alac", "-sample_fmt", "s32p"},
       Container::Mp4,
       24,
       "s32p",
       "",
       "alac",
       24000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::vector<std::string> arguments = {"-f", "lavfi", "-i", "sine=d=0.5:r=48000", "-ac", "2"};
    arguments.insert(arguments.end(), c.made_with.begin(), c.made_with.end());
    arguments.push_back((dir / c.name).string());
    run_ffmpeg(arguments);
    const std::optional<SourceFacts> facts = facts_of(dir / c.name, c.container);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->channels, 2);
    EXPECT_EQ(facts->sample_rate, 48000);
    EXPECT_EQ(facts->bits, c.bits);
    EXPECT_EQ(facts->sample_fmt, c.sample_fmt);
    EXPECT_EQ(facts->coding, c.coding);
    EXPECT_EQ(facts->sample_frames, c.frames);
    ASSERT_EQ(facts->pcm.has_value(), *c.pcm != '\0');
    EXPECT_EQ(facts->state.size, fs::file_size(dir / c.name));
    if (!facts->pcm) continue;
    EXPECT_EQ(facts->pcm->codec->name, std::string(c.pcm));
    EXPECT_EQ(facts->pcm->frames, 24000u);
    // Where the samples lie is where the file holds them: ffmpeg reads them there too.
    const std::string bytes = read_bytes(dir / c.name);
    ASSERT_LE(facts->pcm->at + facts->pcm->frames * facts->pcm->frame_bytes(), bytes.size());
  }
  // Not of the container asked for: no facts, and ffmpeg is left to judge.
  ScratchDir dir;
  write_bytes(dir / "noise.flac", "not a FLAC file at all");
  EXPECT_FALSE(facts_of(dir / "noise.flac", Container::Flac));
  EXPECT_FALSE(facts_of(dir / "missing.wav", Container::Riff));
}

// A WAV's facts hold what its job needs besides: its pieces with their bytes, its INFO tags,
// and a part of a frame after its samples, which the samples leave out.
TEST(SourceFacts, AWavsPiecesTagsAndAPartOfAFrame) {
  ScratchDir dir;
  run_ffmpeg({"-f", "lavfi", "-i", "sine=d=0.1:r=44100", "-ac", "2", "-c:a", "pcm_s16le",
              "-metadata", "title=Kept", "-f", "s16le", (dir / "raw").string()});
  std::string samples = read_bytes(dir / "raw") + "\x01";
  auto le32 = [](uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
    return out;
  };
  const std::string fmt = "fmt " + le32(16) + std::string("\x01\x00\x02\x00", 4) + le32(44100) +
                          le32(44100 * 4) + std::string("\x04\x00\x10\x00", 4);
  const std::string info =
      "LIST" + le32(4 + 8 + 6) + "INFO" + "INAM" + le32(6) + std::string("Title\0", 6);
  const std::string body =
      "WAVE" + fmt + info + "data" + le32(static_cast<uint32_t>(samples.size())) + samples + '\0';
  write_bytes(dir / "odd.wav", "RIFF" + le32(static_cast<uint32_t>(body.size())) + body);
  const std::optional<SourceFacts> facts = facts_of(dir / "odd.wav", Container::Riff);
  ASSERT_TRUE(facts && facts->wav && facts->pcm);
  EXPECT_EQ(facts->pcm->frames, 4410u);
  EXPECT_EQ(facts->sample_frames, 4410u);
  ASSERT_EQ(facts->wav->info.size(), 1u);
  EXPECT_EQ(facts->wav->info[0].id, "INAM");
  EXPECT_EQ(facts->wav->info[0].bytes, "Title");
  EXPECT_TRUE(facts->wav->pieces_read);
  std::vector<PieceKind> kinds;
  uint64_t length = 0;
  for (const WavPiece& piece : facts->wav->pieces) {
    kinds.push_back(piece.kind);
    length += piece.length;
  }
  EXPECT_EQ(kinds, (std::vector<PieceKind>{PieceKind::Header, PieceKind::Chunk, PieceKind::Chunk,
                                           PieceKind::DataHeader, PieceKind::Samples,
                                           PieceKind::PartialFrame, PieceKind::DataPad}));
  EXPECT_EQ(length, fs::file_size(dir / "odd.wav"));
}

// An M4A's facts: its frames as its edit list presents them, and the store an M4A of ours keeps.
TEST(SourceFacts, AnM4asFramesAsItsEditListPresentsThemAndItsStore) {
  ScratchDir dir;
  run_ffmpeg({"-f", "lavfi", "-i", "sine=d=3:r=44100", "-ac", "2", "-c:a", "alac",
              (dir / "edited.m4a").string()});
  std::optional<SourceFacts> whole = facts_of(dir / "edited.m4a", Container::Mp4);
  ASSERT_TRUE(whole && whole->m4a);
  EXPECT_EQ(whole->sample_frames, 132300u);
  EXPECT_FALSE(whole->m4a->store_bytes);
  // The edit list now presents 1.9 s of the movie's timescale of 1,000.
  std::string bytes = read_bytes(dir / "edited.m4a");
  const size_t elst = bytes.find("elst");
  ASSERT_NE(elst, std::string::npos);
  bytes.replace(elst + 12, 4, std::string("\x00\x00\x07\x6C", 4));
  write_bytes(dir / "edited.m4a", bytes);
  const std::optional<SourceFacts> edited = facts_of(dir / "edited.m4a", Container::Mp4);
  ASSERT_TRUE(edited && edited->m4a);
  EXPECT_EQ(edited->sample_frames, 83790u);
  EXPECT_EQ(edited->m4a->track.presented_frames, 83790);

  make_audio(dir / "ours.wav", 44100, "pcm_s16le", 2, 0.2);
  ASSERT_EQ(run_tessalind({(dir / "ours.wav").string()}).exit_status, 0);
  const std::optional<SourceFacts> ours = facts_of(dir / "ours.m4a", Container::Mp4);
  ASSERT_TRUE(ours && ours->m4a);
  EXPECT_EQ(ours->m4a->store_bytes.has_value(), TAG_EDITOR_AVAILABLE);
}

// Whether a file changed since its facts were read, whichever way it did.
TEST(SourceFacts, HowASourceChangedSinceItsFactsWereRead) {
  struct Case {
    const char* what;
    void (*change)(const fs::path&);
    std::string said;  // how the answer begins
  };
  const Case cases[] = {
      {"left alone", [](const fs::path&) {}, ""},
      {"longer", [](const fs::path& p) { write_bytes(p, read_bytes(p) + "x"); },
       "its length changed"},
      {"written in place",
       [](const fs::path& p) {
         std::string bytes = read_bytes(p);
         bytes[bytes.size() / 2] ^= 1;
         write_bytes(p, bytes);
       },
       "it was written to"},
      {"another file in its place",
       [](const fs::path& p) {
         const fs::path other = fs::path(p).replace_filename("other.wav");
         fs::copy_file(p, other);
         fs::rename(other, p);
       },
       "another file took its name"},
      {"gone", [](const fs::path& p) { fs::remove(p); }, "it can no longer be opened: "},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const fs::path wav = dir / "a.wav";
    make_audio(wav, 44100, "pcm_s16le", 2, 0.1);
    const std::optional<SourceFacts> facts = facts_of(wav, Container::Riff);
    ASSERT_TRUE(facts) << c.what;
    c.change(wav);
    std::string said;
    EXPECT_EQ(is_as_it_was(wav.string(), facts->state, &said), c.said.empty()) << c.what;
    if (c.said.empty()) EXPECT_EQ(said, "") << c.what;
    else EXPECT_EQ(said.rfind(c.said, 0), 0u) << c.what << ": " << said;
  }
}

}  // namespace
