#include "text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "shift_jis_table.h"

namespace tessalind {
namespace {

const uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// c is a Unicode scalar value: every caller has it from a table or a well-formed sequence.
void append_utf8(std::string& out, int32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

/// The character of a two-byte code, or none when JIS X 0208 has no such pair.
std::optional<int32_t> shift_jis_pair(uint8_t lead, uint8_t trail) {
  const uint16_t code = static_cast<uint16_t>(lead << 8 | trail);
  const ShiftJisPair* end = SHIFT_JIS_PAIRS + SHIFT_JIS_PAIR_COUNT;
  const ShiftJisPair* found =
      std::lower_bound(SHIFT_JIS_PAIRS, end, code,
                       [](const ShiftJisPair& pair, uint16_t c) { return pair.code < c; });
  if (found == end || found->code != code) return std::nullopt;
  return found->code_point;
}

bool is_shift_jis_lead(uint8_t byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xEA);
}

// Calls visit(start, end, c) for each character of the text in turn, with c below 0 for an
// ill-formed sequence, so the byte after it is read afresh. Stops, and gives false, as soon as
// visit gives false.
template <typename Visit>
bool for_each_character(std::string_view text, Visit visit) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    const int32_t c = next_code_point(text, &i);
    if (!visit(start, i, c)) return false;
  }
  return true;
}

// Windows-1252's 0x80-0x9F block; 0 marks the five bytes it leaves undefined.
constexpr uint16_t WINDOWS_1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Mac OS Roman's upper half, which old Macintosh programs wrote an AIFF's text chunks in.
constexpr uint16_t MAC_ROMAN_HIGH[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3,
    0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3,
    0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA,
    0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE,
    0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

/// What a character says about the code page its text was written in.
enum class Glyph {
  AsciiLetter,
  AsciiOther,
  Japanese,    ///< kana, full-width forms, CJK punctuation
  Kanji,       ///< JIS level 1: the common ones
  RareKanji,   ///< JIS level 2
  HalfKana,    ///< half-width katakana
  Latin,       ///< an accented Latin letter
  Symbol,      ///< any other character above ASCII
  Apostrophe,  ///< Windows-1252's right single quote, the typographic apostrophe
};

Glyph ascii_glyph(uint8_t byte) {
  const bool letter = (byte | 0x20) >= 'a' && (byte | 0x20) <= 'z';
  return letter ? Glyph::AsciiLetter : Glyph::AsciiOther;
}

bool is_high(Glyph g) { return g != Glyph::AsciiLetter && g != Glyph::AsciiOther; }

bool is_japanese_script(Glyph g) {
  return g == Glyph::Japanese || g == Glyph::Kanji || g == Glyph::RareKanji || g == Glyph::HalfKana;
}

/// The glyphs of bytes that decode_shift_jis accepts.
std::vector<Glyph> shift_jis_glyphs(std::string_view bytes) {
  const uint8_t* s = bytes_of(bytes);
  std::vector<Glyph> glyphs;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (s[i] <= 0x7F) {
      glyphs.push_back(ascii_glyph(s[i]));
    } else if (s[i] >= 0xA1 && s[i] <= 0xDF) {
      glyphs.push_back(Glyph::HalfKana);
    } else {
      const uint16_t code = static_cast<uint16_t>(s[i] << 8 | s[i + 1]);
      const int32_t c = shift_jis_pair(s[i], s[i + 1]).value_or(0);
      ++i;
      if (c >= 0x4E00 && c <= 0x9FFF) {
        glyphs.push_back(code < 0x989F ? Glyph::Kanji : Glyph::RareKanji);
      } else if ((c >= 0x3000 && c <= 0x30FF) || (c >= 0xFF01 && c <= 0xFF5E)) {
        glyphs.push_back(Glyph::Japanese);
      } else {
        glyphs.push_back(Glyph::Symbol);
      }
    }
  }
  return glyphs;
}

bool is_latin_letter(uint8_t byte) {
  if (byte >= 0xC0) return byte != 0xD7 && byte != 0xF7;  // all letters but × and ÷
  // Š Œ Ž š œ ž; not Ÿ, which no Western word begins with and Japanese lead bytes make often.
  return byte == 0x8A || byte == 0x8C || byte == 0x8E || byte == 0x9A || byte == 0x9C ||
         byte == 0x9E;
}

/// The glyphs of bytes that decode_windows_1252 accepts.
std::vector<Glyph> windows_1252_glyphs(std::string_view bytes) {
  std::vector<Glyph> glyphs;
  for (uint8_t byte : bytes) {
    if (byte <= 0x7F) glyphs.push_back(ascii_glyph(byte));
    else if (is_latin_letter(byte)) glyphs.push_back(Glyph::Latin);
    else glyphs.push_back(byte == 0x92 ? Glyph::Apostrophe : Glyph::Symbol);
  }
  return glyphs;
}

/// The glyph before or after position i; AsciiOther beyond either end, like a space.
Glyph neighbour(const std::vector<Glyph>& glyphs, size_t i, int step) {
  if ((step < 0 && i == 0) || (step > 0 && i + 1 >= glyphs.size())) return Glyph::AsciiOther;
  return glyphs[i + step];
}

/// Length of the run of characters above ASCII that holds position i.
size_t high_run(const std::vector<Glyph>& glyphs, size_t i) {
  size_t first = i, last = i;
  while (first > 0 && is_high(glyphs[first - 1])) --first;
  while (last + 1 < glyphs.size() && is_high(glyphs[last + 1])) ++last;
  return last - first + 1;
}

// Japanese text read as Shift_JIS is kana, kanji among kana, and runs of half-width
// katakana. Western text misread as Shift_JIS shows a lone kanji or half-width katakana
// glued to Latin letters: "Sébastien" is S, a level 2 kanji, "astien".
int shift_jis_score(const std::vector<Glyph>& glyphs) {
  int score = 0;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const Glyph before = neighbour(glyphs, i, -1), after = neighbour(glyphs, i, 1);
    const bool glued = before == Glyph::AsciiLetter || after == Glyph::AsciiLetter;
    const bool among_japanese = is_japanese_script(before) || is_japanese_script(after);
    switch (glyphs[i]) {
      case Glyph::Japanese:
        score += 2;
        break;
      case Glyph::Kanji:
        score += glued && !among_japanese ? 0 : 1;
        break;
      case Glyph::RareKanji:
        score += glued && !among_japanese ? -2 : 1;
        break;
      case Glyph::HalfKana:
        score += before == Glyph::HalfKana || after == Glyph::HalfKana ? 1 : -2;
        break;
      default:
        break;
    }
  }
  return score;
}

// Western text read as Windows-1252 has its accented letters inside words of ASCII letters,
// one or two together, and its typographic marks between ASCII characters. Japanese text
// misread as Windows-1252 shows long runs of marks and letters glued to each other.
int windows_1252_score(const std::vector<Glyph>& glyphs) {
  int score = 0;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const Glyph before = neighbour(glyphs, i, -1), after = neighbour(glyphs, i, 1);
    const bool by_mark = before == Glyph::Symbol || before == Glyph::Apostrophe ||
                         after == Glyph::Symbol || after == Glyph::Apostrophe;
    const bool in_word = before == Glyph::AsciiLetter || after == Glyph::AsciiLetter;
    switch (glyphs[i]) {
      case Glyph::Latin:
        if (by_mark || high_run(glyphs, i) >= 3) score -= 2;
        else if (in_word) score += 2;
        break;
      case Glyph::Symbol:
      case Glyph::Apostrophe:
        if (is_high(before) || is_high(after)) score -= 2;
        else if (glyphs[i] == Glyph::Apostrophe && before == Glyph::AsciiLetter &&
                 after == Glyph::AsciiLetter)
          score += 1;  // "Don’t"
        break;
      default:
        break;
    }
  }
  return score;
}

bool has_misread_marker(std::string_view text) {
  return text.find("\xC3\xAF\xC2\xBF\xC2\xBD") != std::string_view::npos ||        // "ï¿½"
         text.find("\xC3\x83\xC2\xAF\xC3\x82\xC2\xBD") != std::string_view::npos;  // "Ã¯Â½"
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  return for_each_character(text, [](size_t, size_t, int32_t c) { return c >= 0; });
}

std::string drop_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_character(text, [&](size_t start, size_t end, int32_t c) {
    if (c >= 0) out.append(text.substr(start, end - start));
    return true;
  });
  return out;
}

namespace {

// Characters that move the cursor, end a line or turn the text's direction where a console
// shows them: C0, DEL, C1, the line and paragraph separators and the bidirectional embeddings,
// overrides and isolates.
bool moves_text(int32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string visible_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_character(text, [&](size_t start, size_t end, int32_t c) {
    if (c < 0 || !moves_text(c)) {
      out.append(text.substr(start, end - start));
    } else if (c < 0x20 || c == 0x7F) {
      // The control pictures: U+2400 to U+241F for C0, U+2421 for DEL.
      append_utf8(out, c == 0x7F ? 0x2421 : 0x2400 + c);
    } else {
      char code[16];
      std::snprintf(code, sizeof code, "<U+%04X>", static_cast<unsigned>(c));
      out += code;
    }
    return true;
  });
  return out;
}

std::string normalize_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

std::string trim_white_space(std::string_view utf8) {
  size_t first = utf8.size();
  size_t last = utf8.size();
  for_each_character(utf8, [&](size_t start, size_t end, int32_t c) {
    if (c >= 0 && is_white_space(c)) return true;
    if (first == utf8.size()) first = start;
    last = end;
    return true;
  });
  if (first == utf8.size()) return {};
  return std::string(utf8.substr(first, last - first));
}

std::optional<std::string> encode_latin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  bool whole = for_each_character(utf8, [&](size_t, size_t, int32_t c) {
    if (c < 0 || c > 0xFF) return false;
    out += static_cast<char>(c);
    return true;
  });
  if (!whole) return std::nullopt;
  return out;
}

std::optional<std::string> decode_shift_jis(std::string_view bytes) {
  const uint8_t* s = bytes_of(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t byte = s[i];
    if (byte <= 0x7F) {
      // Plain ASCII: 0x5C stays the backslash and 0x7E the tilde, not yen sign and overline.
      out += static_cast<char>(byte);
    } else if (byte >= 0xA1 && byte <= 0xDF) {
      append_utf8(out, 0xFF61 + (byte - 0xA1));
    } else if (is_shift_jis_lead(byte) && i + 1 < bytes.size()) {
      std::optional<int32_t> c = shift_jis_pair(byte, s[++i]);
      if (!c) return std::nullopt;
      append_utf8(out, *c);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> decode_windows_1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    int32_t c = byte;
    if (byte >= 0x80 && byte <= 0x9F) {
      c = WINDOWS_1252_HIGH[byte - 0x80];
      if (c == 0) return std::nullopt;
    }
    append_utf8(out, c);
  }
  return out;
}

std::string decode_mac_roman(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) append_utf8(out, byte < 0x80 ? byte : MAC_ROMAN_HIGH[byte - 0x80]);
  return out;
}

std::optional<std::string> decode_legacy_tag(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::optional<std::string> japanese = decode_shift_jis(bytes);
  std::optional<std::string> western = decode_windows_1252(bytes);
  // A reading that does not decode can never win; one that does must show no more oddities
  // than evidence, and more evidence than the other reading.
  constexpr int NO_READING = -1000;
  const int japanese_score = japanese ? shift_jis_score(shift_jis_glyphs(bytes)) : NO_READING;
  const int western_score = western ? windows_1252_score(windows_1252_glyphs(bytes)) : NO_READING;
  if (japanese_score >= 0 && japanese_score > western_score) return japanese;
  if (western_score >= 0 && western_score > japanese_score) return western;
  return std::nullopt;
}

std::string fix_encoding(const std::string& text) {
  if (!has_misread_marker(text)) return text;
  std::optional<std::string> bytes = encode_latin1(text);
  if (!bytes) return text;
  return decode_shift_jis(*bytes).value_or(text);
}

std::string grouped(int64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  size_t first = digits[0] == '-' ? 1 : 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > first && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace tessalind
