#include "text.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "shift_jis_table.h"

namespace tessalind {
namespace {

const uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

void append_utf8(std::string& out, UChar32 c) {
  uint8_t buffer[U8_MAX_LENGTH];
  size_t length = 0;
  U8_APPEND_UNSAFE(buffer, length, c);
  out.append(reinterpret_cast<const char*>(buffer), length);
}

/// The character of a two-byte code, or none when JIS X 0208 has no such pair.
std::optional<UChar32> shift_jis_pair(uint8_t lead, uint8_t trail) {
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
// ill-formed sequence as ICU delimits it, so the byte after it is read afresh. Stops, and
// gives false, as soon as visit gives false.
template <typename Visit>
bool for_each_character(std::string_view text, Visit visit) {
  const uint8_t* s = bytes_of(text);
  size_t i = 0;
  const size_t length = text.size();
  while (i < length) {
    const size_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (!visit(start, i, c)) return false;
  }
  return true;
}

bool has_misread_marker(std::string_view text) {
  return text.find("\xC3\xAF\xC2\xBF\xC2\xBD") != std::string_view::npos ||        // "ï¿½"
         text.find("\xC3\x83\xC2\xAF\xC3\x82\xC2\xBD") != std::string_view::npos;  // "Ã¯Â½"
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  return for_each_character(text, [](size_t, size_t, UChar32 c) { return c >= 0; });
}

std::string drop_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_character(text, [&](size_t start, size_t end, UChar32 c) {
    if (c >= 0) out.append(text.substr(start, end - start));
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

std::string to_lower(std::string_view utf8) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // The root locale gives the default mapping: no Turkish dotless i, final sigma by context.
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string trim_white_space(std::string_view utf8) {
  size_t first = utf8.size();
  size_t last = utf8.size();
  for_each_character(utf8, [&](size_t start, size_t end, UChar32 c) {
    if (c >= 0 && u_isUWhiteSpace(c)) return true;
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
  bool whole = for_each_character(utf8, [&](size_t, size_t, UChar32 c) {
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
      std::optional<UChar32> c = shift_jis_pair(byte, s[++i]);
      if (!c) return std::nullopt;
      append_utf8(out, *c);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string fix_encoding(const std::string& text) {
  if (!has_misread_marker(text)) return text;
  std::optional<std::string> bytes = encode_latin1(text);
  if (!bytes) return text;
  return decode_shift_jis(*bytes).value_or(text);
}

}  // namespace tessalind
