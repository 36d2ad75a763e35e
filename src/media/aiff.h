// What an AIFF or AIFF-C file's chunks say, read from its bytes over the IFF walker: the samples
// its COMM chunk counts, and the text chunks the tag table names (NAME, AUTH, "(c) ", ANNO).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessalind {

/// One text chunk: its four-character id and its text.
struct AiffText {
  std::string id;    ///< "NAME", "AUTH", "(c) ", "ANNO"
  std::string text;  ///< UTF-8: as written when it is UTF-8, else read as Mac OS Roman
};

/// The facts of an AIFF or AIFF-C file.
struct AiffFacts {
  std::optional<int> channels;            ///< as the first COMM chunk gives them
  std::optional<uint32_t> sample_frames;  ///< likewise
  std::vector<AiffText> texts;            ///< the text chunks in file order
};

/// The most bytes of text read from the file's text chunks together; a file with more is no
/// tag anyone typed, and the rest is passed over.
constexpr uint64_t MAX_AIFF_TEXT_BYTES = 16 * 1024 * 1024;

/// The facts of the AIFF or AIFF-C file at the path; none when it is not one or cannot be read.
std::optional<AiffFacts> read_aiff(const std::string& path);

/// The same, of a file's bytes held in memory.
std::optional<AiffFacts> read_aiff_bytes(std::string_view bytes);

}  // namespace tessalind
