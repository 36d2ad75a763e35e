// The text conversions only the Windows calls need: UTF-16 both ways, and the system's words
// for an error code.
#pragma once

#include <string>
#include <string_view>

namespace tessalind {

/// UTF-8 as UTF-16 for the wide Windows calls; ill-formed sequences become U+FFFD.
std::wstring to_utf16(std::string_view utf8);

/// UTF-16 from a Windows call as UTF-8; unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view utf16);

/// The system's message for a Windows error code, as UTF-8 on one line.
std::string windows_error_text(unsigned long code);

}  // namespace tessalind
