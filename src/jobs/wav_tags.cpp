#include "wav_tags.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "tag_editor.h"
#include "tag_table.h"
#include "text.h"

namespace tessalind {
namespace {

// The atom's text, where it holds more than white space.
std::optional<std::string> atom_text(const std::vector<M4aAtom>& atoms, const char* name) {
  if (!name) return std::nullopt;
  for (const M4aAtom& atom : atoms) {
    if (atom.name != name) continue;
    std::string text = trim_white_space(atom.text);
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

// A month's number from its English name or first three letters, any case; 0 for none.
int month_number(std::string_view word) {
  static const char* const months[] = {"january",   "february", "march",    "april",
                                       "may",       "june",     "july",     "august",
                                       "september", "october",  "november", "december"};
  const std::string lower = to_lower(word);
  for (int m = 0; m < 12; ++m) {
    const std::string_view month = months[m];
    if (lower.size() >= 3 && month.substr(0, lower.size()) == lower) return m + 1;
  }
  return 0;
}

// A date as ISO 8601 writes it ("1995", "1995-10", "1995-10-03" and a time after a "T"), which
// is how an ID3v2.4 TDRC holds one and how TagLib gives an ID3v2.3 tag its TYER and TDAT.
bool is_iso_date(std::string_view text) {
  static const char* const shape = "dddd-dd-ddTdd:dd:dd";
  if (text.size() < 4 || text.size() > 19) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
  }
  return text.size() == 4 || text.size() == 7 || text.size() == 10 || text.size() == 13 ||
         text.size() == 16 || text.size() == 19;
}

// The date an M4A's "©day" gives, as ISO 8601: as it is, or read from the other ways taggers
// write one ("Oct 3, 1995", "3 October 1995", "1995/10/03", "1995.10.03"); else its year
// alone, where it names one. None for no year.
std::optional<std::string> iso_date(const std::string& text) {
  if (is_iso_date(text)) return text;
  std::vector<std::string> words;
  std::string word;
  for (char c : text + " ") {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  int year = 0, month = 0, day = 0;
  for (const std::string& w : words) {
    const bool digits = w.find_first_not_of("0123456789") == std::string::npos;
    if (digits && w.size() == 4 && !year) year = std::stoi(w);
    else if (digits && w.size() <= 2 && month && !day) day = std::stoi(w);
    else if (digits && w.size() <= 2 && year && !month) month = std::stoi(w);
    else if (digits && w.size() <= 2 && !day && !year) day = std::stoi(w);
    else if (!digits && !month) month = month_number(w);
  }
  if (!year) return std::nullopt;
  char iso[16];
  if (month >= 1 && month <= 12 && day >= 1 && day <= 31)
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", year, month, day);
  else if (month >= 1 && month <= 12 && !day)
    std::snprintf(iso, sizeof iso, "%04d-%02d", year, month);
  else std::snprintf(iso, sizeof iso, "%04d", year);
  return std::string(iso);
}

// The frames for the atoms that hold more than white space, in the table's order, so a file can
// go round WAV -> ALAC -> WAV -> ALAC and keep its tags. The atoms' texts are as the reader gives
// them ("3/12" for "trkn"), which the frames take as they are, but for a date: ID3v2.3, which the
// WAV's tag is written as, holds one as a year, a day and a month, which only an ISO date fills
// (TagLib keeps the first four characters of anything else as the year), and an atom another
// tagger keeps the tag in stands in for a missing one.
Id3Frames frames_for(const std::vector<M4aAtom>& atoms, Report& report) {
  Id3Frames frames;
  for (const TagRow& row : tag_rows()) {
    if (!row.id3 || !row.atom) continue;
    std::optional<std::string> text = atom_text(atoms, row.atom);
    if (!text) text = atom_text(atoms, row.atom_also);
    if (!text) continue;
    if (std::string_view(row.id3) == "TDRC" && !is_iso_date(*text)) {
      const std::optional<std::string> date = iso_date(*text);
      report.line("  Note: the date \"" + *text + "\" is written as " +
                  (date ? "\"" + *date + "\", as an ID3v2.3 tag holds dates"
                        : "no date: it names no year, and an ID3v2.3 tag holds a year"));
      if (!date) continue;
      text = date;
    }
    frames.push_back({row.id3, *text});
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

std::vector<M4aAtom> utf16_atoms_of(const Job& job) {
  std::vector<M4aAtom> atoms;
  if (job.source_facts && job.source_facts->m4a)
    for (const Mp4Utf16Text& text : job.source_facts->m4a->utf16_texts)
      atoms.push_back({text.name, text.text});
  return atoms;
}

bool run_wav_tag_step(const std::string& m4a_path, const std::string& wav_path, Report& report,
                      const std::vector<M4aAtom>& utf16_atoms) {
  std::string error;
  M4aTags tags;
  // The WAV holds its audio either way; only the tags are lost. A file TagLib does not read as
  // MP4 has none for it to lose.
  if (read_m4a_tags(m4a_path, &tags, &error) == TagRead::Failed) {
    print_start(report);
    report.line("  Enhanced metadata copy error: " + error);
    return true;
  }
  // Text atoms in UTF-16, which TagLib passes over, from our own reader of the M4A.
  for (const M4aAtom& atom : utf16_atoms)
    if (!atom_text(tags.atoms, atom.name.c_str())) tags.atoms.push_back(atom);
  TextReport notes;
  Id3Frames frames = frames_for(tags.atoms, notes);
  const bool with_text = !frames.empty();
  if (!with_text && !tags.cover) {
    report.print(notes.text);
    return true;
  }
  print_start(report);
  report.print(notes.text);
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
