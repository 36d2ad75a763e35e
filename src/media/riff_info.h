// Reading the LIST/INFO chunk of a RIFF/WAVE file as raw bytes, for tag text that a
// Windows program wrote in its own code page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessalind {

/// One INFO sub-chunk: its four-character id and its bytes before the first NUL.
struct InfoEntry {
  std::string id;     ///< "INAM", "IART"...
  std::string bytes;  ///< the text in whatever code page its writer used
};

/// The INFO sub-chunks of every LIST/INFO chunk in file order; none when the file is not
/// RIFF/WAVE or cannot be read.
std::optional<std::vector<InfoEntry>> read_riff_info(const std::string& path);

/// The tag name ffmpeg gives an INFO id ("INAM" is "title"); an id it keeps, lower-cased.
std::string info_tag_name(std::string_view id);

}  // namespace tessalind
