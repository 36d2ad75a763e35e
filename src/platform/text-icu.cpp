// Unicode through ICU: decoding UTF-8, the White_Space class and case mapping.
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "text.h"

namespace tessalind {

int32_t next_code_point(std::string_view text, size_t* i) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t length = text.size();
  size_t at = *i;
  UChar32 c;
  U8_NEXT(s, at, length, c);
  *i = at;
  return c;
}

bool is_white_space(int32_t c) { return c >= 0 && u_isUWhiteSpace(c); }

std::string to_lower(std::string_view utf8) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // The root locale gives the default mapping: no Turkish dotless i, final sigma by context.
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::optional<std::string> decode_utf16be(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  icu::UnicodeString text;
  for (size_t i = 0; i < bytes.size(); i += 2)
    text.append(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) << 8 |
                                      static_cast<uint8_t>(bytes[i + 1])));
  std::string out;
  // An unpaired surrogate comes out as U+FFFD.
  text.toUTF8String(out);
  return out;
}

}  // namespace tessalind
