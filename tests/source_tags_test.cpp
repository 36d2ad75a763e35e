// A FLAC's Vorbis comment and pictures, and an AIFF's text chunks, as the frames the tag step
// copies: each field by the names taggers write, numbers with their totals however written,
// several values joined, the front cover first, an AIFF's ID3 chunk before its text chunks.
#include "source_tags.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "id3_fixture.h"
#include "source_fixture.h"
#include "tag_editor.h"
#include "test_support.h"

namespace {

using namespace tessalind;

using Fields = std::map<std::string, std::vector<std::string>>;

// The text frames as "KEY=text", in order.
std::vector<std::string> texts_of(const Id3Frames& frames) {
  std::vector<std::string> texts;
  // A frame whose value is not a string, such as a picture, is skipped: get_if gives null for it
  // where std::get would throw. The key is kept whole, so a comment frame keyed "COMM::" reads
  // "COMM::=text".
  for (const Id3Frame& frame : frames)
    if (const std::string* text = std::get_if<std::string>(&frame.value))
      texts.push_back(frame.key + "=" + *text);
  return texts;
}

TEST(VorbisFrames, EachRowByTheFieldsTaggersWrite) {
  struct Case {
    const char* what;
    // The map sorts its names, so the order a case writes them in is lost; only the values under
    // one name keep theirs. PUBLISHER beating LABEL, which sorts before it, therefore shows a
    // preference among names.
    Fields fields;
    std::vector<std::string> frames;
  };
  // Each expected list is complete and in order, so an extra, missing or moved frame fails its
  // case. Numbers are not joined as other values are: ARTIST A and B give "A/B", but TRACKNUMBER 5
  // and 6 give "5", since "5/6" would read as track 5 of 6.
  const Case cases[] = {
      {"the total apart", {{"TRACKNUMBER", {"3"}}, {"TRACKTOTAL", {"12"}}}, {"TRCK=3/12"}},
      {"the total in the number", {{"DISCNUMBER", {"1/2"}}}, {"TPOS=1/2"}},
      {"the number's own total wins",
       {{"TRACKNUMBER", {"3/12"}}, {"TRACKTOTAL", {"14"}}},
       {"TRCK=3/12"}},
      {"foobar2000's names for the totals",
       {{"TRACKNUMBER", {"4"}},
        {"TOTALTRACKS", {"9"}},
        {"DISCNUMBER", {"2"}},
        {"TOTALDISCS", {"3"}}},
       {"TRCK=4/9", "TPOS=2/3"}},
      {"a total alone has no number", {{"TRACKTOTAL", {"12"}}}, {}},
      {"of several numbers the first", {{"TRACKNUMBER", {"5", "6"}}}, {"TRCK=5"}},
      {"several values joined as ID3v2.3 joins them",
       {{"ARTIST", {"A", "B"}}, {"GENRE", {"Jazz", "Funk"}}},
       {"TPE1=A/B", "TCON=Jazz/Funk"}},
      {"the first name a file holds",
       {{"DESCRIPTION", {"described"}},
        {"COMMENT", {"commented"}},
        {"LABEL", {"label"}},
        {"PUBLISHER", {"publisher"}},
        {"ALBUM ARTIST", {"foobar"}}},
       {"TPE2=foobar", "COMM::=commented", "TPUB=publisher"}},
      {"every row of the table",
       {{"TITLE", {"t"}},
        {"ALBUM", {"al"}},
        {"ALBUMARTIST", {"aa"}},
        {"DATE", {"2024"}},
        {"GROUPING", {"g"}},
        {"COMPOSER", {"c"}},
        {"COPYRIGHT", {"cp"}},
        {"ORGANIZATION", {"o"}},
        {"ISRC", {"i"}},
        {"BPM", {"120"}}},
       {"TIT2=t", "TALB=al", "TPE2=aa", "TDRC=2024", "TIT1=g", "TCOM=c", "TCOP=cp", "TPUB=o",
        "TSRC=i", "TBPM=120"}},
      {"fields no row names stay out", {{"REPLAYGAIN_TRACK_GAIN", {"-3 dB"}}}, {}},
  };
  for (const Case& c : cases) {
    FlacTags tags;
    tags.fields = c.fields;
    EXPECT_EQ(texts_of(frames_of_vorbis(tags)), c.frames) << c.what;
  }
}

TEST(VorbisFrames, TheFrontCoverFirstThenTheOthersInFileOrder) {
  FlacTags tags;
  // Two type 3 pictures sit behind types 4 and 0. Back must still come before other at the end, so
  // sorting by type number would fail: the fronts move ahead and each group keeps its file order.
  for (const auto& [type, image] : std::vector<std::pair<int, std::string>>{
           {4, "back"}, {0, "other"}, {3, "front"}, {3, "second front"}})
    tags.pictures.push_back({type, PictureBytes{image, "image/png"}});
  std::vector<std::string> order;
  for (const Id3Frame& frame : frames_of_vorbis(tags)) {
    EXPECT_EQ(frame.key, "APIC:");
    order.push_back(std::get<PictureBytes>(frame.value).bytes);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"front", "second front", "back", "other"}));
}

TEST(AiffTextFrames, TheId3ChunkFirstThenTheTextChunksJoined) {
  Id3Frames frames = {{"TIT2", std::string("ID3 title")}};
  // The frames passed in already hold TIT2, so NAME adds nothing, while the other chunks are
  // appended after it. The two ANNO chunks become one frame though "(c) " stands between them.
  // That id is four characters long, its trailing space included.
  add_aiff_text_frames({{"NAME", "Chunk title"},
                        {"AUTH", "Chunk artist"},
                        {"ANNO", "One"},
                        {"(c) ", "2024"},
                        {"ANNO", "Two"}},
                       frames);
  EXPECT_EQ(texts_of(frames), (std::vector<std::string>{"TIT2=ID3 title", "TPE1=Chunk artist",
                                                        "COMM::=One/Two", "TCOP=2024"}));
}

// A source of another kind than its name says holds none of its container's tags, and that is
// no failure; one that cannot be read is. The kind is the media readers' word: a FLAC behind an
// ID3v2 tag is one, an RF64 WAV is no WAV TagLib reads, and an MP3 named .flac is no FLAC.
TEST(SourceFrames, AnotherKindHoldsNoneAndOnlyAFailureToReadFails) {
  if (!TAG_EDITOR_AVAILABLE) GTEST_SKIP() << "built without the tag reader";
  ScratchDir dir;
  make_audio(dir / "tagged.wav", 44100, "pcm_s16le", 1, 0.1);
  append_id3_chunk(dir / "tagged.wav", id3_tag(3, {id3_text("TIT2", {"In the chunk"})}));
  make_audio(dir / "rf64.wav", 44100, "pcm_s16le", 1, 0.1, {"-rf64", "always"});
  make_audio(dir / "mp3.flac", 44100, "libmp3lame", 1, 0.1, {"-f", "mp3"});
  make_audio(dir / "behind-id3.flac", 44100, "flac", 1, 0.1);
  set_flac_blocks(dir / "behind-id3.flac", {vorbis_comment({{"TITLE", "Vorbis"}})},
                  id3_tag(3, {id3_text("TIT2", {"ID3"})}));
  make_audio(dir / "wav.aiff", 44100, "pcm_s16le", 1, 0.1, {"-f", "wav"});
  struct Case {
    const char* name;
    Container container;
    TagRead outcome;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"tagged.wav", Container::Riff, TagRead::Read, {"TIT2=In the chunk"}},
      {"rf64.wav", Container::Riff, TagRead::OtherKind, {}},
      {"mp3.flac", Container::Flac, TagRead::OtherKind, {}},
      {"behind-id3.flac", Container::Flac, TagRead::Read, {"TIT2=Vorbis"}},
      {"wav.aiff", Container::Iff, TagRead::OtherKind, {}},
      {"missing.wav", Container::Riff, TagRead::Failed, {}},
  };
  for (const Case& c : cases) {
    Id3Frames frames;
    std::string error;
    EXPECT_EQ(read_source_frames((dir / c.name).string(), c.container, &frames, &error), c.outcome)
        << c.name << ": " << error;
    EXPECT_EQ(texts_of(frames), c.texts) << c.name;
    EXPECT_EQ(error.empty(), c.outcome == TagRead::Read) << c.name << ": " << error;
  }
}

}  // namespace
