// The tag step: WAV files with ID3v2 chunks built byte by byte, M4A files made by
// ffmpeg, results read back with ffprobe and, for atoms ffprobe does not show, TagLib.
#include "tag_transfer.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "id3_fixture.h"
#include "tag_editor.h"
#include "test_support.h"
#include "transcript.h"

#if TESSALIND_WITH_TAGLIB
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#endif

namespace {

using namespace tessalind;

using Frames = std::vector<Id3FrameBytes>;

// ffmpeg takes longer than the step itself; every case starts from copies of these.
struct Templates {
  // Declared before the two paths because members are initialised in declaration order and both
  // paths are built from it.
  ScratchDir dir;
  fs::path wav = dir / "template.wav";
  fs::path m4a = dir / "template.m4a";
  Templates() {
    // LeavesAudioAndOtherAtomsAlone asserts that both templates decode to the same samples, so the
    // sample rate, channel count and length behind these two calls have to keep matching.
    make_audio(wav, 44100, "pcm_s24le", 2);
    // The title and album let a test tell a value the step left alone from one it wrote: "From
    // ffmpeg" must survive a blank TIT2, and "Kept album" a tag without TALB. Artist, track, disc
    // and genre are not set here, so the cases that expect nullopt for them depend on that staying
    // so.
    make_audio(m4a, 44100, "alac", 2, 0.5,
               {"-metadata", "title=From ffmpeg", "-metadata", "album=Kept album"});
  }
};

// The local static runs ffmpeg at the first call and keeps the files until the process ends, so
// later tests pay only for a file copy. If the constructor throws, the static stays unmade and the
// next call tries again.
const Templates& templates() {
  static Templates made;
  return made;
}

// Holds paths only. The files belong to the ScratchDir they were made in, so a Pair must not be
// used after that directory is gone.
struct Pair {
  fs::path wav;
  fs::path m4a;
};

// A WAV of real audio carrying the frames, and an ALAC file as ffmpeg wrote it.
Pair make_pair(const ScratchDir& dir, int version, const Frames& frames,
               const std::string& chunk_id = "id3 ") {
  Pair pair{dir / "song.wav", dir / "song.m4a"};
  // The names are fixed and tests call this in a loop on one directory, so overwriting is what
  // gives every case a fresh pair. Without it the copy would throw on the second case, and a tag
  // from the case before could pass for a result.
  fs::copy_file(templates().wav, pair.wav, fs::copy_options::overwrite_existing);
  fs::copy_file(templates().m4a, pair.m4a, fs::copy_options::overwrite_existing);
  // An empty list leaves the WAV without any ID3 chunk, which is different from an empty tag.
  // StepLines relies on this and appends its own chunks afterwards.
  if (!frames.empty()) append_id3_chunk(pair.wav, id3_tag(version, frames), chunk_id);
  return pair;
}

// A WAV of noise, which ALAC barely shrinks, and its ALAC copy with the moov atom first as the
// program writes it, so that tags that grow move all of the audio.
Pair make_long_pair(const ScratchDir& dir, int seconds) {
  // The two noise sources have different seeds, so left and right differ and the encoder gains
  // nothing from comparing channels, and fixed seeds repeat the same noise on every run. The WAV
  // holds 48,000 x 2 channels x 3 bytes = 288,000 bytes a second, so 4 seconds give about 1.15 MB
  // of audio.
  Pair pair{dir / "long.wav", dir / "long.m4a"};
  const std::string d = std::to_string(seconds);
  CommandRun made = run_command({"ffmpeg", "-v", "error", "-filter_complex",
                                 "anoisesrc=d=" + d + ":r=48000:seed=1[l];anoisesrc=d=" + d +
                                     ":r=48000:seed=2[r];[l][r]join=inputs=2:channel_layout=stereo",
                                 "-c:a", "pcm_s24le", "-y", pair.wav.string()});
  // The second command runs only if the first succeeded, so the check below covers both and
  // made.err is the message of the one that failed.
  if (made.exit_status == 0)
    made = run_command({"ffmpeg", "-v", "error", "-i", pair.wav.string(), "-c:a", "alac",
                        "-movflags", "+faststart", "-y", pair.m4a.string()});
  if (made.exit_status != 0)
    throw std::runtime_error("ffmpeg could not make the pair: " + made.err);
  return pair;
}

struct StepRun {
  bool result = false;
  Lines printed;
};

// The copy alone, with no store: whether it wrote anything, and the step's error line when it
// failed.
StepRun copy_metadata(const Pair& pair, const fs::path& m4a = {}) {
  TagCopy copy;
  std::string error;
  const bool ok = copy_metadata_to_m4a(pair.wav.string(), Container::Riff,
                                       (m4a.empty() ? pair.m4a : m4a).string(), nullptr, nullptr,
                                       &copy, &error);
  return {ok && copy.copied, ok ? Lines{} : Lines{tag_step_error(error)}};
}

// Runs the step as a job does, with its start line and its one outcome line, and drops the result
// because the lines are what is checked.
Lines tag_step_lines(const Pair& pair) {
  TextReport report;
  run_tag_step(pair.wav.string(), Container::Riff, pair.m4a.string(), nullptr, report);
  return split_lines(report.text);
}

// The container tags as ffprobe reads them.
std::map<std::string, std::string> shown_tags(const fs::path& m4a) {
  // Reads the tags of the container, not those of a stream. A file without any gives an empty map,
  // which is a valid answer and not an error.
  std::map<std::string, std::string> tags;
  const nlohmann::json report = probe_report(m4a);
  auto format = report.find("format");
  if (format == report.end() || !format->contains("tags")) return tags;
  for (const auto& [key, value] : format->at("tags").items()) tags[key] = value.get<std::string>();
  return tags;
}

// Keeps "not there" (nullopt) apart from "there but empty". Tests that index the map from
// shown_tags directly get an empty string for both.
std::optional<std::string> shown(const fs::path& m4a, const std::string& key) {
  auto tags = shown_tags(m4a);
  auto it = tags.find(key);
  if (it == tags.end()) return std::nullopt;
  return it->second;
}

// The first picture stream's bytes as ffmpeg demuxes them from "covr".
std::string cover_by_ffmpeg(const fs::path& m4a) {
  // The "file:" prefix keeps ffmpeg from taking a colon in the path for a protocol name. The
  // stream is copied, not decoded, and the raw data format adds no header, so the output can be
  // compared byte for byte. The exit status is not looked at: a failed run shows up as bytes that
  // differ.
  return run_command({"ffmpeg", "-v", "error", "-i", "file:" + m4a.string(), "-map", "0:v:0", "-c",
                      "copy", "-f", "data", "-"})
      .out;
}

// What ffprobe cannot show: the tempo, the publisher and the cover's data type.
struct Atoms {
  std::optional<int> tmpo;
  std::optional<std::string> publisher;
  std::optional<int> cover_type;  ///< 12 GIF, 13 JPEG, 14 PNG, 27 BMP
  std::string cover;
  // Counts all the pictures in "covr", while cover and cover_type describe the first one. Checking
  // the count is what reveals a second picture added beside the expected one.
  int cover_count = 0;
};

// A file TagLib cannot read gives the same empty result as a file without these atoms, and so does
// the build without TagLib. A test that expects nothing here should therefore also check something
// else, such as the step's result.
Atoms read_atoms(const fs::path& m4a) {
  Atoms atoms;
#if TESSALIND_WITH_TAGLIB
  // The false turns off the reading of audio properties, as only the tag is needed.
  TagLib::MP4::File file(m4a.c_str(), false);
  const TagLib::MP4::Tag* tag = file.tag();
  if (!file.isValid() || !tag) return atoms;
  // The atom holds an unsigned 16-bit number; TagLib hands it back signed.
  if (tag->contains("tmpo")) atoms.tmpo = static_cast<unsigned short>(tag->item("tmpo").toInt());
  if (tag->contains("\251pub"))
    atoms.publisher = tag->item("\251pub").toStringList().toString().to8Bit(true);
  if (tag->contains("covr")) {
    auto covers = tag->item("covr").toCoverArtList();
    atoms.cover_count = static_cast<int>(covers.size());
    if (!covers.isEmpty()) {
      atoms.cover_type = covers.front().format();
      // The size is passed because image data contains zero bytes, at which a plain C string copy
      // would stop.
      atoms.cover.assign(covers.front().data().data(), covers.front().data().size());
    }
  }
#else
  (void)m4a;
#endif
  return atoms;
}

// Fills up to the size with one repeated byte after the signature, so the result has a
// recognisable start but is no decodable image. The size must be at least the signature's length,
// since resize would otherwise cut the signature itself.
std::string with_signature(const std::string& signature, std::size_t size) {
  std::string bytes = signature;
  bytes.resize(size, '\x5A');
  return bytes;
}

std::string jpeg_bytes(std::size_t size) { return with_signature("\xFF\xD8\xFF\xE0", size); }
std::string unknown_bytes(std::size_t size) { return with_signature("RIFX", size); }

// Plain ints rather than TagLib's enum, so that the tables of expected types also compile in the
// build without TagLib.
constexpr int GIF = 12;
constexpr int JPEG = 13;
constexpr int PNG = 14;
constexpr int BMP = 27;

// Everything that needs the tag reader/writer; skipped in the build without it.
class TagTransfer : public testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running. gtest builds a new fixture for each test, so
  // every test also starts with a directory of its own.
  void SetUp() override {
    if (!TAG_EDITOR_AVAILABLE) GTEST_SKIP() << "built without TagLib";
  }
  ScratchDir dir;
};

// The track and disc atoms hold number and total as 16-bit values, so the table checks what is
// accepted as a number, where the range ends and what happens to half a pair.
TEST_F(TagTransfer, NumberPairs) {
  struct Case {
    const char* id;
    const char* text;
    const char* key;
    std::optional<std::string> shown;
  };
  // A missing total is fine ("3" and "3/" both give 3), and anything after a second slash is
  // ignored ("1/2/3" gives 1/2). A bad total, however, drops the whole pair: "3/x" writes nothing
  // rather than 3. The range ends at 65535, so 3/65536 is refused, and the twenty nines check a
  // number that does not even fit 64 bits.
  const Case cases[] = {
      {"TRCK", "3/12", "track", "3/12"},
      {"TRCK", "3", "track", "3"},
      {"TRCK", "3/", "track", "3"},
      {"TRCK", "3 / 12", "track", "3/12"},
      {"TRCK", "+3/012", "track", "3/12"},
      // ffmpeg reads the atom's 16 bits as signed: all ones is the largest value stored.
      {"TRCK", "65535/65535", "track", "-1/-1"},
      {"TRCK", "/12", "track", std::nullopt},
      {"TRCK", "3/x", "track", std::nullopt},
      {"TRCK", "three", "track", std::nullopt},
      {"TRCK", "3.0", "track", std::nullopt},
      {"TRCK", "70000", "track", std::nullopt},
      {"TRCK", "3/65536", "track", std::nullopt},
      {"TRCK", "-1", "track", std::nullopt},
      {"TRCK", "99999999999999999999", "track", std::nullopt},
      {"TPOS", "1/2/3", "disc", "1/2"},
      {"TPOS", "2", "disc", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.text);
    Pair pair = make_pair(dir, 4, {id3_text(c.id, {c.text})});
    StepRun run = copy_metadata(pair);
    EXPECT_EQ(shown(pair.m4a, c.key), c.shown);
    // A skipped row is not counted, and there is nothing else to count.
    EXPECT_EQ(run.result, c.shown.has_value());
    // A value that cannot be used is passed over silently: the false result is its only trace,
    // with no line printed.
    EXPECT_EQ(run.printed, Lines{});
  }
}

TEST_F(TagTransfer, Tempo) {
  struct Case {
    const char* text;
    std::optional<int> tmpo;
  };
  // The text is read as a decimal number and cut towards zero: 128.9 becomes 128 and 99.99 becomes
  // 99. The range applies after the cut, so -0.5 gives 0 and is stored while -1 is refused. A
  // number too small for a double counts as 0, one too large is refused like "inf". White space
  // around the number is allowed, but hexadecimal and trailing words are not.
  const Case cases[] = {
      {"128.9", 128},
      {"120", 120},
      {" 99.99 ", 99},
      {"+72", 72},
      {"1e2", 100},
      {"-0.5", 0},
      {"1e-999", 0},
      {"65535", 65535},
      {"fast", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"-inf", std::nullopt},
      {"1e999", std::nullopt},
      {"70000", std::nullopt},
      {"-1", std::nullopt},
      {"0x10", std::nullopt},
      {"12 bpm", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Pair pair = make_pair(dir, 3, {id3_text("TBPM", {c.text})});
    StepRun run = copy_metadata(pair);
    EXPECT_EQ(read_atoms(pair.m4a).tmpo, c.tmpo);
    EXPECT_EQ(run.result, c.tmpo.has_value());
    EXPECT_EQ(run.printed, Lines{});
  }
}

TEST_F(TagTransfer, TextFrames) {
  using Expected = std::vector<std::pair<std::string, std::optional<std::string>>>;
  // In the expected list, nullopt means that the key must be absent. Keys that are not listed are
  // not checked, so a case has to name every key it cares about, including those that must not
  // appear.
  struct Case {
    const char* name;
    int version;
    Frames frames;
    Expected shown;
    bool result;
  };
  const auto utf16 = Id3Encoding::Utf16;
  const auto utf8 = Id3Encoding::Utf8;
  // The result is true when at least one frame was written. Blank text, a described comment or a
  // frame without a row therefore give false when nothing else is there, whereas a blank TOPE next
  // to a good TPE1 still gives true. Several values in a v2.4 frame are joined with "/", so they
  // come out like the single v2.3 text "Artist A/Artist B".
  const Case cases[] = {
      {"Latin-1 in v2.3", 3, {id3_text("TIT2", {"Café Müller"})}, {{"title", "Café Müller"}}, true},
      {"UTF-16 in v2.3",
       3,
       {id3_text("TIT2", {"夜の歌"}, utf16), id3_text("TALB", {"Ålbum 𝄞"}, utf16)},
       {{"title", "夜の歌"}, {"album", "Ålbum 𝄞"}},
       true},
      {"UTF-8 in v2.4",
       4,
       {id3_text("TPE2", {"Ω Band"}, utf8), id3_text("TCOM", {"作曲者"}, utf8)},
       {{"album_artist", "Ω Band"}, {"composer", "作曲者"}},
       true},
      {"UTF-16 in v2.4",
       4,
       {id3_text("TCON", {"Jazz"}, utf16), id3_text("TCOP", {"℗ 2024 Label"}, utf16)},
       {{"genre", "Jazz"}, {"copyright", "℗ 2024 Label"}},
       true},
      {"date, subtitle and ISRC",
       4,
       {id3_text("TDRC", {"2024-05-01"}), id3_text("TIT3", {"Live"}),
        id3_text("TSRC", {"JPXX01234567"})},
       {{"date", "2024-05-01"},
        {"SUBTITLE", "Live"},
        {"grouping", std::nullopt},
        {"original_source", "JPXX01234567"}},
       true},
      {"content group is the grouping, the subtitle kept beside it",
       3,
       {id3_text("TIT1", {"Piano Concerto"}), id3_text("TIT3", {"Op. 16"})},
       {{"grouping", "Piano Concerto"}, {"SUBTITLE", "Op. 16"}},
       true},
      {"content group whatever the tag's order",
       4,
       {id3_text("TIT3", {"Op. 16"}), id3_text("TIT1", {"Piano Concerto"})},
       {{"grouping", "Piano Concerto"}, {"SUBTITLE", "Op. 16"}},
       true},
      {"v2.3 year frame read as the recording time",
       3,
       {id3_text("TYER", {"1999"})},
       {{"date", "1999"}},
       true},
      {"ideographic and no-break spaces trimmed",
       4,
       {id3_text("TIT2", {"\u3000\u00A0 Padded title\u3000"}, utf16)},
       {{"title", "Padded title"}},
       true},
      {"white space only keeps ffmpeg's value",
       4,
       {id3_text("TIT2", {"\u3000 \u00A0"}, utf8)},
       {{"title", "From ffmpeg"}},
       false},
      {"original performer kept beside the performer",
       3,
       {id3_text("TPE1", {"A"}), id3_text("TOPE", {"B"})},
       {{"artist", "A"}, {"ORIGINAL ARTIST", "B"}},
       true},
      {"original performer beside the performer whatever the tag's order",
       4,
       {id3_text("TOPE", {"B"}), id3_text("TPE1", {"A"})},
       {{"artist", "A"}, {"ORIGINAL ARTIST", "B"}},
       true},
      {"original performer alone leaves ffmpeg's artist",
       3,
       {id3_text("TOPE", {"B"})},
       {{"artist", std::nullopt}, {"ORIGINAL ARTIST", "B"}},
       true},
      {"original performer of white space not written",
       3,
       {id3_text("TPE1", {"A"}), id3_text("TOPE", {" \u3000"}, utf16)},
       {{"artist", "A"}, {"ORIGINAL ARTIST", std::nullopt}},
       true},
      {"two values in a v2.4 frame",
       4,
       {id3_text("TPE1", {"Artist A", "Artist B"}, utf8), id3_text("TCON", {"Rock", "Pop"})},
       {{"artist", "Artist A/Artist B"}, {"genre", "Rock/Pop"}},
       true},
      {"the v2.3 slash form reads the same",
       3,
       {id3_text("TPE1", {"Artist A/Artist B"}), id3_text("TCON", {"Rock/Pop"})},
       {{"artist", "Artist A/Artist B"}, {"genre", "Rock/Pop"}},
       true},
      {"two values in UTF-16",
       4,
       {id3_text("TCOM", {"作曲者", "Ω"}, utf16)},
       {{"composer", "作曲者/Ω"}},
       true},
      {"comment without description in any language",
       3,
       {id3_comment("Nice take", "", "jpn")},
       {{"comment", "Nice take"}},
       true},
      {"described comment not copied",
       3,
       {id3_comment("0000 0001", "iTunNORM")},
       {{"comment", std::nullopt}},
       false},
      {"first comment without description",
       4,
       {id3_comment("private", "note"), id3_comment("first", "", "eng", utf16),
        id3_comment("second", "", "deu")},
       {{"comment", "first"}},
       true},
      {"frames outside the table",
       4,
       {id3_text("TPE3", {"Conductor"}), id3_text("TXXX", {"Mood", "Calm"})},
       {{"title", "From ffmpeg"}, {"Mood", std::nullopt}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair = make_pair(dir, c.version, c.frames);
    StepRun run = copy_metadata(pair);
    for (const auto& [key, value] : c.shown) EXPECT_EQ(shown(pair.m4a, key), value) << key;
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.printed, Lines{});
  }
}

// Genres as ID3v2.3 and v2.4 give them, read back from "©gen" by ffprobe.
TEST_F(TagTransfer, Genres) {
  struct Case {
    int version;
    std::vector<std::string> values;
    std::optional<std::string> genre;
  };
  const Case cases[] = {
      {3, {"(17)"}, "Rock"},
      {3, {"(0)"}, "Blues"},
      {3, {"(17)Rock & Roll"}, "Rock & Roll"},
      {3, {"(17)Rock"}, "Rock"},
      {3, {"(RX)"}, "Remix"},
      {3, {"(CR)"}, "Cover"},
      {3, {"(RX)Extended Mix"}, "Extended Mix"},
      {3, {"(17)(18)"}, "Rock/Techno"},
      {3, {"(17)(18)Acid Techno"}, "Rock/Acid Techno"},
      {3, {"(255)"}, "(255)"},
      {3, {"(999)"}, "(999)"},
      {3, {"(abc)"}, "(abc)"},
      {3, {"((text)"}, "(text)"},
      {3, {"(17)((Live)"}, "(Live)"},
      {3, {"(17"}, "(17"},
      {3, {"Rock (Live)"}, "Rock (Live)"},
      // A slash in a value is text: only ID3v2.4's NUL and the references separate genres.
      {3, {"Singer / Songwriter"}, "Singer / Songwriter"},
      {3, {"Drum & Bass/(17)"}, "Drum & Bass/(17)"},
      {4, {"Singer / Songwriter", "Folk"}, "Singer / Songwriter/Folk"},
      {3, {"17"}, "Rock"},
      {4, {"17"}, "Rock"},
      {4, {"RX"}, "Remix"},
      {4, {"CR"}, "Cover"},
      {4, {"17", "Rock & Roll"}, "Rock/Rock & Roll"},
      {4, {"17", "Rock"}, "Rock"},
      {4, {"Rock", "Pop"}, "Rock/Pop"},
      {4, {"255"}, "255"},
      {4, {"-1"}, "-1"},
      {4, {"(17)"}, "Rock"},
      {4, {"((text)"}, "(text)"},
      {4, {" ", "\u3000"}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string name = "v2." + std::to_string(c.version);
    for (const std::string& value : c.values) name += " [" + value + "]";
    SCOPED_TRACE(name);
    Pair pair = make_pair(dir, c.version, {id3_text("TCON", c.values, Id3Encoding::Utf8)});
    StepRun run = copy_metadata(pair);
    EXPECT_EQ(shown(pair.m4a, "genre"), c.genre);
    EXPECT_EQ(run.result, c.genre.has_value());
    EXPECT_EQ(run.printed, Lines{});
  }
}

TEST_F(TagTransfer, Covers) {
  struct Picture {
    std::string image;
    std::string description;
    int picture_type;
  };
  struct Case {
    const char* name;
    std::vector<Picture> pictures;
    std::optional<std::size_t> cover;  ///< index of the picture that becomes the cover
    int type;
  };
  // A picture must be larger than 100 bytes, so 100 is passed over and 101 is taken. The first one
  // over that size in the tag's order becomes the cover, whatever its description or picture type,
  // and later ones are ignored. The data type follows the first bytes of the image, with JPEG for
  // a signature that is not recognised.
  const Case cases[] = {
      {"80 bytes, then a 5,000-byte PNG",
       {{jpeg_bytes(80), "", 3}, {small_png(5000), "", 3}},
       1,
       PNG},
      {"exactly 100 bytes passed over", {{small_png(100), "", 3}}, std::nullopt, 0},
      {"101 bytes taken", {{small_png(101), "", 3}}, 0, PNG},
      {"100 bytes, then 101", {{small_png(100), "", 3}, {jpeg_bytes(101), "", 3}}, 1, JPEG},
      {"unknown signature typed JPEG", {{unknown_bytes(2000), "", 3}}, 0, JPEG},
      {"JPEG signature", {{jpeg_bytes(3000), "", 3}}, 0, JPEG},
      {"JPEG by ffmpeg", {{small_image("jpg", 500), "", 3}}, 0, JPEG},
      {"PNG by ffmpeg", {{small_png(500), "", 3}}, 0, PNG},
      {"GIF by ffmpeg", {{small_image("gif", 500), "", 3}}, 0, GIF},
      {"BMP by ffmpeg", {{small_image("bmp", 500), "", 3}}, 0, BMP},
      {"the tag's order, not the descriptions'",
       {{jpeg_bytes(300), "z", 3}, {small_png(300), "a", 3}},
       0,
       JPEG},
      {"picture type not consulted",
       {{small_png(300), "back", 4}, {jpeg_bytes(300), "front", 3}},
       0,
       PNG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frames frames;
    // Every picture is declared as image/png, the JPEG, GIF and BMP ones too. A correct type in
    // the atom therefore shows that it was taken from the bytes and not from the declared MIME
    // type.
    for (const Picture& p : c.pictures)
      frames.push_back(id3_picture(p.image, p.description, "image/png", p.picture_type));
    Pair pair = make_pair(dir, 3, frames);
    StepRun run = copy_metadata(pair);
    Atoms atoms = read_atoms(pair.m4a);
    EXPECT_EQ(run.result, c.cover.has_value());
    EXPECT_EQ(run.printed, Lines{});
    if (!c.cover) {
      EXPECT_EQ(atoms.cover_count, 0);
      // Has to leave here, because the lines below dereference the empty optional.
      continue;
    }
    const std::string& expected = c.pictures[*c.cover].image;
    EXPECT_EQ(atoms.cover_count, 1);
    EXPECT_EQ(atoms.cover_type, c.type);
    // The comparison sits inside EXPECT_TRUE so that a failure does not print thousands of image
    // bytes, as EXPECT_EQ would.
    EXPECT_TRUE(atoms.cover == expected) << "TagLib reads other bytes";
    // ffmpeg hands over only what it can decode, and the JPEG-typed cases are not images.
    if (c.type == PNG) {
      EXPECT_TRUE(cover_by_ffmpeg(pair.m4a) == expected) << "ffmpeg reads other bytes";
    }
  }
}

TEST_F(TagTransfer, LeavesAudioAndOtherAtomsAlone) {
  std::string png = small_png(5000);
  Pair pair =
      make_pair(dir, 4,
                {id3_text("TIT2", {"New title"}), id3_text("TRCK", {"3/12"}),
                 id3_text("TBPM", {"128.9"}), id3_text("TPUB", {"Label"}), id3_picture(png)});
  std::string samples = audio_md5(pair.m4a);
  // Stops the test if the pair does not start out equal. Without this, the check after the copy
  // would only show that the M4A matches itself, not that it still holds the source's audio.
  ASSERT_EQ(samples, audio_md5(pair.wav));
  // Taken before the copy because the encoder tag depends on the installed ffmpeg, so it can be
  // compared with its earlier value but not with a fixed text.
  auto before = shown_tags(pair.m4a);

  EXPECT_TRUE(copy_metadata(pair).result);

  EXPECT_EQ(audio_md5(pair.m4a), samples);
  auto after = shown_tags(pair.m4a);
  EXPECT_EQ(after["title"], "New title");
  EXPECT_EQ(after["track"], "3/12");
  // What the WAV's tag does not name stays as ffmpeg wrote it.
  EXPECT_EQ(after["album"], "Kept album");
  EXPECT_EQ(after["encoder"], before["encoder"]);
  Atoms atoms = read_atoms(pair.m4a);
  EXPECT_EQ(atoms.tmpo, 128);
  EXPECT_EQ(atoms.publisher, "Label");
  EXPECT_TRUE(atoms.cover == png);
}

// Our ALAC files have their moov atom first ("+faststart"), so tags that grow move all of the
// audio behind it; megabytes of it here, so that it moves in several blocks.
TEST_F(TagTransfer, GrownTagsMoveLongAudioIntact) {
  Pair pair{dir / "long.wav", dir / "long.m4a"};
  CommandRun made =
      run_command({"ffmpeg", "-v", "error", "-filter_complex",
                   "anoisesrc=d=15:r=48000:seed=1[l];anoisesrc=d=15:r=48000:seed=2[r];"
                   "[l][r]join=inputs=2:channel_layout=stereo",
                   "-c:a", "pcm_s24le", "-y", pair.wav.string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  made = run_command({"ffmpeg", "-v", "error", "-i", pair.wav.string(), "-c:a", "alac", "-movflags",
                      "+faststart", "-y", pair.m4a.string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const auto size_before = fs::file_size(pair.m4a);
  // Guards the premise of the test. The source has 15 x 288,000 = 4,320,000 bytes of samples and
  // noise hardly shrinks, so the M4A should stay above 3,145,728 bytes. A smaller file would let
  // the test pass without moving much audio.
  ASSERT_GT(size_before, 3u << 20);
  std::string png = small_png(5000);
  append_id3_chunk(pair.wav, id3_tag(3, {id3_text("TIT2", {"Long title"}), id3_picture(png)}));
  std::string samples = audio_md5(pair.m4a);

  EXPECT_TRUE(copy_metadata(pair).result);

  // Growth shows that the new tags did not simply fit into free space already in the file, in
  // which case the audio would have stayed where it was.
  EXPECT_GT(fs::file_size(pair.m4a), size_before);
  EXPECT_EQ(audio_md5(pair.m4a), samples);
  EXPECT_EQ(shown(pair.m4a, "title"), "Long title");
  EXPECT_TRUE(read_atoms(pair.m4a).cover == png);
}

// Tags rewritten over tags that are there: a smaller cover is padded in place, a bigger one
// moves the audio again. After each save the samples are those of the source.
TEST_F(TagTransfer, RewrittenTagsKeepLongAudioIntact) {
  Pair pair = make_long_pair(dir, 6);
  const std::string samples = audio_md5(pair.wav);
  ASSERT_EQ(audio_md5(pair.m4a), samples);
  const fs::path plain_wav = dir / "plain.wav";
  // An untagged copy is kept because append_id3_chunk adds to the file it is given. Without
  // restoring the WAV at the start of each round, the second round would leave two ID3 chunks in
  // it.
  fs::copy_file(pair.wav, plain_wav);
  // The order matters, as the M4A is carried from one round to the next: 200,000 bytes make the
  // first tag grow, 5,000 fit into the space that leaves, and 300,000 exceed anything written
  // before.
  for (std::size_t size : {200000, 5000, 300000}) {
    SCOPED_TRACE(size);
    const std::string png = small_png(size);
    fs::copy_file(plain_wav, pair.wav, fs::copy_options::overwrite_existing);
    append_id3_chunk(pair.wav, id3_tag(3, {id3_text("TIT2", {"Cover " + std::to_string(size)}),
                                           id3_picture(png)}));

    StepRun run = copy_metadata(pair);

    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.printed, Lines{});
    // Compared with the WAV's samples, not with those of the previous round, so damage from any
    // earlier save would show as well.
    EXPECT_EQ(audio_md5(pair.m4a), samples);
    EXPECT_EQ(audio_stream(pair.m4a).value("codec_name", ""), "alac");
    EXPECT_EQ(shown(pair.m4a, "title"), "Cover " + std::to_string(size));
    Atoms atoms = read_atoms(pair.m4a);
    // One cover after each round shows that the new picture replaces the old one and is not added
    // beside it.
    EXPECT_EQ(atoms.cover_count, 1);
    EXPECT_TRUE(atoms.cover == png) << "TagLib reads other bytes";
    EXPECT_TRUE(cover_by_ffmpeg(pair.m4a) == png) << "ffmpeg reads other bytes";
  }
}

// Length-prefixed fields, for what a forked child sends back through a pipe.
void put_field(std::string& message, const std::string& field) {
  // "abc" becomes "3", a newline, then "abc". As the length comes first, a field may hold newlines
  // and zero bytes, which the M4A's contents need.
  message += std::to_string(field.size()) + '\n' + field;
}

// Reads the length, drops the newline after it and then takes that many raw bytes. When the
// message has ended, the length stays 0 and the field is empty, which copy_under_limit uses to
// recognise a child that sent nothing. Fields must be taken in the order they were put.
std::string take_field(std::istringstream& in) {
  std::size_t size = 0;
  in >> size;
  in.get();
  std::string field(size, '\0');
  in.read(field.data(), static_cast<std::streamsize>(size));
  return field;
}

// Room left for the tags to grow into: less than the cover needs.
constexpr std::uintmax_t ROOM = 64 << 10;

// Puts the M4A where it cannot grow much, in a child process; sets *m4a to where it now is,
// or returns why this machine cannot.
using RoomLimit = std::function<std::string(const Pair&, fs::path* m4a)>;

// Reads errno, so it has to be called directly after the call that failed, before anything else
// can change it.
std::string system_failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// A copy of the M4A on a tmpfs of its own, filled up to ROOM; the mount lives and dies with
// the child's mount namespace.
std::string on_full_disk(const Pair& pair, fs::path* m4a) {
  if (geteuid() != 0) return "mounting a tmpfs needs root";
  // Gives the child its own mount namespace. This affects the whole process and is not undone, one
  // reason why a limit must run in a forked child.
  if (unshare(CLONE_NEWNS) != 0) return system_failure("unshare");
  // A new namespace can still share mount events with the one it was copied from. Making the whole
  // tree private first keeps the tmpfs below from appearing in the parent's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return system_failure("making the mounts private");
  const fs::path disk = pair.m4a.parent_path() / "disk";
  fs::create_directory(disk);
  // The disk gets the M4A's size plus 524,288 bytes, enough for the copy and some bookkeeping. The
  // filler then takes the surplus, so the exact overhead of the file system need not be known.
  const std::string size = "size=" + std::to_string(fs::file_size(pair.m4a) + (512 << 10));
  if (mount("tessalind-test", disk.c_str(), "tmpfs", 0, size.c_str()) != 0)
    return system_failure("mounting a tmpfs");
  *m4a = disk / pair.m4a.filename();
  fs::copy_file(pair.m4a, *m4a);
  struct statvfs free_space {};
  if (statvfs(disk.c_str(), &free_space) != 0) return system_failure("statvfs");
  // f_bavail counts blocks of f_frsize bytes, so the product is the free space in bytes.
  const std::uintmax_t left = free_space.f_bavail * free_space.f_frsize;
  // Written after the M4A is copied, since the copy would not fit otherwise. With 500,000 bytes
  // left, the filler takes 500,000 - 65,536 = 434,464. The cover of 200,000 bytes then cannot fit.
  if (left > ROOM) write_bytes(disk / "filler", std::string(left - ROOM, '\0'));
  return "";
}

// The M4A where it is, with the process allowed files only ROOM larger; with SIGXFSZ ignored
// a write past that fails with EFBIG instead of killing the process.
std::string under_size_limit(const Pair& pair, fs::path* m4a) {
  *m4a = pair.m4a;
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return system_failure("getrlimit");
  // Lowers only the soft limit and leaves the hard one as it was. The limit is an absolute file
  // size, hence the current size plus ROOM, and it holds for every file the process writes from
  // here on, which again calls for a child.
  limit.rlim_cur = fs::file_size(pair.m4a) + ROOM;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return system_failure("setrlimit");
  return "";
}

// What the child sends back.
struct ChildRun {
  std::string skipped;  ///< why the limit could not be set; nothing ran
  std::string error;    ///< what went wrong in the child, outside the step
  bool result = false;
  Lines printed;
  std::string m4a_path;   ///< where the child's M4A was
  std::string m4a_bytes;  ///< and what it held after the step
};

std::string child_message(const Pair& pair, const RoomLimit& limit) {
  std::string message;
  try {
    fs::path m4a;
    std::string skipped = limit(pair, &m4a);
    if (!skipped.empty()) {
      put_field(message, "skipped");
      put_field(message, skipped);
      return message;
    }
    const StepRun run = copy_metadata(pair, m4a);
    put_field(message, run.result ? "true" : "false");
    std::string printed;
    for (const std::string& line : run.printed) printed += line + "\n";
    put_field(message, printed);
    put_field(message, m4a.string());
    put_field(message, read_bytes(m4a));
  } catch (const std::exception& e) {
    message.clear();
    put_field(message, "error");
    put_field(message, e.what());
  }
  return message;
}

// Copies the tags in a forked child under the limit, which then ends without running anything
// of this process's (no exit handlers, no gtest).
ChildRun copy_under_limit(const Pair& pair, const RoomLimit& limit) {
  ChildRun run;
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error(system_failure("pipe"));
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(system_failure("fork"));
  if (pid == 0) {
    close(fds[0]);
    const std::string message = child_message(pair, limit);
    // write may accept only part of the data, so the loop continues from what was sent and repeats
    // a call that a signal interrupted. The message is larger than a pipe usually holds, so the
    // child blocks here until the parent reads.
    for (std::size_t sent = 0; sent < message.size();) {
      ssize_t put = write(fds[1], message.data() + sent, message.size() - sent);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) _exit(1);
      sent += static_cast<std::size_t>(put);
    }
    // _exit also leaves the stdio buffers inherited from the parent unflushed, so pending gtest
    // output is not printed a second time.
    _exit(0);
  }
  // The parent must close its copy of the write end. The read below returns 0 only when no process
  // has that end open, so it would otherwise wait forever.
  close(fds[1]);
  std::string message;
  char buffer[65536];
  // Reads to the end before waiting for the child. In the other order both would hang: the child
  // blocked on a full pipe with about a megabyte to send, the parent waiting for it to exit.
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    message.append(buffer, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // The raw wait status, not the exit code: on Linux an exit with 1 appears as 256, and a child
  // killed by a signal has the signal's number in the low bits.
  const std::string ended = " (wait status " + std::to_string(status) + ")";
  std::istringstream in(message);
  const std::string kind = take_field(in);
  if (kind == "skipped") run.skipped = take_field(in);
  else if (kind == "error") run.error = take_field(in) + ended;
  else if (kind != "true" && kind != "false") run.error = "the child sent nothing" + ended;
  else {
    run.result = kind == "true";
    run.printed = split_lines(take_field(in));
    run.m4a_path = take_field(in);
    run.m4a_bytes = take_field(in);
  }
  return run;
}

// A write that fails while the audio moves to make room for a big cover: the step says so
// with the system's reason rather than counting a copy. What lands past the file's old end
// is written first, so that write is the one that fails and the file is left as it was.
TEST_F(TagTransfer, FailedWritesAreReported) {
  struct Case {
    const char* name;
    RoomLimit limit;
    const char* reason;
  };
  const Case cases[] = {
      {"a full disk", on_full_disk, "No space left on device"},
      {"a file size limit", under_size_limit, "File too large"},
  };
  // Collects the cases this machine cannot set up, so that the others still run and are checked.
  // The test is marked as skipped at the end, with each reason.
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir case_dir;
    Pair pair = make_long_pair(case_dir, 4);
    append_id3_chunk(pair.wav,
                     id3_tag(3, {id3_text("TIT2", {"No room"}), id3_picture(small_png(200000))}));
    const std::string before = read_bytes(pair.m4a);

    ChildRun run = copy_under_limit(pair, c.limit);

    if (!run.skipped.empty()) {
      skipped += std::string(c.name) + ": " + run.skipped + "; ";
      continue;
    }
    // With an error the remaining fields of the run were never filled, so checking them would only
    // add misleading failures.
    ASSERT_EQ(run.error, "");
    EXPECT_FALSE(run.result);
    // Uses the path the child reported, because on the full disk the step worked on a copy under
    // the tmpfs and not on pair.m4a.
    EXPECT_EQ(run.printed, Lines{tag_step_error("cannot save " + run.m4a_path + ": " + c.reason)});
    EXPECT_TRUE(run.m4a_bytes == before) << "the file changed";
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST_F(TagTransfer, UpperCaseChunkId) {
  Pair pair = make_pair(dir, 3, {id3_text("TIT2", {"Upper"})}, "ID3 ");
  EXPECT_TRUE(copy_metadata(pair).result);
  EXPECT_EQ(shown(pair.m4a, "title"), "Upper");
}

TEST_F(TagTransfer, StepLines) {
  struct Case {
    const char* name;
    // Runs on a fresh, untagged pair and turns it into the case's input.
    std::function<void(const Pair&)> arrange;
    // A function and not a fixed list, since error lines contain paths that are known only once
    // the pair exists.
    std::function<Lines(const Pair&)> lines;
    bool m4a_untouched;
  };
  auto ending = [](const std::string& last) {
    // Captures by value, which copies the string. The returned function outlives the parameter, so
    // a captured reference would dangle.
    return [=](const Pair&) { return Lines{TAG_STEP_START, last}; };
  };
  // The error is the step's one outcome line: "no additional tags found" after it would
  // contradict it.
  auto error_line = [](const std::string& text) {
    return [=](const Pair& pair) {
      // Replaces the first "M4A" and the first "WAV" in the text with the pair's real paths. Works
      // on a copy, as the captured text is const inside the lambda.
      std::string filled = text;
      if (size_t m4a = filled.find("M4A"); m4a != std::string::npos)
        filled.replace(m4a, 3, pair.m4a.string());
      if (size_t wav = filled.find("WAV"); wav != std::string::npos)
        filled.replace(wav, 3, pair.wav.string());
      return Lines{TAG_STEP_START, tag_step_error(filled)};
    };
  };
  auto nothing = [](const Pair&) {};
  const Case cases[] = {
      {"picture only",
       [](const Pair& p) { append_id3_chunk(p.wav, id3_tag(3, {id3_picture(small_png(200))})); },
       ending(TAGS_COPIED), false},
      {"WAV without a tag", nothing, ending(NO_TAGS_FOUND), false},
      {"mapped frames, none written",
       [](const Pair& p) {
         append_id3_chunk(p.wav,
                          id3_tag(4, {id3_text("TIT2", {" "}), id3_text("TRCK", {"x"}),
                                      id3_text("TBPM", {"fast"}), id3_picture(small_png(100))}));
       },
       ending(NO_TAGS_FOUND), false},
      {"an MP4 file named .wav",
       [](const Pair& p) { fs::copy_file(p.m4a, p.wav, fs::copy_options::overwrite_existing); },
       ending(NO_TAGS_FOUND), true},
      {"a RIFF file that is not WAVE",
       [](const Pair& p) {
         // Bytes 8 to 11 of a RIFF file hold its form type, normally "WAVE". Replacing them with
         // four others keeps the sizes valid, so only the type is wrong.
         std::string bytes = read_bytes(p.wav);
         write_bytes(p.wav, bytes.replace(8, 4, "AVI "));
       },
       ending(NO_TAGS_FOUND), true},
      {"a text file named .wav", [](const Pair& p) { write_bytes(p.wav, "not audio\n"); },
       ending(NO_TAGS_FOUND), true},
      // Opening this M4A would print an error line.
      {"not a WAV: the M4A is not even opened",
       [](const Pair& p) {
         write_bytes(p.wav, "not audio\n");
         write_bytes(p.m4a, std::string(4096, '\x17'));
       },
       ending(NO_TAGS_FOUND), true},
      {"M4A of garbage bytes",
       [](const Pair& p) {
         append_id3_chunk(p.wav, id3_tag(3, {id3_text("TIT2", {"T"})}));
         write_bytes(p.m4a, std::string(4096, '\x17'));
       },
       error_line("TagLib cannot read M4A as an MP4 file"), true},
      {"M4A missing",
       [](const Pair& p) {
         append_id3_chunk(p.wav, id3_tag(3, {id3_text("TIT2", {"T"})}));
         fs::remove(p.m4a);
       },
       error_line("cannot open M4A: No such file or directory"), true},
      // Deleted while ffmpeg ran.
      {"WAV missing", [](const Pair& p) { fs::remove(p.wav); },
       error_line("cannot open WAV: No such file or directory"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair = make_pair(dir, 3, {});
    c.arrange(pair);
    // Taken after arrange, so that the case's own changes count as the starting point. It covers
    // the whole directory, which means that creating a missing M4A would be noticed too.
    auto before = snapshot(dir.path);
    EXPECT_EQ(tag_step_lines(pair), c.lines(pair));
    if (c.m4a_untouched) {
      EXPECT_TRUE(snapshot(dir.path) == before) << "a file changed";
    }
    EXPECT_EQ(read_bytes(pair.wav), before[pair.wav.string()]) << "the source changed";
  }
}

// Lines of the whole program after the success and Verified lines: the tag step's, to the job's
// end.
Lines job_lines(const CommandRun& run) {
  // Expects the success line with the Verified line directly after it and returns what follows up
  // to the next empty line. If the job printed nothing more, the result is empty, which is what
  // JobSkipsTheStep looks for. If the two lines are not found, the full output is returned
  // instead, so the failed comparison shows what the program printed.
  Lines all = transcript(run.out);
  auto start = std::find(all.begin(), all.end(), ALAC_SUCCESS);
  if (start == all.end() || start + 1 == all.end() || start[1] != verified())
    return {"no success and Verified lines in:", run.out + run.err};
  auto end = std::find(start, all.end(), "");
  return Lines(start + 2, end);
}

TEST_F(TagTransfer, EndToEndId3OverRiffInfo) {
  fs::path wav = dir / "song.wav";
  // The INFO title and artist differ from those in the ID3 tag below, so the expected values show
  // that ID3 wins where both name the same tag.
  make_audio(wav, 48000, "pcm_s24le", 2, 0.5,
             {"-metadata", "title=Info title", "-metadata", "artist=Info artist"});
  // 101 bytes is the smallest picture the step copies.
  std::string png = small_png(101);
  append_id3_chunk(wav, id3_tag(3, {id3_text("TIT2", {"ID3 title"}, Id3Encoding::Utf16),
                                    id3_text("TPE1", {"ID3 artist"}), id3_text("TRCK", {"3/12"}),
                                    id3_text("TPOS", {"1/2"}), id3_text("TBPM", {"128.9"}),
                                    id3_comment("Hello"), id3_picture(png)}));

  CommandRun run = run_tessalind({wav.string()});

  ASSERT_EQ(run.exit_status, 0) << run.err;
  // The first line is the separator in this build, the counterpart of WarningComesFirst below.
  EXPECT_EQ(split_lines(run.out).front(), SEPARATOR);  // no start-up warning
  EXPECT_EQ(job_lines(run), alac_tag_step(TAGS_COPIED));
  fs::path m4a = dir / "song.m4a";
  auto tags = shown_tags(m4a);
  EXPECT_EQ(tags["title"], "ID3 title");
  EXPECT_EQ(tags["artist"], "ID3 artist");
  EXPECT_EQ(tags["track"], "3/12");
  EXPECT_EQ(tags["disc"], "1/2");
  EXPECT_EQ(tags["comment"], "Hello");
  Atoms atoms = read_atoms(m4a);
  EXPECT_EQ(atoms.tmpo, 128);
  EXPECT_EQ(atoms.cover_count, 1);
  EXPECT_EQ(atoms.cover_type, PNG);
  EXPECT_TRUE(atoms.cover == png);
  EXPECT_EQ(audio_md5(m4a), audio_md5(wav));
}

// ffmpeg itself carries a WAV's picture into "covr", typed BMP; the step writes it again, still
// typed BMP, once it is over the threshold.
TEST_F(TagTransfer, EndToEndCoverThreshold) {
  CommandRun made = run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=blue:s=2x2",
                                 "-frames:v", "1", "-y", (dir / "p.bmp").string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const std::string bmp = read_bytes(dir / "p.bmp");
  struct Case {
    std::size_t size;
    bool copied;
  };
  // One byte on each side of the limit. Both outputs contain the BMP, since ffmpeg put it there,
  // so only the step's outcome line tells whether the step wrote it: nothing found at 100, tags
  // copied at 101.
  for (const Case& c : {Case{100, false}, Case{101, true}}) {
    SCOPED_TRACE(c.size);
    // A directory for each size, so that the second run does not meet the song.m4a of the first.
    ScratchDir run_dir;
    fs::path wav = run_dir / "song.wav";
    fs::copy_file(templates().wav, wav);
    std::string image = bmp;
    image.resize(c.size, '\0');
    append_id3_chunk(wav, id3_tag(3, {id3_picture(image, "", "image/bmp")}));

    CommandRun run = run_tessalind({wav.string()});

    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(job_lines(run), alac_tag_step(c.copied ? TAGS_COPIED : NO_TAGS_FOUND));
    Atoms atoms = read_atoms(run_dir / "song.m4a");
    EXPECT_EQ(atoms.cover_count, 1);
    EXPECT_EQ(atoms.cover_type, BMP);
    EXPECT_TRUE(atoms.cover == image);
  }
}

// The whole program on one WAV whose tag has several values in a frame, a genre by number,
// an original performer, a content group, a subtitle and a GIF cover.
TEST_F(TagTransfer, EndToEndFramesBesideTheirAtoms) {
  fs::path wav = dir / "cover.wav";
  fs::copy_file(templates().wav, wav);
  const std::string gif = small_image("gif", 400);
  append_id3_chunk(
      wav, id3_tag(4, {id3_text("TPE1", {"Artist A", "Artist B"}, Id3Encoding::Utf8),
                       id3_text("TOPE", {"First Band"}), id3_text("TCON", {"17", "Rock & Roll"}),
                       id3_text("TIT1", {"Piano Concerto"}), id3_text("TIT3", {"Op. 16"}),
                       id3_picture(gif, "", "image/gif")}));

  CommandRun run = run_tessalind({wav.string()});

  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(job_lines(run), alac_tag_step(TAGS_COPIED));
  fs::path m4a = dir / "cover.m4a";
  auto tags = shown_tags(m4a);
  EXPECT_EQ(tags["artist"], "Artist A/Artist B");
  EXPECT_EQ(tags["ORIGINAL ARTIST"], "First Band");
  EXPECT_EQ(tags["genre"], "Rock/Rock & Roll");
  EXPECT_EQ(tags["grouping"], "Piano Concerto");
  EXPECT_EQ(tags["SUBTITLE"], "Op. 16");
  Atoms atoms = read_atoms(m4a);
  EXPECT_EQ(atoms.cover_count, 1);
  EXPECT_EQ(atoms.cover_type, GIF);
  EXPECT_TRUE(atoms.cover == gif);
  EXPECT_EQ(audio_md5(m4a), audio_md5(wav));
}

TEST_F(TagTransfer, EndToEndWithoutTag) {
  fs::path wav = dir / "plain.wav";
  fs::copy_file(templates().wav, wav);
  CommandRun run = run_tessalind({wav.string()});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(job_lines(run), untagged_step());
  EXPECT_NE(run.out.find("Successful: 1 files"), std::string::npos) << run.out;
}

// The build without TagLib: run by CI in its own build folder (ctest -R NoTagLib).
class NoTagLib : public testing::Test {
 protected:
  // The opposite condition to TagTransfer's, so in either build one of the two fixtures runs and
  // the other is skipped.
  void SetUp() override {
    if (TAG_EDITOR_AVAILABLE) GTEST_SKIP() << "built with TagLib";
  }
  ScratchDir dir;
};

TEST_F(NoTagLib, WarningComesFirst) {
  CommandRun run = run_tessalind({});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(split_lines(run.out).front(), TAGLIB_WARNING);
}

TEST_F(NoTagLib, JobSkipsTheStep) {
  fs::path wav = dir / "song.wav";
  fs::copy_file(templates().wav, wav);
  append_id3_chunk(wav, id3_tag(3, {id3_text("TIT2", {"ID3 title"})}));
  CommandRun run = run_tessalind({wav.string()});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  // No lines between Verified and the end of the job: neither the start line nor an outcome is
  // printed, yet the job still counts as successful.
  EXPECT_EQ(job_lines(run), Lines{});
  EXPECT_NE(run.out.find("Successful: 1 files"), std::string::npos) << run.out;
}

// Calls the copy directly, which the job in this build does not show: it must return false, print
// nothing and leave both files as they are, even though the WAV has a tag worth copying.
TEST_F(NoTagLib, CopyTouchesNothing) {
  Pair pair = make_pair(dir, 3, {id3_text("TIT2", {"ID3 title"})});
  auto before = snapshot(dir.path);
  StepRun run = copy_metadata(pair);
  EXPECT_FALSE(run.result);
  EXPECT_EQ(run.printed, Lines{});
  EXPECT_TRUE(snapshot(dir.path) == before);
}

}  // namespace
