// Unicode on Windows without ICU: UTF-8 decoded by the well-formed byte sequences of the
// Unicode standard, UTF-16 through MultiByteToWideChar, case through LCMapStringEx with the
// invariant locale. Each answer matches what the ICU build gives for the same text.
#include <windows.h>

#include <algorithm>
#include <iterator>

#include "text-win32.h"
#include "text.h"

namespace tessalind {
namespace {

// The Unicode White_Space class; it has not changed since Unicode 6.
constexpr int32_t WHITE_SPACE[] = {0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085,
                                   0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                   0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                   0x2029, 0x202F, 0x205F, 0x3000};

bool in_range(uint8_t byte, uint8_t low, uint8_t high) { return byte >= low && byte <= high; }

// The range the second byte of a sequence must fall in, by its first byte; the bytes after it
// are always 80..BF. These bounds are what keep out overlong forms and surrogates.
bool second_byte_fits(uint8_t lead, uint8_t byte) {
  if (lead == 0xE0) return in_range(byte, 0xA0, 0xBF);
  if (lead == 0xED) return in_range(byte, 0x80, 0x9F);
  if (lead == 0xF0) return in_range(byte, 0x90, 0xBF);
  if (lead == 0xF4) return in_range(byte, 0x80, 0x8F);
  return in_range(byte, 0x80, 0xBF);
}

// How many bytes a sequence with this first byte has; 0 when no sequence starts with it.
int sequence_length(uint8_t lead) {
  if (lead <= 0x7F) return 1;
  if (in_range(lead, 0xC2, 0xDF)) return 2;
  if (in_range(lead, 0xE0, 0xEF)) return 3;
  if (in_range(lead, 0xF0, 0xF4)) return 4;
  return 0;
}

std::wstring lcmap(const std::wstring& text, DWORD flags) {
  if (text.empty()) return text;
  const int size = static_cast<int>(text.size());
  int needed = LCMapStringEx(LOCALE_NAME_INVARIANT, flags, text.data(), size, nullptr, 0, nullptr,
                             nullptr, 0);
  if (needed <= 0) return text;
  std::wstring out(static_cast<size_t>(needed), L'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, flags, text.data(), size, out.data(), needed, nullptr,
                nullptr, 0);
  return out;
}

bool is_cased(wchar_t c) {
  const std::wstring one(1, c);
  return lcmap(one, LCMAP_LOWERCASE) != one || lcmap(one, LCMAP_UPPERCASE) != one;
}

// Marks, format characters and the apostrophes and dots that may stand inside a word.
bool is_case_ignorable(wchar_t c) {
  static const wchar_t inside_word[] =
      L"'.:^`\u00A8\u00AD\u00AF\u00B4\u00B7\u00B8\u0387"
      L"\u2018\u2019\u2024\u2027\uFE13\uFE52\uFE55\uFF07"
      L"\uFF0E\uFF1A\uFF3E\uFF40";
  if (std::wstring_view(inside_word).find(c) != std::wstring_view::npos) return true;
  WORD type = 0;
  if (!GetStringTypeW(CT_CTYPE3, &c, 1, &type)) return false;
  return (type & (C3_NONSPACING | C3_DIACRITIC)) != 0;
}

// Whether a cased letter stands next to position i, case-ignorable characters passed over,
// looking back (step -1) or ahead (step 1).
bool cased_beside(const std::wstring& text, size_t i, int step) {
  for (size_t j = i + step; j < text.size(); j += step) {
    if (is_case_ignorable(text[j])) continue;
    return is_cased(text[j]);
  }
  return false;
}

}  // namespace

int32_t next_code_point(std::string_view text, size_t* i) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t lead = s[*i];
  const int length = sequence_length(lead);
  ++*i;
  if (length == 1) return lead;
  if (length == 0) return -1;
  int32_t c = lead & (0x7F >> length);
  for (int k = 1; k < length; ++k) {
    if (*i >= text.size()) return -1;
    const uint8_t byte = s[*i];
    if (k == 1 ? !second_byte_fits(lead, byte) : !in_range(byte, 0x80, 0xBF)) return -1;
    c = c << 6 | (byte & 0x3F);
    ++*i;
  }
  return c;
}

bool is_white_space(int32_t c) {
  return std::find(std::begin(WHITE_SPACE), std::end(WHITE_SPACE), c) != std::end(WHITE_SPACE);
}

std::wstring to_utf16(std::string_view utf8) {
  // Each ill-formed sequence becomes one U+FFFD, as ICU reads it; the system's own
  // replacement differs between Windows versions.
  std::string clean;
  if (!is_valid_utf8(utf8)) {
    for (size_t i = 0; i < utf8.size();) {
      const size_t start = i;
      if (next_code_point(utf8, &i) < 0) clean += "\xEF\xBF\xBD";
      else clean.append(utf8.substr(start, i - start));
    }
    utf8 = clean;
  }
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<size_t>(std::max(needed, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, out.data(), needed);
  return out;
}

std::string to_utf8(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  int needed = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(std::max(needed, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), needed, nullptr, nullptr);
  return out;
}

std::string windows_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length ? std::wstring(buffer, length) : L"error " + std::to_wstring(code);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.' ||
                           text.back() == L' '))
    text.pop_back();
  return to_utf8(text);
}

std::string to_lower(std::string_view utf8) {
  const std::wstring text = to_utf16(utf8);
  // The system maps one unit to one unit. Unicode's full mapping differs in two places: the
  // capital I with dot above keeps its dot as a combining mark, and a capital sigma at the end
  // of a word becomes the final sigma. Wine's table, and older Windows ones, also lack the
  // capital sharp s of Unicode 5.1.
  std::wstring out;
  out.reserve(text.size());
  const std::wstring lower = lcmap(text, LCMAP_LOWERCASE);
  for (size_t i = 0; i < text.size() && i < lower.size(); ++i) {
    if (text[i] == L'\u0130') {
      out += L"i\u0307";
    } else if (text[i] == L'\u1E9E') {
      out += L'\u00DF';
    } else if (text[i] == L'\u03A3' && cased_beside(text, i, -1) && !cased_beside(text, i, 1)) {
      out += L'\u03C2';
    } else {
      out += lower[i];
    }
  }
  return to_utf8(out);
}

std::optional<std::string> decode_utf16be(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::wstring text;
  for (size_t i = 0; i < bytes.size(); i += 2)
    text.push_back(static_cast<wchar_t>(static_cast<uint8_t>(bytes[i]) << 8 |
                                        static_cast<uint8_t>(bytes[i + 1])));
  return to_utf8(text);
}

}  // namespace tessalind
