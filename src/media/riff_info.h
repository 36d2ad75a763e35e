// Reading the LIST/INFO chunk of a RIFF or RF64 WAVE file as raw bytes, for tag text that a
// Windows program wrote in its own code page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "riff.h"

namespace tessalind {

/// One INFO sub-chunk: its four-character id and its bytes before the first NUL.
struct InfoEntry {
  std::string id;     ///< "INAM", "IART"...
  std::string bytes;  ///< the text in whatever code page its writer used
};

/// The INFO sub-chunks of every LIST/INFO chunk of the walked file in file order, read through
/// `read`; none when a chunk cannot be read.
std::optional<std::vector<InfoEntry>> read_riff_info(const RiffReader& read, const RiffWalk& walk);

/// The same, of a file's bytes held in memory.
std::optional<std::vector<InfoEntry>> read_riff_info_bytes(std::string_view bytes);

}  // namespace tessalind
