// The file formats as values: what the batch and the jobs need to know of each, in one table.
#pragma once

#include <string>

namespace tessalind {

/// A file format the program reads and writes.
struct Format {
  const char* name;       ///< as the counts line shows it: "WAV", "ALAC"
  const char* extension;  ///< lower case, with its dot: ".wav", ".m4a"
  const char* target;     ///< the extension of the format a file of this one becomes
  const char* codec;      ///< what the output check reads in a file we write: "pcm", "alac"
};

/// Every format, in the order the counts lines name them.
extern const Format FORMATS[2];

/// The format a file name's extension names (in any case); null for none.
const Format* format_for_name(const std::string& path);

/// The format a source of this format is converted into.
const Format& target_of(const Format& source);

}  // namespace tessalind
