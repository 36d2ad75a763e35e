#include "format.h"

#include <cstring>

#include "paths.h"

namespace tessalind {

const Format FORMATS[2] = {
    {"WAV", ".wav", ".m4a", "pcm"},
    {"ALAC", ".m4a", ".wav", "alac"},
};

const Format* format_for_name(const std::string& path) {
  for (const Format& format : FORMATS)
    if (has_extension(path, format.extension)) return &format;
  return nullptr;
}

const Format& target_of(const Format& source) {
  for (const Format& format : FORMATS)
    if (std::strcmp(format.extension, source.target) == 0) return format;
  return source;
}

}  // namespace tessalind
