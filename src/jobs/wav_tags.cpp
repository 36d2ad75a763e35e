#include "wav_tags.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tag_editor.h"
#include "tag_table.h"
#include "text.h"

namespace tessalind {
namespace {

// The frames for the atoms that hold more than white space, in the table's order, so a file can
// go round WAV -> ALAC -> WAV -> ALAC and keep its tags. The atoms' texts are as the reader gives
// them ("3/12" for "trkn"), which the frames take as they are.
Id3Frames frames_for(const std::vector<M4aAtom>& atoms) {
  Id3Frames frames;
  for (const TagRow& row : tag_rows()) {
    if (!row.id3 || !row.atom) continue;
    for (const M4aAtom& atom : atoms) {
      if (atom.name != row.atom) continue;
      std::string text = trim_white_space(atom.text);
      if (!text.empty()) frames.push_back({row.id3, text});
    }
  }
  return frames;
}

// A cover this large is no cover but a file smuggled into the tag; it would also eat the room
// a WAV keeps below 4 GiB for its tags.
constexpr std::size_t MAX_COVER_BYTES = 16 << 20;

// The MIME type the picture frame names: the atom's own type, else the image's first bytes;
// JPEG when neither tells, as the way in types such a cover.
const char* mime_type_of(const M4aCover& cover) {
  switch (cover.type.value_or(image_cover_type(cover.image))) {
    case CoverType::Png:
      return "image/png";
    case CoverType::Gif:
      return "image/gif";
    case CoverType::Bmp:
      return "image/bmp";
    case CoverType::Jpeg:
      break;
  }
  return "image/jpeg";
}

// The line after the frames were written, naming what they hold.
const char* written_line(bool with_text, bool with_cover) {
  if (!with_cover) return "  ✓ Tags written into the WAV file's ID3v2 chunk";
  if (!with_text) return "  ✓ Cover written into the WAV file's ID3v2 chunk";
  return "  ✓ Tags and cover written into the WAV file's ID3v2 chunk";
}

void print_start(Report& report) {
  report.line(std::string("  Enhancing metadata with ") + TAG_LIBRARY_NAME + "...");
}

}  // namespace

bool run_wav_tag_step(const std::string& m4a_path, const std::string& wav_path, Report& report) {
  std::string error;
  M4aTags tags;
  // The WAV holds its audio either way; only the tags are lost.
  if (!read_m4a_tags(m4a_path, &tags, &error)) {
    print_start(report);
    report.line("  Enhanced metadata copy error: " + error);
    return true;
  }
  Id3Frames frames = frames_for(tags.atoms);
  const bool with_text = !frames.empty();
  if (!with_text && !tags.cover) return true;
  print_start(report);
  const bool with_cover = tags.cover && tags.cover->image.size() <= MAX_COVER_BYTES;
  if (tags.cover && !with_cover) {
    report.line(std::string("  Note: the cover (")
                    .append(grouped(static_cast<int64_t>(tags.cover->image.size())))
                    .append(" bytes) is larger than 16 MiB and is not written into the WAV"));
  }
  if (with_cover)
    frames.push_back({"APIC:", PictureBytes{tags.cover->image, mime_type_of(*tags.cover)}});
  if (frames.empty()) return true;
  switch (write_wav_id3_frames(wav_path, frames, &error)) {
    case WavTagWrite::Written:
      report.line(written_line(with_text, with_cover));
      return true;
    case WavTagWrite::Untouched:
      report.line("  Enhanced metadata copy error: " + error);
      return true;
    case WavTagWrite::SaveFailed:
      break;
  }
  report.line("  ❌ Enhanced metadata copy failed: " + error);
  return false;
}

}  // namespace tessalind
