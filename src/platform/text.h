// Text conversions the program needs: UTF-8 checks, Unicode case and white space, ISO-8859-1,
// Windows-1252, Mac OS Roman and Shift_JIS, and the repair of misread Japanese tag text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessalind {

/// The number with its thousands grouped: 2646000 as "2,646,000".
std::string grouped(int64_t n);

/// The character that starts at text[*i], with *i moved past it; -1 for an ill-formed
/// sequence, of which *i passes the longest start that could still have been well formed.
int32_t next_code_point(std::string_view text, size_t* i);

/// Whether the character is in Unicode's White_Space class.
bool is_white_space(int32_t c);

/// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

/// The bytes as UTF-8 with every ill-formed sequence left out.
std::string drop_invalid_utf8(std::string_view bytes);

/// The text as one line a reader can trust: each character that would break the line, move the
/// cursor or turn the text's direction shown instead (C0 and DEL as their control pictures,
/// "␊" for a line feed; C1, the line and paragraph separators and the bidirectional controls as
/// "<U+0085>"); an ill-formed byte kept as it is.
std::string visible_text(std::string_view text);

/// The text with each CR LF pair and each lone CR turned into one LF.
std::string normalize_line_ends(std::string_view text);

/// Unicode default full lower-case mapping of UTF-8 text (final sigma included).
std::string to_lower(std::string_view utf8);

/// The text without the leading and trailing characters of Unicode's White_Space class.
std::string trim_white_space(std::string_view utf8);

/// Each character as one ISO-8859-1 byte; none when a character is above U+00FF.
std::optional<std::string> encode_latin1(std::string_view utf8);

/// Strict Shift_JIS over JIS X 0208 decoded to UTF-8; none on any byte outside the set.
std::optional<std::string> decode_shift_jis(std::string_view bytes);

/// Windows-1252 decoded to UTF-8; none when a byte is one of the five the code page leaves out.
std::optional<std::string> decode_windows_1252(std::string_view bytes);

/// Big-endian UTF-16 (an MP4 text atom of data type 2) decoded to UTF-8, an unpaired surrogate
/// as U+FFFD; none for an odd count of bytes.
std::optional<std::string> decode_utf16be(std::string_view bytes);

/// Mac OS Roman decoded to UTF-8; every byte stands for a character.
std::string decode_mac_roman(std::string_view bytes);

/// Tag bytes of a legacy Windows code page decoded as Shift_JIS or Windows-1252, whichever the
/// text itself shows it is; none when neither fits. UTF-8 and ASCII come back unchanged.
std::optional<std::string> decode_legacy_tag(std::string_view bytes);

/// Japanese text that was misread as ISO-8859-1 decoded again as Shift_JIS; any other text,
/// and text that does not decode, unchanged.
std::string fix_encoding(const std::string& text);

}  // namespace tessalind
