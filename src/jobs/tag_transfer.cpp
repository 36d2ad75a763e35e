#include "tag_transfer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "source_tags.h"
#include "tag_editor.h"
#include "tag_table.h"
#include "text.h"

namespace tessalind {
namespace {

// Anything this small is a placeholder or a broken thumbnail, not cover art.
constexpr std::size_t MIN_COVER_BYTES = 101;

const Id3Frame* find_frame(const Id3Frames& frames, std::string_view key) {
  for (const Id3Frame& frame : frames)
    if (frame.key == key) return &frame;
  return nullptr;
}

// An integer as people type it: optional sign, decimal digits, white space around.
std::optional<long long> parse_integer(std::string_view piece) {
  std::string text = trim_white_space(piece);
  std::string_view digits = text;
  bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '+' || negative)) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  // Too long to hold is still a number, just one that no atom can take.
  long long value = std::numeric_limits<long long>::max();
  if (digits.size() <= 18) std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return negative ? -value : value;
}

struct NumberPair {
  long long number;
  long long total;
};

// "3/12", "3", "3/" and "1/2/3" (a third piece means nothing to the atom).
std::optional<NumberPair> parse_number_pair(std::string_view text) {
  std::size_t slash = text.find('/');
  auto number = parse_integer(text.substr(0, slash));
  if (slash == std::string_view::npos) {
    if (!number) return std::nullopt;
    return NumberPair{*number, 0};
  }
  std::string_view rest = text.substr(slash + 1);
  std::string_view second = rest.substr(0, rest.find('/'));
  auto total = second.empty() ? std::optional<long long>(0) : parse_integer(second);
  if (!number || !total) return std::nullopt;
  return NumberPair{*number, *total};
}

// Decimal form only, whatever locale the process runs in.
std::optional<double> read_decimal(std::string_view text) {
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+')
    text.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) return std::nullopt;
  if (error == std::errc{}) return value;
  if (error != std::errc::result_out_of_range) return std::nullopt;
  // from_chars does not tell overflow from underflow; a stream in the classic locale gives
  // the largest value on overflow and the tiny one on underflow.
  std::istringstream stream{std::string(text)};
  stream.imbue(std::locale::classic());
  stream >> value;
  if (std::fabs(value) == std::numeric_limits<double>::max())
    return std::copysign(std::numeric_limits<double>::infinity(), value);
  return value;
}

// A tempo such as "128.9" cut toward zero; none for text, not-a-number and infinities.
std::optional<long long> parse_tempo(std::string_view text) {
  std::optional<double> value = read_decimal(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  double whole = std::trunc(*value);
  // Far beyond any atom's range either way; keeps the conversion defined.
  if (std::fabs(whole) > 1e15) whole = std::copysign(1e15, whole);
  return static_cast<long long>(whole);
}

// What a genre reference stands for: an ID3v1 number's name, "RX" and "CR" their words, and
// anything else as it was written.
std::string referenced_genre(std::string_view reference, std::string_view as_written) {
  if (reference == "RX") return "Remix";
  if (reference == "CR") return "Cover";
  const bool digits = !reference.empty() && reference.size() <= 3 &&
                      reference.find_first_not_of("0123456789") == std::string_view::npos;
  std::string name = digits ? id3v1_genre_name(parse_integer(reference).value_or(-1)) : "";
  return name.empty() ? std::string(as_written) : name;
}

// One genre value: "(17)", "(17)Rock & Roll", "(RX)", "17" and "((text)". References in
// parentheses come first; text after them refines the last one and takes its place, and
// "((" escapes a parenthesis that starts the text.
void add_genre(std::string_view value, std::vector<std::string>& names) {
  std::vector<std::string> found;
  while (value.size() > 1 && value[0] == '(' && value[1] != '(') {
    const std::size_t close = value.find(')');
    if (close == std::string_view::npos) break;
    found.push_back(referenced_genre(value.substr(1, close - 1), value.substr(0, close + 1)));
    value.remove_prefix(close + 1);
  }
  if (value.rfind("((", 0) == 0) value.remove_prefix(1);
  std::string text = trim_white_space(value);
  if (!text.empty() && !found.empty()) found.back() = text;
  if (!text.empty() && found.empty()) found.push_back(referenced_genre(text, text));
  for (std::string& name : found)
    if (std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(std::move(name));
}

// Every genre of the frame by name, "/" between them as between its values. Only what the tag
// itself separates is a value (ID3v2.4's NUL, a Vorbis comment's fields, the references in
// parentheses): a slash inside a value is text, as in "Singer / Songwriter".
std::string genre_names(const std::vector<std::string>& values) {
  std::vector<std::string> names;
  for (const std::string& value : values) add_genre(trim_white_space(value), names);
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : "/") + name;
  return joined;
}

// One row; true when the atom was set.
bool copy_row(M4aFile& m4a, const TagRow& row, const std::string& text,
              const std::vector<std::string>& values) {
  switch (row.value) {
    case TagValue::NumberPair: {
      auto pair = parse_number_pair(text);
      return pair && set_m4a_number_pair(m4a, row.atom, pair->number, pair->total);
    }
    case TagValue::Integer: {
      auto tempo = parse_tempo(text);
      return tempo && set_m4a_integer(m4a, row.atom, *tempo);
    }
    case TagValue::Genre: {
      const std::string genres = genre_names(values.empty() ? std::vector{text} : values);
      if (genres.empty()) return false;
      set_m4a_text(m4a, row.atom, genres);
      return true;
    }
    case TagValue::Text:
      set_m4a_text(m4a, row.atom, text);
      return true;
  }
  return false;
}

// The number of rows written; none, with *error set, when a mapped frame holds no text. The
// order of the rows does not show: TagLib writes the atoms in the order of their names.
std::optional<int> copy_rows(M4aFile& m4a, const Id3Frames& frames, std::string* error) {
  int copied_tags = 0;
  for (const TagRow& row : tag_rows()) {
    if (!row.id3 || !row.atom) continue;
    const Id3Frame* frame = find_frame(frames, row.id3);
    if (!frame) continue;
    const std::string* text = std::get_if<std::string>(&frame->value);
    if (!text) {
      *error = "frame " + frame->key + " holds no text";
      return std::nullopt;
    }
    std::string trimmed = trim_white_space(*text);
    if (trimmed.empty()) continue;
    if (copy_row(m4a, row, trimmed, frame->values)) ++copied_tags;
  }
  return copied_tags;
}

// The first picture over the threshold becomes the cover; whether there was one.
bool copy_cover(M4aFile& m4a, const Id3Frames& frames) {
  for (const Id3Frame& frame : frames) {
    if (frame.key.rfind("APIC:", 0) != 0) continue;
    const PictureBytes* picture = std::get_if<PictureBytes>(&frame.value);
    if (!picture || picture->bytes.size() < MIN_COVER_BYTES) continue;
    set_m4a_cover(m4a, picture->bytes, image_cover_type(picture->bytes));
    return true;
  }
  return false;
}

// The tags the copy writes; false, with *error set, when a frame stops it: a partial copy is
// never saved.
bool set_tags(M4aFile& m4a, const Id3Frames& frames, bool* copied, std::string* error) {
  std::optional<int> copied_tags = copy_rows(m4a, frames, error);
  if (!copied_tags) return false;
  bool cover_copied = copy_cover(m4a, frames);
  *copied = *copied_tags + (cover_copied ? 1 : 0) > 0;
  return true;
}

}  // namespace

// Nothing is saved after a failure to read, so the file stays as ffmpeg wrote it, but for the
// store, which needs none of the tags.
bool copy_metadata_to_m4a(const std::string& source_path, Container source,
                          const std::string& m4a_path, ChunkStore* store,
                          const std::vector<AiffText>* aiff_texts, TagCopy* copy,
                          std::string* error) {
  *copy = TagCopy{};
  if (!TAG_EDITOR_AVAILABLE) return true;
  Id3Frames frames;
  std::string failure;
  // A source of another kind than its container holds none of its tags: nothing to copy, and
  // no failure either.
  if (read_source_frames(source_path, source, &frames, &failure, aiff_texts) == TagRead::OtherKind)
    failure.clear();
  // Nothing to copy leaves the file as ffmpeg wrote it, unsaved.
  if (frames.empty() && !store) {
    *error = failure;
    return failure.empty();
  }
  M4aHandle m4a;
  if (!open_m4a(m4a_path, &m4a, error)) return false;
  if (!frames.empty() && !set_tags(*m4a, frames, &copy->copied, &failure)) {
    copy->copied = false;
    // The rows set before the failure go with the handle.
    if (!store || !open_m4a(m4a_path, &m4a, error)) {
      if (!store) *error = failure;
      return false;
    }
  }
  if (store) {
    store->tag_checksum = m4a_tag_checksum(*m4a);
    // chunks_to_keep makes only stores that fit the atom.
    if (std::optional<std::string> bytes = serialize_store(*store))
      set_m4a_data(*m4a, STORE_ATOM, *bytes);
    else store = nullptr;
  }
  if (!save_m4a(*m4a, error)) {
    copy->copied = false;
    copy->save_failed = true;
    return false;
  }
  copy->kept = store != nullptr;
  *error = failure;
  return failure.empty();
}

std::string kept_summary(const std::vector<WavPiece>& pieces) {
  std::string names;
  int count = 0;
  uint64_t bytes = 0;
  for (const WavPiece& piece : pieces) {
    if (!is_named_chunk(piece)) continue;
    names += (names.empty() ? "" : ", ") + piece_name(piece);
    ++count;
    bytes += piece.length;
  }
  // A WAV of no chunks beyond its format and samples still comes back whole from its header.
  if (count == 0)
    return "the WAV header (" + grouped(static_cast<int64_t>(kept_bytes(pieces))) + " bytes)";
  return names + " (" + std::to_string(count) + (count == 1 ? " chunk, " : " chunks, ") +
         grouped(static_cast<int64_t>(bytes)) + " bytes)";
}

bool run_tag_step(const std::string& source_path, Container source, const std::string& m4a_path,
                  ChunkStore* store, Report& report, const std::vector<AiffText>* aiff_texts) {
  report.line(std::string("  Enhancing metadata with ") + TAG_LIBRARY_NAME + "...");
  TagCopy copy;
  std::string error;
  const bool copied_all =
      copy_metadata_to_m4a(source_path, source, m4a_path, store, aiff_texts, &copy, &error);
  // A failed write may have left the file without its audio: that fails the job, while tags
  // that could not be read leave a whole file and only cost the copy.
  if (copy.save_failed) {
    report.line("  ❌ Enhanced metadata copy failed: " + error);
    return false;
  }
  // An error is the one true outcome: nothing was found because nothing could be read.
  if (!copied_all) report.line("  Enhanced metadata copy error: " + error);
  else
    report.line(copy.copied ? "  ✓ Enhanced metadata copy completed"
                            : "  Enhanced metadata copy: no additional tags found");
  // A store of the samples' hash alone keeps nothing for the way back to tell of.
  if (copy.kept && !store->pieces.empty())
    report.line("  Kept for the way back: " + kept_summary(store->pieces));
  return true;
}

}  // namespace tessalind
