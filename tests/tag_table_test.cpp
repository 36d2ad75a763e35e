// The one tag table: what each of its columns must hold for both tag steps, the tags passed to
// ffmpeg and the INFO names to agree, and a tag of every row taken WAV -> ALAC -> WAV.
#include "tag_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "id3_fixture.h"
#include "report.h"
#include "source_fixture.h"
#include "tag_editor.h"
#include "tag_transfer.h"
#include "test_support.h"
#include "wav_tags.h"

namespace {

using namespace tessalind;

// The rows' names in one column, with the rows that have none there left out.
template <typename Column>
std::vector<std::string> names_in(Column column) {
  std::vector<std::string> names;
  for (const TagRow& row : tag_rows()) {
    for (const char* name : column(row))
      if (name) names.push_back(name);
  }
  return names;
}

std::string to_upper_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

TEST(TagTable, NoTwoRowsClaimOneName) {
  struct Column {
    const char* what;
    std::vector<std::string> names;
  };
  const Column columns[] = {
      {"ID3 frame", names_in([](const TagRow& r) { return std::vector{r.id3}; })},
      {"MP4 atom", names_in([](const TagRow& r) { return std::vector{r.atom}; })},
      {"INFO id", names_in([](const TagRow& r) {
         return std::vector{r.info_ids[0], r.info_ids[1]};
       })},
      // A name ffmpeg reports is read for one tag only, whether as its key or as another's alias.
      {"ffmpeg name", names_in([](const TagRow& r) {
         return std::vector{r.ffmpeg_key, r.ffmpeg_alias};
       })},
      // A Vorbis field gives one tag, as its number or as a number's total.
      {"Vorbis field", names_in([](const TagRow& r) {
         return std::vector{r.vorbis[0], r.vorbis[1], r.vorbis[2], r.vorbis_totals[0],
                            r.vorbis_totals[1]};
       })},
      {"AIFF text chunk", names_in([](const TagRow& r) { return std::vector{r.aiff}; })},
  };
  for (const Column& column : columns) {
    std::set<std::string> seen;
    for (const std::string& name : column.names)
      EXPECT_TRUE(seen.insert(name).second) << column.what << " " << name << " has two rows";
  }
}

TEST(TagTable, EveryRowIsWholeForWhatReadsIt) {
  for (const TagRow& row : tag_rows()) {
    const std::string name = row.id3 ? row.id3 : row.info_ids[0] ? row.info_ids[0] : "?";
    // A tag that goes one way comes back the other.
    EXPECT_EQ(row.id3 == nullptr, row.atom == nullptr) << name;
    // The INFO names and the pairs passed to ffmpeg are ffmpeg's keys.
    if (row.info_ids[0] || row.passed != FfmpegPass::None) {
      EXPECT_NE(row.ffmpeg_key, nullptr) << name;
    }
    if (row.ffmpeg_alias) {
      EXPECT_NE(row.passed, FfmpegPass::None) << name;
    }
    // Only a tag with a frame and an atom has a value to turn into the other.
    if (!row.id3) {
      EXPECT_EQ(row.value, TagValue::Text) << name;
    }
    // A FLAC's or AIFF's tags reach their atom through the frame's row.
    if (row.vorbis[0] || row.aiff) {
      EXPECT_NE(row.id3, nullptr) << name;
    }
    // Only a number pair has a total of its own.
    if (row.vorbis_totals[0]) {
      EXPECT_EQ(row.value, TagValue::NumberPair) << name;
    }
    // Vorbis field names are compared as TagLib gives them, in upper case.
    for (const char* field : row.vorbis) {
      if (field) {
        EXPECT_EQ(std::string(field), to_upper_ascii(field)) << name;
      }
    }
  }
}

// A text for each row that both steps keep as it is.
std::string text_for(const TagRow& row) {
  switch (row.value) {
    case TagValue::NumberPair:
      return std::string(row.atom) == "trkn" ? "3/12" : "1/2";
    case TagValue::Integer:
      return "128";
    case TagValue::Genre:
      return "Jazz";
    case TagValue::Text:
      break;
  }
  // A year alone: ID3v2.3, which the way back writes, keeps a fuller date in other frames.
  if (std::string(row.id3) == "TDRC") return "2021";
  return std::string(row.id3).substr(0, 4) + " é 日本";
}

TEST(TagTable, EveryRowGoesRoundWavAlacWav) {
  if (!TAG_EDITOR_AVAILABLE) GTEST_SKIP() << "built without TagLib";
  ScratchDir dir;
  const fs::path source = dir / "source.wav";
  const fs::path m4a = dir / "song.m4a";
  const fs::path back = dir / "back.wav";
  make_audio(source, 44100, "pcm_s16le", 1, 0.1);
  make_audio(m4a, 44100, "alac", 1, 0.1);
  make_audio(back, 44100, "pcm_s16le", 1, 0.1);
  std::vector<Id3FrameBytes> frames;
  std::map<std::string, std::string> expected;
  for (const TagRow& row : tag_rows()) {
    if (!row.id3) continue;
    const std::string text = text_for(row);
    frames.push_back(std::string(row.id3) == "COMM::"
                         ? id3_comment(text, "", "eng", Id3Encoding::Utf8)
                         : id3_text(row.id3, {text}, Id3Encoding::Utf8));
    expected[row.id3] = text;
  }
  append_id3_chunk(source, id3_tag(4, frames));

  TagCopy copy;
  std::string error;
  ASSERT_TRUE(copy_metadata_to_m4a(source.string(), Container::Riff, m4a.string(), nullptr, nullptr,
                                   &copy, &error))
      << error;
  ASSERT_TRUE(copy.copied);
  M4aTags tags;
  ASSERT_EQ(read_m4a_tags(m4a.string(), &tags, &error), TagRead::Read) << error;
  std::set<std::string> atoms;
  for (const M4aAtom& atom : tags.atoms) atoms.insert(atom.name);
  for (const TagRow& row : tag_rows()) {
    if (row.atom) {
      EXPECT_EQ(atoms.count(row.atom), 1u) << row.atom << " not written";
    }
  }

  TextReport report;
  ASSERT_TRUE(run_wav_tag_step(m4a.string(), back.string(), report)) << report.text;
  Id3Frames read_back;
  ASSERT_EQ(read_wav_id3_frames(back.string(), &read_back, &error), TagRead::Read) << error;
  // Every frame with its text; TagLib's ID3v2.3 writer puts the date and genre frames last.
  std::map<std::string, std::string> came_back;
  for (const Id3Frame& frame : read_back) came_back[frame.key] = std::get<std::string>(frame.value);
  EXPECT_EQ(read_back.size(), expected.size());
  EXPECT_EQ(came_back, expected);
}

// Every row a FLAC names reaches its atom from the Vorbis comment, and every row an AIFF names
// from its text chunk, through the whole tag step.
TEST(TagTable, EveryRowOfAFlacOrAiffReachesItsAtom) {
  if (!TAG_EDITOR_AVAILABLE) GTEST_SKIP() << "built without TagLib";
  ScratchDir dir;
  const fs::path flac = dir / "source.flac";
  const fs::path aiff = dir / "source.aiff";
  make_audio(flac, 44100, "flac", 1, 0.1);
  make_audio(aiff, 44100, "pcm_s16be", 1, 0.1, {"-f", "aiff"});
  std::vector<std::pair<std::string, std::string>> fields;
  for (const TagRow& row : tag_rows()) {
    if (row.vorbis[0]) fields.push_back({row.vorbis[0], text_for(row)});
    if (row.aiff && row.value == TagValue::Text) append_aiff_chunk(aiff, row.aiff, text_for(row));
  }
  set_flac_blocks(flac, {vorbis_comment(fields)});
  struct Case {
    fs::path source;
    Container container;
    bool (*named)(const TagRow&);
  };
  const Case cases[] = {
      {flac, Container::Flac, [](const TagRow& row) { return row.vorbis[0] != nullptr; }},
      {aiff, Container::Iff, [](const TagRow& row) { return row.aiff != nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.filename().string());
    const fs::path m4a = dir / "song.m4a";
    make_audio(m4a, 44100, "alac", 1, 0.1);
    TagCopy copy;
    std::string error;
    ASSERT_TRUE(copy_metadata_to_m4a(c.source.string(), c.container, m4a.string(), nullptr, nullptr,
                                     &copy, &error))
        << error;
    ASSERT_TRUE(copy.copied);
    M4aTags tags;
    ASSERT_EQ(read_m4a_tags(m4a.string(), &tags, &error), TagRead::Read) << error;
    std::map<std::string, std::string> atoms;
    for (const M4aAtom& atom : tags.atoms) atoms[atom.name] = atom.text;
    for (const TagRow& row : tag_rows()) {
      if (!c.named(row)) continue;
      EXPECT_EQ(atoms[row.atom], text_for(row)) << row.atom;
    }
    fs::remove(m4a);
  }
}

}  // namespace
