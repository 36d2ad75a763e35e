// What an AIFF or AIFF-C file's chunks say, read from its bytes over the one chunk walker (in
// its big-endian order): its COMM chunk (the channels, frames, sample size, rate and, in AIFF-C,
// the compression), where its SSND chunk's samples lie, and the text chunks the tag table names
// (NAME, AUTH, "(c) ", ANNO).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "riff.h"

namespace tessalind {

/// One text chunk: its four-character id and its text.
struct AiffText {
  std::string id;    ///< "NAME", "AUTH", "(c) ", "ANNO"
  std::string text;  ///< UTF-8: as written when it is UTF-8, else read as Mac OS Roman
};

/// Where an SSND chunk's samples lie in the file: after its offset and block size, and the
/// offset's bytes.
struct AiffSound {
  uint64_t at = 0;     ///< where the first sample begins
  uint64_t bytes = 0;  ///< the bytes of samples the file holds from there
};

/// The facts of an AIFF or AIFF-C file.
struct AiffFacts {
  std::string form_type;                  ///< "AIFF" or "AIFC"
  std::optional<int> channels;            ///< as the first COMM chunk gives them
  std::optional<uint32_t> sample_frames;  ///< likewise
  int sample_size = 0;                    ///< COMM's bits a sample
  int64_t sample_rate = 0;                ///< COMM's rate, rounded as ffmpeg rounds it; 0 when odd
  /// AIFF-C's compression type ("NONE", "sowt", "fl32", "ulaw", "ima4"...); "NONE" for AIFF.
  std::string compression = "NONE";
  std::optional<AiffSound> sound;  ///< the first SSND chunk's samples
  std::vector<AiffText> texts;     ///< the text chunks in file order
};

/// The most bytes of text read from the file's text chunks together; a file with more is no
/// tag anyone typed, and the rest is passed over.
constexpr uint64_t MAX_AIFF_TEXT_BYTES = 16 * 1024 * 1024;

/// The facts of the AIFF or AIFF-C file of `size` bytes read through `read`; none when it is not
/// one or cannot be read.
std::optional<AiffFacts> read_aiff(const RiffReader& read, uint64_t size);

/// The same, of a file's bytes held in memory.
std::optional<AiffFacts> read_aiff_bytes(std::string_view bytes);

}  // namespace tessalind
