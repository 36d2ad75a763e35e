/*
 * Turns the tags of a WAV, AIFF or FLAC into one list of frames under ID3v2 keys, so that the copy
 * into the M4A maps a single form. The container picks the reader: ID3 chunks arrive as frames
 * already, while Vorbis fields and AIFF text chunks are translated by walking the tag table's
 * rows. For an AIFF the ID3 frames must be in the list before the text chunks are added, since
 * those fill only the gaps. No state outlives a call.
 */
#include "source_tags.h"

#include <algorithm>

#include "source_facts.h"
#include "tag_table.h"

namespace tessalind {
namespace {

// ID3v2's picture type of the front cover, which FLAC's PICTURE block numbers alike.
constexpr int FRONT_COVER = 3;

// Empty values at the front leave no slash, later ones do: "", "A" gives "A", but "A", "", "B"
// gives "A//B".
std::string joined(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& value : values) text.append(text.empty() ? "" : "/").append(value);
  return text;
}

// The values of the first of the fields that the comment holds; null for none.
template <std::size_t N>
const std::vector<std::string>* first_field(const FlacTags& tags, const char* const (&names)[N]) {
  for (const char* name : names) {
    if (!name) continue;
    // A field present without values counts as absent, so callers may take front() of the result
    // unchecked.
    if (auto field = tags.fields.find(name); field != tags.fields.end() && !field->second.empty())
      return &field->second;
  }
  return nullptr;
}

// "3/12" from TRACKNUMBER "3/12", or from "3" and TRACKTOTAL "12"; the number's own total wins.
// Of several numbers, the first counts.
std::optional<std::string> number_pair_text(const FlacTags& tags, const TagRow& row) {
  const std::vector<std::string>* number = first_field(tags, row.vorbis);
  if (!number) return std::nullopt;
  std::string text = number->front();
  const std::vector<std::string>* total = first_field(tags, row.vorbis_totals);
  // Any slash counts as a total of its own: "3/" stays "3/" even beside a TRACKTOTAL of "12".
  if (total && text.find('/') == std::string::npos) text.append("/").append(total->front());
  return text;
}

bool has_frame(const Id3Frames& frames, const char* key) {
  return std::any_of(frames.begin(), frames.end(),
                     [&](const Id3Frame& frame) { return frame.key == key; });
}

}  // namespace

Id3Frames frames_of_vorbis(const FlacTags& tags) {
  Id3Frames frames;
  for (const TagRow& row : tag_rows()) {
    if (!row.id3) continue;
    if (row.value == TagValue::NumberPair) {
      if (std::optional<std::string> text = number_pair_text(tags, row))
        frames.push_back({row.id3, *text});
    } else if (const std::vector<std::string>* values = first_field(tags, row.vorbis)) {
      // The separate values go along with the joined text, since the genre copy must tell a
      // separator from a slash inside one value.
      frames.push_back({row.id3, joined(*values), *values});
    }
  }
  std::vector<FlacPicture> pictures = tags.pictures;
  // Stable, because the cover is the first picture large enough: types 4, 3, 0 become 3, 4, 0.
  std::stable_partition(pictures.begin(), pictures.end(),
                        [](const FlacPicture& p) { return p.type == FRONT_COVER; });
  for (FlacPicture& picture : pictures) frames.push_back({"APIC:", std::move(picture.picture)});
  return frames;
}

void add_aiff_text_frames(const std::vector<AiffText>& texts, Id3Frames& frames) {
  for (const TagRow& row : tag_rows()) {
    // Frames added by earlier rows count too, so two rows of one ID3v2 key cannot both add a
    // frame.
    if (!row.aiff || !row.id3 || has_frame(frames, row.id3)) continue;
    std::vector<std::string> values;
    for (const AiffText& text : texts)
      if (text.id == row.aiff) values.push_back(text.text);
    if (!values.empty()) frames.push_back({row.id3, joined(values)});
  }
}

TagRead read_source_frames(const std::string& path, Container source, Id3Frames* frames,
                           std::string* error, const std::vector<AiffText>* aiff_texts) {
  frames->clear();
  switch (source) {
    case Container::Riff:
      return read_wav_id3_frames(path, frames, error);
    case Container::Iff: {
      const TagRead read = read_aiff_id3_frames(path, frames, error);
      if (read != TagRead::Read) return read;
      if (aiff_texts) {
        add_aiff_text_frames(*aiff_texts, *frames);
      } else if (const std::optional<SourceFacts> facts =
                     read_source_facts(path, Container::Iff, FactsDepth::Header);
                 facts && facts->aiff) {
        // When the facts cannot be read, the ID3 frames stand alone and the result is still Read.
        add_aiff_text_frames(facts->aiff->texts, *frames);
      }
      return TagRead::Read;
    }
    case Container::Flac: {
      FlacTags tags;
      const TagRead read = read_flac_tags(path, &tags, error);
      if (read == TagRead::Read) *frames = frames_of_vorbis(tags);
      return read;
    }
    case Container::Mp4:
      break;
  }
  *error = "an M4A's tags are not copied into another M4A";
  return TagRead::Failed;
}

}  // namespace tessalind
