#include "text.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "shift_jis_table.h"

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
  const ShiftJisPair* found = std::lower_bound(
      SHIFT_JIS_PAIRS, end, code, [](const ShiftJisPair& pair, uint16_t c) { return pair.code < c; });
  if (found == end || found->code != code) return std::nullopt;
  return found->code_point;
}

bool is_shift_jis_lead(uint8_t byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xEA);
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const uint8_t* s = bytes_of(text);
  size_t i = 0;
  const size_t length = text.size();
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string drop_invalid_utf8(std::string_view text) {
  const uint8_t* s = bytes_of(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t length = text.size();
  while (i < length) {
    const size_t start = i;
    UChar32 c;
    // An ill-formed sequence is skipped as ICU delimits it, so the byte after it is read afresh.
    U8_NEXT(s, i, length, c);
    if (c >= 0) out.append(text.substr(start, i - start));
  }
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
  const uint8_t* s = bytes_of(utf8);
  size_t i = 0;
  const size_t length = utf8.size();
  size_t first = length;
  size_t last = length;
  while (i < length) {
    const size_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) continue;
    if (first == length) first = start;
    last = i;
  }
  if (first == length) return {};
  return std::string(utf8.substr(first, last - first));
}

std::optional<std::string> encode_latin1(std::string_view utf8) {
  const uint8_t* s = bytes_of(utf8);
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  const size_t length = utf8.size();
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0 || c > 0xFF) return std::nullopt;
    out += static_cast<char>(c);
  }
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
