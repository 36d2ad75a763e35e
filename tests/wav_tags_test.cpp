// The way back: an M4A's tags and cover carried into an ID3v2 chunk of its WAV copy, through
// the whole program, read back with ffprobe, the RIFF chunk list and TagLib.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

#include "id3_fixture.h"
#include "tag_editor.h"
#include "test_support.h"
#include "transcript.h"

#if TESSALIND_WITH_TAGLIB
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#endif

namespace {

using tessalind::TAG_EDITOR_AVAILABLE;
using Tags = std::map<std::string, std::string>;

const std::string TITLE = "日本語のタイトル";
const std::string ALBUM_ARTIST = "Ünïcode 楽団";

// What the cycle must keep, as ffprobe names the tags.
const Tags CYCLE_TAGS = {
    {"title", TITLE},       {"artist", "Café Müller"},
    {"album", "Àlbum"},     {"album_artist", ALBUM_ARTIST},
    {"date", "2021-03-04"}, {"genre", "Jazz"},
    {"track", "3/12"},      {"disc", "1/2"},
};

// The IDs of the RIFF file's chunks, in file order.
std::vector<std::string> chunk_ids(const fs::path& wav) {
  const std::string bytes = read_bytes(wav);
  std::vector<std::string> ids;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(bytes[at + 4 + i]);
    ids.push_back(bytes.substr(at, 4));
    at += 8 + size + (size & 1);
  }
  return ids;
}

Tags format_tags(const fs::path& path) {
  return probe_report(path)["format"].value("tags", nlohmann::json::object()).get<Tags>();
}

// Copies the file into a folder of its own and runs the program on it there.
CommandRun convert_alone(const fs::path& file, const fs::path& folder,
                         CommandOptions options = {}) {
  fs::create_directories(folder);
  fs::copy_file(file, folder / file.filename());
  options.cwd = folder.string();
  return run_tessalind({file.filename().string()}, options);
}

fs::path converted(const fs::path& folder, const fs::path& source) {
  return folder /
         source.filename().replace_extension(source.extension() == ".wav" ? ".m4a" : ".wav");
}

// The whole transcript of one M4A-to-WAV job at 16 bits with these announce lines.
Lines one_m4a_job(const std::string& name, const Lines& announced, const Lines& tag_lines,
                  int bits = 16, bool with_cover = false) {
  Lines job = m4a_job(name + ".m4a", name + ".wav", bits, tag_lines, with_cover);
  job.insert(job.begin() + 1, announced.begin(), announced.end());
  return banner() + Lines{"Processing 1 files:", "  ALAC → WAV: 1 files", ""} +
         mark(1, 1, job, "44100Hz, " + std::to_string(bits) + "-bit") + summary(1, 0);
}

TEST(WavTags, WavToAlacToWavToAlacKeepsTheTagsAndEverySample) {
  ScratchDir dir;
  const fs::path source = dir / "song.wav";
  make_audio(source, 44100, "pcm_s24le", 2, 0.3);
  const Id3Encoding utf8 = Id3Encoding::Utf8;
  const std::string png = small_png(300);
  append_id3_chunk(
      source,
      id3_tag(4, {id3_text("TIT2", {TITLE}, utf8), id3_text("TPE1", {"Café Müller"}, utf8),
                  id3_text("TALB", {"Àlbum"}, utf8), id3_text("TPE2", {ALBUM_ARTIST}, utf8),
                  id3_text("TDRC", {"2021-03-04"}), id3_text("TCON", {"Jazz"}),
                  id3_text("TRCK", {"3/12"}), id3_text("TPOS", {"1/2"}), id3_picture(png)}));
  const std::string md5 = audio_md5(source);
  fs::path path = source;
  std::vector<CommandRun> runs;
  for (int step = 1; step <= 3; ++step) {
    const fs::path folder = dir / ("step" + std::to_string(step));
    runs.push_back(convert_alone(path, folder));
    ASSERT_EQ(runs.back().exit_status, 0) << runs.back().err;
    path = converted(folder, path);
    ASSERT_TRUE(fs::exists(path)) << runs.back().out;
    EXPECT_EQ(audio_md5(path), md5) << path;
    if (step == 1) forget_kept_chunks(path);
  }
  const fs::path wav = dir / "step2" / "song.wav";
  const Lines announced = TAG_EDITOR_AVAILABLE
                              ? Lines{"  Title: " + TITLE, "  Album Artist: " + ALBUM_ARTIST}
                              : Lines{};
  const Lines tag_lines =
      TAG_EDITOR_AVAILABLE ? Lines{TAG_STEP_START, WAV_TAGS_AND_COVER_WRITTEN} : Lines{};
  EXPECT_EQ(transcript(runs[1].out), one_m4a_job("song", announced, tag_lines, 24, true))
      << runs[1].out;
  if (!TAG_EDITOR_AVAILABLE) {
    // ffmpeg alone has no place in a WAV for most of the tags.
    const std::vector<std::string> ids = chunk_ids(wav);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "ID3 "), 0);
    return;
  }
  // The ID3 chunk is the WAV's one tag, the cover in it.
  EXPECT_EQ(chunk_ids(wav), (std::vector<std::string>{"fmt ", "data", "ID3 "}));
  EXPECT_NE(read_bytes(wav).find("APIC"), std::string::npos);
  EXPECT_EQ(m4a_covers(path), std::vector<std::string>{png});
  EXPECT_EQ(read_bytes(wav).substr(read_bytes(wav).rfind("ID3 ") + 8, 4), std::string("ID3\x03"));
  const Tags wav_tags = format_tags(wav);
  const Tags final_tags = format_tags(path);
  for (const auto& [key, value] : CYCLE_TAGS) {
    EXPECT_EQ(wav_tags.count(key) ? wav_tags.at(key) : "", value) << "WAV " << key;
    EXPECT_EQ(final_tags.count(key) ? final_tags.at(key) : "", value) << "ALAC " << key;
  }
#if TESSALIND_WITH_TAGLIB
  TagLib::MP4::File file(path.c_str(), false);
  ASSERT_TRUE(file.isValid());
  const TagLib::MP4::Tag* tag = file.tag();
  auto text = [&](const char* atom) {
    return tag->item(TagLib::String(atom, TagLib::String::UTF8))
        .toStringList()
        .toString()
        .to8Bit(true);
  };
  EXPECT_EQ(text("©nam"), TITLE);
  EXPECT_EQ(text("©ART"), "Café Müller");
  EXPECT_EQ(text("©alb"), "Àlbum");
  EXPECT_EQ(text("aART"), ALBUM_ARTIST);
  EXPECT_EQ(text("©day"), "2021-03-04");
  EXPECT_EQ(text("©gen"), "Jazz");
  EXPECT_EQ(tag->item("trkn").toIntPair().first, 3);
  EXPECT_EQ(tag->item("trkn").toIntPair().second, 12);
  EXPECT_EQ(tag->item("disk").toIntPair().first, 1);
  EXPECT_EQ(tag->item("disk").toIntPair().second, 2);
#endif
}

struct SourceCase {
  std::string name;
  std::vector<std::string> metadata;  // ffmpeg's output arguments for the M4A
  Lines announced;
  bool carried;  // whether the M4A holds tags the WAV tag step carries
  Tags wav_tags;
  Tags freeform;     // "----:com.apple.iTunes:" atoms set through TagLib, which ffmpeg cannot write
  Lines notes = {};  // the tag step's notes, after its first line
  void (*patch)(const fs::path&) = nullptr;  // changes the M4A's bytes after it is made
};

// Rewrites the first "©nam" data atom's UTF-8 text as UTF-16 (data type 2) of half as many
// characters, which keeps every size in the file: "Title!" becomes "Tit".
void title_as_utf16(const fs::path& m4a) {
  std::string bytes = read_bytes(m4a);
  const size_t name = bytes.find("\xA9nam");
  ASSERT_NE(name, std::string::npos);
  ASSERT_EQ(bytes.substr(name + 8, 4), "data");
  const size_t size = static_cast<unsigned char>(bytes[name + 7]) - 16;
  bytes[name + 15] = 2;
  const std::string text = bytes.substr(name + 20, size);
  for (size_t i = 0; i < size; ++i) bytes[name + 20 + i] = i % 2 ? text[i / 2] : '\0';
  write_bytes(m4a, bytes);
}

// Adds the freeform atoms to the M4A file, when TagLib is there to do it.
void add_freeform_atoms(const fs::path& m4a, const Tags& atoms) {
#if TESSALIND_WITH_TAGLIB
  TagLib::MP4::File file(m4a.c_str(), false);
  for (const auto& [name, text] : atoms)
    file.tag()->setItem(TagLib::String("----:com.apple.iTunes:" + name, TagLib::String::UTF8),
                        TagLib::StringList(TagLib::String(text, TagLib::String::UTF8)));
  ASSERT_TRUE(file.save());
#else
  (void)m4a;
  (void)atoms;
#endif
}

TEST(WavTags, OnlyAnM4aWithTagsGivesAnId3Chunk) {
  const SourceCase cases[] = {
      // ffmpeg names itself in an atom of its own; nothing a listener tagged.
      {"untagged", {}, {}, false, {}, {}},
      {"more",
       {"-metadata", "composer=Comp", "-metadata", "comment=Notes é", "-metadata", "grouping=Grp",
        "-metadata", "copyright=© 2024", "-metadata", "tmpo=120"},
       {},
       true,
       {{"composer", "Comp"},
        {"comment", "Notes é"},
        {"grouping", "Grp"},
        {"copyright", "© 2024"},
        {"TBPM", "120"},
        {"TOPE", "Orig"},
        {"TIT3", "Sub 副題"}},
       {{"ORIGINAL ARTIST", "Orig"}, {"SUBTITLE", "Sub 副題"}}},
      // Where other taggers keep the ISRC and the label.
      {"freeform",
       {},
       {},
       true,
       {{"TSRC", "USRC17607839"}, {"publisher", "Label Ltd"}},
       {{"ISRC", "USRC17607839"}, {"LABEL", "Label Ltd"}}},
      // ID3v2.3 holds a date as a year and a day and month, which only an ISO date fills.
      {"date",
       {"-metadata", "date=Oct 3, 1995"},
       {},
       true,
       {{"date", "1995-10-03"}},
       {},
       {"  Note: the date \"Oct 3, 1995\" is written as \"1995-10-03\", as an ID3v2.3 tag "
        "holds dates"}},
      {"undated",
       {"-metadata", "date=Autumn", "-metadata", "artist=A"},
       {},
       true,
       {{"artist", "A"}, {"date", ""}},
       {},
       {"  Note: the date \"Autumn\" is written as no date: it names no year, and an ID3v2.3 "
        "tag holds a year"}},
      // A title in UTF-16, which TagLib passes over.
      {"utf16",
       {"-metadata", "title=Title!"},
       {},
       true,
       {{"title", "Tit"}},
       {},
       {},
       title_as_utf16},
  };
  for (const SourceCase& c : cases) {
    ScratchDir dir;
    const fs::path m4a = dir / (c.name + ".m4a");
    std::vector<std::string> arguments = c.metadata;
    arguments.insert(arguments.end(), {"-f", "ipod"});
    make_audio(m4a, 44100, "alac", 2, 0.2, arguments);
    add_freeform_atoms(m4a, c.freeform);
    if (c.patch) c.patch(m4a);
    const CommandRun run = convert_alone(m4a, dir / "out");
    const fs::path wav = dir / "out" / (c.name + ".wav");
    const bool written = c.carried && TAG_EDITOR_AVAILABLE;
    Lines tag_lines = written ? wav_tag_step() : Lines{};
    if (written) tag_lines.insert(tag_lines.begin() + 1, c.notes.begin(), c.notes.end());
    EXPECT_EQ(transcript(run.out), one_m4a_job(c.name, c.announced, tag_lines)) << c.name;
    const std::vector<std::string> ids = chunk_ids(wav);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "ID3 "), written ? 1 : 0) << c.name;
    EXPECT_EQ(audio_md5(wav), audio_md5(m4a)) << c.name;
    if (!written) continue;
    const Tags tags = format_tags(wav);
    for (const auto& [key, value] : c.wav_tags)
      EXPECT_EQ(tags.count(key) ? tags.at(key) : "", value) << c.name << " " << key;
  }
}

// A child that could hang is ended after five minutes.
CommandOptions bounded(CommandOptions options = {}) {
  options.prefix.insert(options.prefix.begin(), {"timeout", "300"});
  return options;
}

// A 64x64 image of one colour made by ffmpeg: "red.png" names the colour and the format.
std::string cover_image(const fs::path& folder, const std::string& name) {
  const std::string colour = name.substr(0, name.find('.'));
  const CommandRun run =
      run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=" + colour + ":s=64x64",
                   "-frames:v", "1", "-y", (folder / name).string()},
                  bounded());
  EXPECT_EQ(run.exit_status, 0) << run.err;
  return read_bytes(folder / name);
}

// An ALAC file of a short tone made by ffmpeg, with these images of the folder as its attached
// pictures, in order, and these output arguments.
void make_m4a_with_covers(const fs::path& m4a, const std::vector<std::string>& images,
                          const std::vector<std::string>& metadata) {
  std::vector<std::string> argv = {"ffmpeg",
                                   "-v",
                                   "error",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "sine=frequency=440:sample_rate=44100:duration=0.3"};
  for (const std::string& image : images)
    argv.insert(argv.end(), {"-i", (m4a.parent_path() / image).string()});
  argv.insert(argv.end(), {"-map", "0:a", "-c:a", "alac"});
  for (std::size_t i = 0; i < images.size(); ++i)
    argv.insert(argv.end(), {"-map", std::to_string(i + 1)});
  if (!images.empty()) argv.insert(argv.end(), {"-c:v", "copy", "-disposition:v", "attached_pic"});
  argv.insert(argv.end(), metadata.begin(), metadata.end());
  argv.insert(argv.end(), {"-y", m4a.string()});
  const CommandRun run = run_command(argv, bounded());
  ASSERT_EQ(run.exit_status, 0) << run.err;
}

// The picture streams ffprobe finds in the file.
std::vector<nlohmann::json> picture_streams(const fs::path& path) {
  std::vector<nlohmann::json> pictures;
  for (const auto& stream : probe_report(path).value("streams", nlohmann::json::array()))
    if (stream.value("codec_type", "") == "video") pictures.push_back(stream);
  return pictures;
}

constexpr std::size_t MIB_16 = 16 << 20;

struct CoverCase {
  std::string name;
  std::vector<std::string> muxed;  ///< images ffmpeg puts into the M4A, in order
  std::string set;                 ///< else the one image TagLib sets as "covr"
  int set_type = 0;                ///< its data type: 12 GIF, 14 PNG, 0 none
  std::size_t set_size = 0;        ///< padded with zero bytes to this size
  bool titled = true;              ///< with a title beside the cover
  std::string mime;                ///< of the picture in the WAV; empty when none goes in
  std::string codec;               ///< ffprobe's name for that picture
  Lines tag_lines;                 ///< the tag step's lines after its first
};

TEST(WavTags, TheFirstCoverGoesIntoTheId3ChunkAndRoundTheCycle) {
  if (!TAG_EDITOR_AVAILABLE) GTEST_SKIP() << "built without the tag step";
  const Lines tags_and_cover = {WAV_TAGS_AND_COVER_WRITTEN};
  const std::string oversized_note =
      "  Note: the cover (16,777,217 bytes) is larger than 16 MiB and is not written into the WAV";
  const CoverCase cases[] = {
      {"jpeg", {"blue.jpg"}, "", 0, 0, true, "image/jpeg", "mjpeg", tags_and_cover},
      {"png_alone", {"red.png"}, "", 0, 0, false, "image/png", "png", {WAV_COVER_WRITTEN}},
      {"bmp", {"yellow.bmp"}, "", 0, 0, true, "image/bmp", "bmp", tags_and_cover},
      {"two_covers", {"red.png", "blue.jpg"}, "", 0, 0, true, "image/png", "png", tags_and_cover},
      // ffmpeg writes no GIF cover and no cover without a type: TagLib sets them.
      {"gif", {}, "green.gif", 12, 0, true, "image/gif", "gif", tags_and_cover},
      {"untyped_png", {}, "red.png", 0, 0, true, "image/png", "png", tags_and_cover},
      {"sixteen_mib", {}, "red.png", 14, MIB_16, true, "image/png", "png", tags_and_cover},
      {"over_sixteen_mib",
       {},
       "red.png",
       14,
       MIB_16 + 1,
       true,
       "",
       "",
       {oversized_note, WAV_TAGS_WRITTEN}},
      // Nothing is written then, and no ID3 chunk made.
      {"over_sixteen_mib_alone", {}, "red.png", 14, MIB_16 + 1, false, "", "", {oversized_note}},
  };
  for (const CoverCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const fs::path m4a = dir / (c.name + ".m4a");
    std::string first;
    for (const std::string& image : c.muxed) {
      const std::string bytes = cover_image(dir.path, image);
      if (first.empty()) first = bytes;
    }
    const std::string title = "Cover " + c.name;
    make_m4a_with_covers(m4a, c.muxed,
                         c.titled ? std::vector<std::string>{"-metadata", "title=" + title}
                                  : std::vector<std::string>{});
    if (!c.set.empty()) {
      first = cover_image(dir.path, c.set);
      if (first.size() < c.set_size) first.resize(c.set_size, '\0');
      set_m4a_covr(m4a, first, c.set_type);
    }
    ASSERT_FALSE(m4a_covers(m4a).empty());
    ASSERT_TRUE(m4a_covers(m4a).front() == first) << "ffmpeg muxed other bytes";

    const CommandRun run = convert_alone(m4a, dir / "back", bounded());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const fs::path wav = dir / "back" / (c.name + ".wav");
    const Lines announced = c.titled ? Lines{"  Title: " + title} : Lines{};
    EXPECT_EQ(transcript(run.out),
              one_m4a_job(c.name, announced, Lines{TAG_STEP_START} + c.tag_lines, 16, true))
        << run.out;

    // Read back by TagLib's WAV reader and by ffmpeg, neither of them our writer.
    const std::vector<WavPicture> pictures = wav_id3_pictures(wav);
    const std::vector<nlohmann::json> streams = picture_streams(wav);
    if (c.mime.empty()) {
      EXPECT_TRUE(pictures.empty());
      EXPECT_TRUE(streams.empty());
      const std::vector<std::string> ids = chunk_ids(wav);
      EXPECT_EQ(std::count(ids.begin(), ids.end(), "ID3 "), c.titled ? 1 : 0);
    } else {
      ASSERT_EQ(pictures.size(), 1u);
      EXPECT_TRUE(pictures[0].image == first) << "TagLib reads other bytes";
      EXPECT_EQ(pictures[0].mime_type, c.mime);
      EXPECT_EQ(pictures[0].type, 3);
      ASSERT_EQ(streams.size(), 1u);
      EXPECT_EQ(streams[0].value("codec_name", ""), c.codec);
      EXPECT_EQ(streams[0]["disposition"].value("attached_pic", 0), 1);
      EXPECT_EQ(streams[0]["tags"].value("comment", ""), "Cover (front)");
      EXPECT_TRUE(first_picture_by_ffmpeg(wav) == first) << "ffmpeg reads other bytes";
    }
    if (c.titled) {
      EXPECT_EQ(format_tags(wav)["title"], title);
    }

    // WAV -> ALAC -> WAV -> ALAC: the cover as it was, and the tags with it.
    fs::path path = wav;
    for (int step = 2; step <= 4; ++step) {
      const fs::path folder = dir / ("step" + std::to_string(step));
      const CommandRun next = convert_alone(path, folder, bounded());
      ASSERT_EQ(next.exit_status, 0) << next.out << next.err;
      path = converted(folder, path);
    }
    const std::vector<std::string> covers = m4a_covers(path);
    EXPECT_EQ(covers.size(), c.mime.empty() ? 0u : 1u);
    if (!covers.empty()) {
      EXPECT_TRUE(covers.front() == first) << "the cover changed on the way";
    }
    if (c.titled) {
      EXPECT_EQ(format_tags(path)["title"], title);
    }
    EXPECT_EQ(audio_md5(path), audio_md5(m4a));
  }
}

TEST(WavTags, AWriteThatFailsFailsTheJobAndLeavesNothing) {
  if (!TAG_EDITOR_AVAILABLE) GTEST_SKIP() << "built without the tag step";
  ScratchDir dir;
  const fs::path m4a = dir / "song.m4a";
  make_audio(m4a, 44100, "alac", 2, 0.2, {"-metadata", "title=T", "-f", "ipod"});
  // The whole file less a byte: ffmpeg's WAV fits, the one with the ID3 chunk does not.
  ASSERT_EQ(convert_alone(m4a, dir / "measured").exit_status, 0);
  const auto size = fs::file_size(dir / "measured" / "song.wav");

  CommandOptions options;
  // SIGXFSZ ignored, as the shell leaves it across exec, turns the limit into failed writes.
  options.prefix = {"prlimit", "--fsize=" + std::to_string(size - 1), "--", "sh",
                    "-c",      "trap '' XFSZ; exec \"$@\"",           "sh"};
  const CommandRun run = convert_alone(m4a, dir / "out", options);
  EXPECT_EQ(run.exit_status, 1) << run.err;
  const Lines lines = transcript(run.out);
  const auto failed = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("  ❌ Enhanced metadata copy failed: cannot save ", 0) == 0;
  });
  ASSERT_NE(failed, lines.end()) << run.out;
  // Wine reports the limit as a general failure; the system's reason is shown either way.
  if (!windows_build_under_test()) {
    EXPECT_NE(failed->find("File too large"), std::string::npos) << run.out;
  }
  EXPECT_EQ(*(failed - 1), TAG_STEP_START) << run.out;
  EXPECT_NE(run.out.find("Failed: 1 files"), std::string::npos) << run.out;
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / "out"))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"song.m4a"});
}

}  // namespace
