// The INFO chunk of WAV files built byte by byte: read raw, named as ffmpeg names it, and
// decoded again when Windows wrote it in Shift_JIS or Windows-1252.
#include "riff_info.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "probe.h"
#include "tag_table.h"
#include "test_support.h"

namespace {

using namespace tessalind;

std::string le32(uint32_t n) {
  return {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
          static_cast<char>(n >> 24)};
}

/// A chunk with its header and the pad byte an odd size needs.
std::string chunk(const std::string& id, const std::string& body) {
  std::string bytes = id + le32(static_cast<uint32_t>(body.size())) + body;
  if (body.size() % 2) bytes += '\0';
  return bytes;
}

/// A LIST/INFO chunk of the sub-chunks, each value ended by a NUL as Windows writes it.
std::string info_chunk(const std::vector<InfoEntry>& entries) {
  std::string body = "INFO";
  for (const InfoEntry& entry : entries) body += chunk(entry.id, entry.bytes + '\0');
  return chunk("LIST", body);
}

/// A short WAV without tags of its own, the INFO chunk after its samples.
void make_info_wav(const fs::path& path, const std::vector<InfoEntry>& entries) {
  make_audio(path, 44100, "pcm_s16le", 2, 0.2, {"-fflags", "+bitexact"});
  std::string bytes = read_bytes(path) + info_chunk(entries);
  const std::string riff_size = le32(static_cast<uint32_t>(bytes.size() - 8));
  bytes.replace(4, 4, riff_size);
  write_bytes(path, bytes);
}

/// The container tags ffprobe itself reports, names lower-cased.
std::map<std::string, std::string> ffprobe_tags(const fs::path& path) {
  std::map<std::string, std::string> tags;
  const nlohmann::json report = probe_report(path);
  if (!report["format"].contains("tags")) return tags;
  for (const auto& [name, value] : report["format"]["tags"].items()) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    tags[lower] = value.get<std::string>();
  }
  return tags;
}

const std::string TESUTO =
    "\x83"
    "e\x83X\x83g";  // テスト in Shift_JIS
const std::string SEBASTIEN =
    "S\xE9"
    "bastien";                                   // Sébastien in Windows-1252
const std::string NEITHER = "\x85\xE9\xFD\x80";  // random high bytes

TEST(ReadRiffInfo, ReadsEverySubChunkRawInFileOrder) {
  ScratchDir dir;
  const std::vector<InfoEntry> entries = {
      {"INAM", TESUTO}, {"IART", SEBASTIEN}, {"ICMT", "odd"}, {"ICMT", "even"}, {"IENG", ""}};
  make_info_wav(dir / "a.wav", entries);
  std::optional<std::vector<InfoEntry>> read = read_riff_info_bytes(read_bytes(dir / "a.wav"));
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ((*read)[i].id, entries[i].id) << i;
    EXPECT_EQ((*read)[i].bytes, entries[i].bytes) << i;
  }
}

TEST(ReadRiffInfo, NothingFromFilesThatAreNotRiffWave) {
  ScratchDir dir;
  make_audio(dir / "a.m4a", 44100, "alac", 2, 0.2);
  write_bytes(dir / "short.wav", "RIFF\x04");
  write_bytes(dir / "avi.wav", "RIFF" + le32(4) + "AVI " + info_chunk({{"INAM", "x"}}));
  for (const char* name : {"a.m4a", "short.wav", "avi.wav"}) {
    EXPECT_FALSE(read_riff_info_bytes(read_bytes(dir / name))) << name;
  }
  make_audio(dir / "plain.wav", 44100, "pcm_s16le", 1, 0.2, {"-fflags", "+bitexact"});
  std::optional<std::vector<InfoEntry>> none = read_riff_info_bytes(read_bytes(dir / "plain.wav"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// The INFO lists are found where the one walk of the chunks finds them: past the samples by
// their size, in an RF64 file too, and not inside samples that run to the end of the file.
TEST(ReadRiffInfo, FindsTheListsWhereTheChunkWalkDoes) {
  ScratchDir dir;
  const std::string fmt = chunk("fmt ", std::string(16, '\1'));
  const std::string info = info_chunk({{"INAM", "x"}});
  const std::string two = info_chunk({{"INAM", "x"}, {"IART", "yy"}});
  struct Case {
    const char* name;
    std::string bytes;
    size_t entries;
  };
  const Case cases[] = {
      {"after odd samples", "RIFF" + le32(0) + "WAVE" + fmt + chunk("data", "abc") + info, 1},
      {"in RF64", "RF64" + le32(0xFFFFFFFF) + "WAVE" + fmt + chunk("data", "ab") + info, 1},
      {"inside samples of size 0", "RIFF" + le32(0) + "WAVE" + fmt + "data" + le32(0) + info, 0},
      {"in a list cut short", "RIFF" + le32(0) + "WAVE" + fmt + two.substr(0, two.size() - 4), 1},
  };
  for (const Case& c : cases) {
    std::optional<std::vector<InfoEntry>> read = read_riff_info_bytes(c.bytes);
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(read->size(), c.entries) << c.name;
  }
}

// The names must be those ffmpeg gives, or a garbled value would not find its bytes.
TEST(InfoTagName, MatchesWhatFfprobeReports) {
  ScratchDir dir;
  const std::vector<std::vector<std::string>> files = {
      {"IART", "ICMT", "ICOP", "ICRD", "IGNR", "ILNG", "INAM", "IPRD", "IPRT", "ISFT", "ISMP",
       "ITCH", "IENG", "ISBJ"},
      {"ITRK"},  // a second name for the track
  };
  for (const std::vector<std::string>& ids : files) {
    std::vector<InfoEntry> entries;
    for (const std::string& id : ids) entries.push_back({id, "v" + id});
    make_info_wav(dir / "names.wav", entries);
    const std::map<std::string, std::string> tags = ffprobe_tags(dir / "names.wav");
    EXPECT_EQ(tags.size(), ids.size());
    for (const std::string& id : ids) {
      auto found = tags.find(info_tag_name(id));
      ASSERT_NE(found, tags.end()) << id;
      EXPECT_EQ(found->second, "v" + id);
    }
  }
}

// The probe as a job runs it: with the WAV's own facts, whose INFO list it reads the raw bytes of.
ProbeResult probe_with_facts(const std::string& path) {
  const std::optional<SourceFacts> facts =
      read_source_facts(path, Container::Riff, FactsDepth::Job);
  return get_audio_info(path, run_child, facts ? &*facts : nullptr);
}

TEST(ProbeInfoTags, GarbledValuesDecodedAgainOrLeftOut) {
  ScratchDir dir;
  struct Case {
    const char* what;
    std::vector<InfoEntry> entries;
    Metadata expected;
  };
  const std::vector<Case> cases = {
      {"Shift_JIS",
       {{"INAM", TESUTO + " Vol.2"}, {"IART", "\x93\x8C\x8B\x9E"}},
       {{"title", "\u30C6\u30B9\u30C8 Vol.2"}, {"artist", "\u6771\u4EAC"}}},
      {"Windows-1252",
       {{"INAM",
         "Cr\xE8me br\xFBl\xE9"
         "e"},
        {"IART", SEBASTIEN}},
       {{"title",
         "Cr\u00E8me br\u00FBl\u00E9"
         "e"},
        {"artist",
         "S\u00E9"
         "bastien"}}},
      {"neither: left out, the rest kept",
       {{"INAM", NEITHER}, {"IART", "Plain"}, {"ICMT", "\xE6\x97\xA5 \xEF\xBF\xBD"}},
       {{"artist", "Plain"}, {"comment", "\u65E5 \uFFFD"}}},
      {"the last of two ids for one tag",
       {{"IPRT", "\xFF"}, {"ITRK", "3"}, {"IPRD", NEITHER}, {"IPRD", "Caf\xE9"}},
       {{"track", "3"}, {"album", "Caf\u00E9"}}},
  };
  for (const Case& c : cases) {
    make_info_wav(dir / "tags.wav", c.entries);
    ProbeResult probe = probe_with_facts((dir / "tags.wav").string());
    EXPECT_EQ(probe.metadata, c.expected) << c.what;
    EXPECT_TRUE(probe.audio_info) << c.what;
  }
}

// A file named .wav that is not RIFF/WAVE keeps its values: they came from elsewhere.
TEST(ProbeInfoTags, OtherContainersKeepTheirValues) {
  ScratchDir dir;
  make_audio(dir / "real.m4a", 44100, "alac", 2, 0.2, {"-metadata", "title=a \uFFFD b"});
  fs::copy_file(dir / "real.m4a", dir / "named.wav");
  ProbeResult probe = probe_with_facts((dir / "named.wav").string());
  ASSERT_TRUE(probe.metadata.count("title"));
  EXPECT_EQ(probe.metadata.at("title"), "a \uFFFD b");
}

TEST(InfoTagsWholeProgram, ShowsAndWritesTheDecodedTitle) {
  ScratchDir dir;
  make_info_wav(dir / "jp.wav", {{"INAM", TESUTO + " Vol.2"}, {"IART", SEBASTIEN}});
  make_info_wav(dir / "garbled.wav", {{"INAM", NEITHER}, {"IART", "Plain"}});
  CommandOptions options;
  options.cwd = dir.path.string();
  CommandRun run = run_tessalind({"jp.wav", "garbled.wav"}, options);
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  const std::vector<std::string> lines = split_lines(run.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  Title: \u30C6\u30B9\u30C8 Vol.2"), lines.end())
      << run.out;
  EXPECT_EQ(run.out.find("\uFFFD"), std::string::npos) << run.out;

  std::map<std::string, std::string> tags = ffprobe_tags(dir / "jp.m4a");
  EXPECT_EQ(tags["title"], "\u30C6\u30B9\u30C8 Vol.2");
  EXPECT_EQ(tags["artist"],
            "S\u00E9"
            "bastien");
  // No pair was passed for the garbled title, so no replacement character was written into
  // the file: what its title atom holds is ffmpeg's own copy of the raw bytes (which ffprobe
  // shows as replacement characters itself), or nothing once TagLib has saved the atoms.
  tags = ffprobe_tags(dir / "garbled.m4a");
  EXPECT_EQ(tags["artist"], "Plain");
  EXPECT_EQ(read_bytes(dir / "garbled.m4a").find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_EQ(audio_md5(dir / "jp.wav"), audio_md5(dir / "jp.m4a"));
}

}  // namespace
