// FLAC and AIFF sources through the whole program with real ffmpeg, as a user runs it: each
// becomes an ALAC file by the rules a WAV follows, its tags and cover go through the one tag
// table, and its audio is compared with the source's by decoding both at full depth. What was
// written is read with ffprobe and ffmpeg, and what they do not show through TagLib.
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "id3_fixture.h"
#include "source_fixture.h"
#include "tag_editor.h"
#include "test_support.h"
#include "transcript.h"

namespace {

using Tags = std::map<std::string, std::string>;

// The container tags as ffprobe reads them.
Tags shown_tags(const fs::path& m4a) {
  Tags tags;
  const nlohmann::json report = probe_report(m4a);
  auto format = report.find("format");
  if (format == report.end() || !format->contains("tags")) return tags;
  for (const auto& [key, value] : format->at("tags").items()) tags[key] = value.get<std::string>();
  return tags;
}

// The atoms ffprobe leaves out, as the way back reads them: the tempo, publisher and ISRC.
Tags unshown_atoms(const fs::path& m4a) {
  Tags atoms;
  tessalind::M4aTags tags;
  std::string error;
  if (tessalind::read_m4a_tags(m4a.string(), &tags, &error) != tessalind::TagRead::Read)
    return atoms;
  for (const tessalind::M4aAtom& atom : tags.atoms)
    if (atom.name == "tmpo" || atom.name == "©pub" || atom.name == "©src")
      atoms[atom.name] = atom.text;
  return atoms;
}

// Only the tags a case names are compared; the encoder's and the brand's are ffmpeg's own.
Tags only(const Tags& all, const Tags& expected) {
  Tags kept;
  for (const auto& [key, value] : expected) {
    if (auto found = all.find(key); found != all.end()) kept[key] = found->second;
  }
  return kept;
}

class Sources : public testing::Test {
 protected:
  CommandRun run(const std::vector<std::string>& arguments, CommandOptions options = {}) {
    if (options.cwd.empty()) options.cwd = dir.path.string();
    return run_tessalind(arguments, options);
  }

  // A run's transcript against the one expected, the whole output shown when they differ.
  void expect_transcript(const CommandRun& r, const Lines& expected, int exit_status = 0) {
    EXPECT_EQ(r.exit_status, exit_status) << r.out << r.err;
    const Lines actual = transcript(r.out);
    EXPECT_TRUE(matches(actual, expected)) << "expected:\n"
                                           << join_lines(expected) << "printed:\n"
                                           << r.out << r.err;
  }

  // The ALAC file holds the source's samples at their depth, decoded at 32 bits on both sides.
  void expect_same_audio(const std::string& source, const std::string& m4a, int bits) {
    EXPECT_EQ(audio_md5(dir / m4a), audio_md5(dir / source)) << source;
    const nlohmann::json stream = audio_stream(dir / m4a);
    EXPECT_EQ(stream.value("codec_name", ""), "alac") << m4a;
    EXPECT_EQ(stream.value("bits_per_raw_sample", ""), std::to_string(bits)) << m4a;
  }

  ScratchDir dir;
};

// The tags through the build with TagLib; the build without it carries ffmpeg's own alone.
bool with_taglib() { return tessalind::TAG_EDITOR_AVAILABLE; }

TEST_F(Sources, FlacAt16And24BitsKeepsItsSamplesTagsAndFrontCover) {
  const std::string back_cover = small_image("jpg", 300);
  const std::string front_cover = small_png(400);
  struct Case {
    std::string name;
    int rate;
    std::vector<std::string> make;  // ffmpeg's output options
    int bits;
    std::vector<std::pair<std::string, std::string>> fields;
    Tags expected;        // as ffprobe shows them
    Tags expected_atoms;  // the ones it does not show
  };
  const Case cases[] = {
      // The total apart, the disc as "n/m", two artists, the first names taggers write.
      {"sixteen.flac",
       44100,
       {},
       16,
       {{"TITLE", "Sixteen"},
        {"ARTIST", "Artist A"},
        {"ARTIST", "Artist B"},
        {"ALBUM", "Lossless"},
        {"ALBUMARTIST", "The Band"},
        {"DATE", "2024"},
        {"GENRE", "Jazz"},
        {"TRACKNUMBER", "3"},
        {"TRACKTOTAL", "12"},
        {"DISCNUMBER", "1/2"},
        {"COMMENT", "Recorded live"},
        {"GROUPING", "Set one"},
        {"COMPOSER", "Someone"},
        {"COPYRIGHT", "2024 Label"},
        {"ORGANIZATION", "Label Records"},
        {"ISRC", "USABC2400001"},
        {"BPM", "120"}},
       {{"title", "Sixteen"},
        {"artist", "Artist A/Artist B"},
        {"album", "Lossless"},
        {"album_artist", "The Band"},
        {"date", "2024"},
        {"genre", "Jazz"},
        {"track", "3/12"},
        {"disc", "1/2"},
        {"comment", "Recorded live"},
        {"grouping", "Set one"},
        {"composer", "Someone"},
        {"copyright", "2024 Label"}},
       {{"tmpo", "120"}, {"©pub", "Label Records"}, {"©src", "USABC2400001"}}},
      // The track as "n/m", the disc's total apart, the other names taggers write, in lower case.
      {"twenty-four.flac",
       96000,
       {"-sample_fmt", "s32"},
       24,
       {{"title", "Twenty-four"},
        {"TRACKNUMBER", "5/9"},
        {"DISCNUMBER", "2"},
        {"TOTALDISCS", "3"},
        {"DESCRIPTION", "A description"},
        {"GENRE", "Ambient"},
        {"GENRE", "Drone"},
        {"LABEL", "Small Label"}},
       {{"title", "Twenty-four"},
        {"track", "5/9"},
        {"disc", "2/3"},
        {"comment", "A description"},
        {"genre", "Ambient/Drone"}},
       {{"©pub", "Small Label"}}},
  };
  Lines expected = banner() + Lines{"Processing 2 files:", "  FLAC → ALAC: 2 files", ""};
  int i = 0;
  for (const Case& c : cases) {
    make_audio(dir / c.name, c.rate, "flac", 2, 0.5, c.make);
    // The front cover after a back cover: the front one is the ALAC's cover all the same.
    set_flac_blocks(dir / c.name,
                    {vorbis_comment(c.fields), flac_picture(4, back_cover, "image/jpeg"),
                     flac_picture(3, front_cover)});
    const std::string stem = c.name.substr(0, c.name.size() - 5);
    Lines job = flac_job(c.name, stem + ".m4a", TAGS_COPIED);
    // The job names the title and album artist the probe reads, as for a WAV.
    Lines announced = {"  Title: " + c.expected.at("title")};
    if (c.expected.count("album_artist"))
      announced.push_back("  Album Artist: " + c.expected.at("album_artist"));
    job.insert(job.begin() + 1, announced.begin(), announced.end());
    expected = expected +
               mark(++i, 2, job, std::to_string(c.rate) + "Hz, " + std::to_string(c.bits) + "-bit");
  }
  const auto before = snapshot(dir.path);

  expect_transcript(run({"sixteen.flac", "twenty-four.flac"}), expected + summary(2, 0));

  for (const auto& [path, bytes] : before) EXPECT_EQ(read_bytes(path), bytes) << path;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string m4a = c.name.substr(0, c.name.size() - 5) + ".m4a";
    expect_same_audio(c.name, m4a, c.bits);
    if (!with_taglib()) continue;
    EXPECT_EQ(only(shown_tags(dir / m4a), c.expected), c.expected);
    EXPECT_EQ(unshown_atoms(dir / m4a), c.expected_atoms);
    const std::vector<std::string> covers = m4a_covers(dir / m4a);
    ASSERT_EQ(covers.size(), 1u);
    EXPECT_TRUE(covers[0] == front_cover) << "the cover is not the front cover";
  }
}

// AIFF's text chunks fill the atoms its ID3 chunk leaves empty; AIFF-C of little-endian samples
// ("sowt") converts as AIFF does, and so does an extension in upper case.
TEST_F(Sources, AiffAndAiffCKeepTheirSamplesTextChunksAndId3Tags) {
  struct Chunk {
    std::string id, body;
  };
  struct Case {
    std::string name;
    std::string codec;
    int bits;
    std::vector<Chunk> chunks;
    Lines announced;
    std::string tag_step_last;
    Tags expected;
    std::string cover;
  };
  const std::string cover = small_png(300);
  const std::string id3 =
      id3_tag(3, {id3_text("TIT2", {"ID3 title"}), id3_text("TALB", {"ID3 album"}),
                  id3_text("TRCK", {"4/10"}), id3_picture(cover)});
  const Case cases[] = {
      {"LOUD.AIF", "pcm_s16be", 16, {}, {}, NO_TAGS_FOUND, {}, ""},
      {"song.aiff",
       "pcm_s24be",
       24,
       {{"NAME", "Chunk title"},
        {"AUTH", "Chunk artist"},
        {"(c) ", "2024 Someone"},
        {"ANNO", "First note"},
        {"ANNO", "Second note"},
        {"ID3 ", id3}},
       {"  Title: ID3 title"},
       TAGS_COPIED,
       {{"title", "ID3 title"},
        {"artist", "Chunk artist"},
        {"album", "ID3 album"},
        {"track", "4/10"},
        {"copyright", "2024 Someone"},
        {"comment", "First note/Second note"}},
       cover},
      {"take.aifc",
       "pcm_s16le",
       16,
       {{"NAME", "Little-endian take"}, {"AUTH", "Someone Else"}},
       {"  Title: Little-endian take"},
       TAGS_COPIED,
       {{"title", "Little-endian take"}, {"artist", "Someone Else"}},
       ""},
  };
  Lines expected = banner() + Lines{"Processing 3 files:", "  AIFF → ALAC: 3 files", ""};
  std::vector<std::string> names;
  int i = 0;
  for (const Case& c : cases) {
    make_audio(dir / c.name, 44100, c.codec, 2, 0.5, {"-f", "aiff"});
    for (const Chunk& chunk : c.chunks) append_aiff_chunk(dir / c.name, chunk.id, chunk.body);
    const std::string stem = c.name.substr(0, c.name.find('.'));
    Lines job = source_job(c.name, stem + ".m4a", c.tag_step_last);
    job.insert(job.begin() + 1, c.announced.begin(), c.announced.end());
    expected = expected + mark(++i, 3, job, "44100Hz, " + std::to_string(c.bits) + "-bit");
    names.push_back(c.name);
  }
  const auto before = snapshot(dir.path);

  expect_transcript(run(names), expected + summary(3, 0));

  for (const auto& [path, bytes] : before) EXPECT_EQ(read_bytes(path), bytes) << path;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string m4a = c.name.substr(0, c.name.find('.')) + ".m4a";
    expect_same_audio(c.name, m4a, c.bits);
    if (!with_taglib()) continue;
    EXPECT_EQ(only(shown_tags(dir / m4a), c.expected), c.expected);
    const std::vector<std::string> covers = m4a_covers(dir / m4a);
    EXPECT_TRUE(covers == (c.cover.empty() ? std::vector<std::string>{} : std::vector{c.cover}));
  }
}

// Files that are odd but whole: a FLAC behind an ID3v2 tag, which ffmpeg and the tag step pass
// over for its Vorbis comment; an AIFF with a comment chunk (COMT) and an odd-sized chunk with
// its pad byte before its text chunk, which the chunk walk must step over exactly.
TEST_F(Sources, OddButWholeFilesConvertWithTheirTags) {
  make_audio(dir / "behind-id3.flac", 44100, "flac", 2, 0.5);
  // A tag past 128 bytes, whose size takes more than one byte of seven bits.
  set_flac_blocks(dir / "behind-id3.flac", {vorbis_comment({{"TITLE", "From Vorbis"}})},
                  id3_tag(3, {id3_text("TIT2", {"From ID3"}), id3_text("TPE1", {"ID3 artist"}),
                              id3_text("TIT3", {std::string(400, 'c')})}));
  make_audio(dir / "commented.aiff", 48000, "pcm_s16be", 1, 0.5, {"-f", "aiff"});
  append_aiff_chunk(dir / "commented.aiff", "COMT", aiff_comments({"A marker's note"}));
  append_aiff_chunk(dir / "commented.aiff", "APPL", "odd");  // 3 bytes, then its pad byte
  append_aiff_chunk(dir / "commented.aiff", "NAME", "After the odd one");
  append_aiff_chunk(dir / "commented.aiff", "AUTH", "Someone");

  Lines first = flac_job("behind-id3.flac", "behind-id3.m4a", TAGS_COPIED);
  first.insert(first.begin() + 1, "  Title: From Vorbis");
  Lines second = source_job("commented.aiff", "commented.m4a", TAGS_COPIED);
  second.insert(second.begin() + 1, "  Title: After the odd one");
  expect_transcript(
      run({"behind-id3.flac", "commented.aiff"}),
      banner() +
          Lines{"Processing 2 files:", "  FLAC → ALAC: 1 files", "  AIFF → ALAC: 1 files", ""} +
          mark(1, 2, first) + mark(2, 2, second, "48000Hz, 16-bit") + summary(2, 0));

  expect_same_audio("behind-id3.flac", "behind-id3.m4a", 16);
  expect_same_audio("commented.aiff", "commented.m4a", 16);
  if (!with_taglib()) return;
  const Tags vorbis = {{"title", "From Vorbis"}};
  EXPECT_EQ(only(shown_tags(dir / "behind-id3.m4a"), {{"title", ""}, {"artist", ""}}), vorbis);
  const Tags chunks = {{"title", "After the odd one"}, {"artist", "Someone"}};
  EXPECT_EQ(only(shown_tags(dir / "commented.m4a"), chunks), chunks);
}

// What ALAC cannot hold is said as for a WAV: a 32-bit FLAC is stored at 24 bits with its note
// and compared at 24 bits; an AIFF of 10 channels fails before ffmpeg runs, and so does a file
// named .flac that is none. Each leaves nothing, and the batch goes on.
TEST_F(Sources, WhatAlacCannotHoldIsSaidAsForAWav) {
  write_flac_32(dir / "deep.flac", 44100, 2, 10000);
  make_audio(dir / "wide.aiff", 48000, "pcm_s16be", 10, 0.2, {"-f", "aiff"});
  write_bytes(dir / "garbage.flac", "not a FLAC file at all\n");
  make_audio(dir / "fine.aif", 44100, "pcm_s16be", 2, 0.2, {"-f", "aiff"});

  Lines deep = verified_as(source_job("deep.flac", "deep.m4a"), " at 24 bits" + FLAC_NO_MD5);
  deep.insert(deep.begin() + 2,
              "  Note: ALAC holds at most 24 bits; this 32-bit source is stored as 24-bit");
  // ffprobe takes it for a FLAC stream of 0 Hz; the job reads its first bytes, and shows no
  // format for it.
  const Lines garbage = {"Converting: garbage.flac", "  Output: garbage.m4a",
                         "  ❌ Not a FLAC file: it does not begin with a FLAC stream's header", ""};
  const Lines wide = {"Converting: wide.aiff", "  Output: wide.m4a",
                      "  ❌ ALAC holds at most 8 channels; this file has 10", ""};
  expect_transcript(
      run({"deep.flac", "fine.aif", "garbage.flac", "wide.aiff"}),
      banner() +
          Lines{"Processing 4 files:", "  FLAC → ALAC: 2 files", "  AIFF → ALAC: 2 files", ""} +
          mark(1, 4, deep, "44100Hz, 32-bit") + mark(2, 4, source_job("fine.aif", "fine.m4a")) +
          mark(3, 4, garbage, "") + mark(4, 4, wide, "48000Hz, 16-bit") + summary(2, 2),
      1);

  EXPECT_FALSE(fs::exists(dir / "garbage.m4a"));
  EXPECT_FALSE(fs::exists(dir / "wide.m4a"));
  EXPECT_EQ(audio_stream(dir / "deep.m4a").value("bits_per_raw_sample", ""), "24");
  // The top 24 bits of each sample are the ALAC's.
  const CommandRun source =
      run_command({"ffmpeg", "-v", "error", "-i", (dir / "deep.flac").string(), "-af",
                   "aformat=s32", "-c:a", "pcm_s24le", "-f", "md5", "-"});
  const CommandRun written =
      run_command({"ffmpeg", "-v", "error", "-i", (dir / "deep.m4a").string(), "-c:a", "pcm_s24le",
                   "-f", "md5", "-"});
  EXPECT_EQ(written.out, source.out);
  expect_same_audio("fine.aif", "fine.m4a", 16);
}

// FFmpeg 5.1 reads no FLAC frame that names 32-bit samples, as the reference encoder writes
// every one, and ends as if the stream held nothing: the job says so before its conversion and
// leaves nothing. A 32-bit FLAC whose frames take their depth from STREAMINFO it does decode.
TEST_F(Sources, AFlacDeeperThanFfmpegDecodesFailsBeforeItsConversion) {
  const CommandRun raw =
      run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=d=0.3", "-ac", "2", "-c:a",
                   "pcm_s32le", "-f", "s32le", (dir / "deep.raw").string()});
  ASSERT_EQ(raw.exit_status, 0) << raw.err;
  const CommandRun encoded =
      run_command({"flac", "-s", "--force-raw-format", "--endian=little", "--sign=signed",
                   "--channels=2", "--bps=32", "--sample-rate=44100", (dir / "deep.raw").string(),
                   "-o", (dir / "reference.flac").string()});
  ASSERT_EQ(encoded.exit_status, 0) << encoded.err;
  write_flac_32(dir / "verbatim.flac", 44100, 2, 10000);
  const CommandRun decoded = run_command(
      {"ffmpeg", "-v", "error", "-i", (dir / "reference.flac").string(), "-f", "s32le", "-"});
  if (!decoded.out.empty()) GTEST_SKIP() << "this ffmpeg decodes 32-bit FLAC frames";
  const Lines note = {"  Note: ALAC holds at most 24 bits; this 32-bit source is stored as 24-bit"};
  Lines verbatim =
      verified_as(source_job("verbatim.flac", "verbatim.m4a"), " at 24 bits" + FLAC_NO_MD5);
  verbatim.insert(verbatim.begin() + 2, note[0]);
  const Lines reference = {"Converting: reference.flac", "  Output: reference.m4a",
                           "  ❌ The ffmpeg found here decodes none of this FLAC's 32-bit samples "
                           "(FFmpeg decodes them from version 6.0); nothing was converted",
                           ""};
  expect_transcript(run({"reference.flac", "verbatim.flac"}),
                    banner() + Lines{"Processing 2 files:", "  FLAC → ALAC: 2 files", ""} +
                        mark(1, 2, reference, "44100Hz, 32-bit") +
                        mark(2, 2, verbatim, "44100Hz, 32-bit") + summary(1, 1),
                    1);
  EXPECT_FALSE(fs::exists(dir / "reference.m4a"));
  EXPECT_EQ(audio_stream(dir / "verbatim.m4a").value("bits_per_raw_sample", ""), "24");
}

// Compressed and companded samples (an AIFF-C's µ-law, A-law, IMA ADPCM or float, a WAV's
// ADPCM) are shown at the depth they decode to, with a note of what they were decoded from and
// what ALAC holds of them; only ffmpeg decodes them, and the Verified line says so.
TEST_F(Sources, CompressedSamplesSayWhatTheyWereDecodedFrom) {
  struct Case {
    const char* name;
    const char* codec;
    const char* source_format;
    std::string note;
    std::string how;
  };
  const Case cases[] = {
      {"adpcm.wav", "adpcm_ms", "44100Hz, 16-bit",
       "  Note: the WAV holds MS ADPCM samples; they are stored as the 16-bit PCM they decode to",
       " as ffmpeg decodes its MS ADPCM samples"},
      {"alaw.aifc", "pcm_alaw", "44100Hz, 16-bit",
       "  Note: the AIFF-C holds A-law samples; they are stored as the 16-bit PCM they decode to",
       " as ffmpeg decodes its A-law samples"},
      {"fl32.aifc", "pcm_f32be", "44100Hz, 32-bit",
       "  Note: the AIFF-C holds 32-bit float samples; ALAC holds at most 24 bits, so they are "
       "stored as 24-bit PCM",
       " at 24 bits, as ffmpeg decodes its 32-bit float samples"},
      {"ima4.aifc", "adpcm_ima_qt", "44100Hz, 16-bit",
       "  Note: the AIFF-C holds IMA ADPCM samples; they are stored as the 16-bit PCM they "
       "decode to",
       " as ffmpeg decodes its IMA ADPCM samples"},
      {"ulaw.aifc", "pcm_mulaw", "44100Hz, 16-bit",
       "  Note: the AIFF-C holds µ-law samples; they are stored as the 16-bit PCM they decode to",
       " as ffmpeg decodes its µ-law samples"},
  };
  std::vector<std::string> names;
  for (const Case& c : cases) {
    const std::string format = std::string(c.name).ends_with(".wav") ? "wav" : "aiff";
    make_audio(dir / c.name, 44100, c.codec, 2, 0.3, {"-f", format});
    names.push_back(c.name);
  }
  const CommandRun r = run(names);
  int i = 0;
  Lines jobs;
  for (const Case& c : cases) {
    const std::string output =
        std::string(c.name).substr(0, std::string(c.name).find('.')) + ".m4a";
    Lines job = source_job(c.name, output, NO_TAGS_FOUND, c.how);
    job.insert(job.begin() + 2, c.note);
    // A WAV's chunks are kept for the way back.
    if (std::string(c.name).ends_with(".wav") && with_taglib()) job.insert(job.end() - 1, KEPT);
    jobs = jobs + mark(++i, 5, job, c.source_format);
  }
  expect_transcript(
      r, banner() +
             Lines{"Processing 5 files:", "  WAV → ALAC: 1 files", "  AIFF → ALAC: 4 files", ""} +
             jobs + summary(5, 0));
  // ALAC keeps every sample of the 16-bit decodes, and the float's top 24 bits.
  for (const Case& c : cases) {
    const std::string output =
        std::string(c.name).substr(0, std::string(c.name).find('.')) + ".m4a";
    const bool is_float = std::string(c.codec) == "pcm_f32be";
    EXPECT_EQ(audio_stream(dir / output).value("bits_per_raw_sample", ""), is_float ? "24" : "16")
        << c.name;
    if (!is_float) {
      EXPECT_EQ(audio_md5(dir / output), audio_md5(dir / c.name)) << c.name;
    }
  }
}

// A source the user may not read is named as one, and no name is claimed for it.
TEST_F(Sources, ASourceThatCannotBeReadSaysSo) {
  if (geteuid() != 0 || windows_build_under_test()) GTEST_SKIP() << "runs the batch as nobody";
  for (const char* name : {"a.wav", "b.flac", "c.aiff", "d.m4a"}) {
    const std::string ext = fs::path(name).extension().string();
    make_audio(
        dir / name, 44100,
        ext == ".m4a"    ? "alac"
        : ext == ".flac" ? "flac"
        : ext == ".aiff" ? "pcm_s16be"
                         : "pcm_s16le",
        2, 0.2,
        ext == ".aiff" ? std::vector<std::string>{"-f", "aiff"} : std::vector<std::string>{});
    fs::permissions(dir / name, fs::perms::none);
  }
  fs::permissions(dir.path, fs::perms::all);
  CommandOptions options;
  options.prefix = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  Lines jobs;
  int i = 0;
  for (const char* name : {"a.wav", "b.flac", "c.aiff", "d.m4a"})
    jobs = jobs + mark(++i, 4,
                       {std::string("Converting: ") + name,
                        "  ❌ The source cannot be read: Permission denied", ""},
                       "");
  expect_transcript(
      run({"."}, options),
      banner() +
          Lines{"Scanning folder: .", "Processing 4 files:", "  WAV → ALAC: 1 files",
                "  ALAC → WAV: 1 files", "  FLAC → ALAC: 1 files", "  AIFF → ALAC: 1 files", ""} +
          jobs + summary(0, 4),
      1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 4);
}

// An M4A made from a FLAC or an AIFF comes back as a WAV, as any M4A does, with every sample,
// proven against the hash it keeps of the samples it was made from.
TEST_F(Sources, AnM4aMadeFromThemComesBackAsAWav) {
  make_audio(dir / "a.flac", 44100, "flac", 2, 0.3, {"-sample_fmt", "s32"});
  make_audio(dir / "b.aiff", 44100, "pcm_s16be", 2, 0.3, {"-f", "aiff"});
  ASSERT_EQ(run({"a.flac", "b.aiff"}).exit_status, 0);
  const auto proven_job = [](const std::string& name, const std::string& output, int bits) {
    return verified_as(m4a_job(name, output, bits), "");
  };
  expect_transcript(run({"a.m4a", "b.m4a"}),
                    banner() + Lines{"Processing 2 files:", "  ALAC → WAV: 2 files", ""} +
                        mark(1, 2, proven_job("a.m4a", "a.wav", 24), "44100Hz, 24-bit") +
                        mark(2, 2, proven_job("b.m4a", "b.wav", 16)) + summary(2, 0));
  EXPECT_EQ(audio_md5(dir / "a.wav"), audio_md5(dir / "a.flac"));
  EXPECT_EQ(audio_md5(dir / "b.wav"), audio_md5(dir / "b.aiff"));
}

}  // namespace
