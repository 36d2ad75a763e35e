/*
 * Answers lookups by extension, conversion target and display name from one constant table, so the
 * pointers, references and span handed out into it stay valid for the program's life.
 */
#include "format.h"

#include <cstring>

#include "paths.h"

namespace tessalind {
namespace {

using enum Direction;
using enum Container;

// A row's target must match some row's first extension exactly, or target_of cannot find it;
// extensions left out of a row become null.
const Format format_mapping[] = {
    {"WAV", {".wav"}, ".m4a", "pcm", IntoAlac, Riff},
    {"ALAC", {".m4a"}, ".wav", "alac", IntoWav, Mp4},
    {"FLAC", {".flac"}, ".m4a", "", IntoAlac, Flac},
    {"AIFF", {".aif", ".aiff", ".aifc"}, ".m4a", "", IntoAlac, Iff},
};

bool has_any_extension(const std::string& path, const Format& format) {
  for (const char* extension : format.extensions)
    if (extension && has_extension(path, extension)) return true;
  return false;
}

}  // namespace

std::span<const Format> formats() { return format_mapping; }

const Format* format_for_name(const std::string& path) {
  for (const Format& format : format_mapping)
    if (has_any_extension(path, format)) return &format;
  return nullptr;
}

// For WAV, ".m4a" matches ALAC's first extension; a target matching no row gives back the source
// itself.
const Format& target_of(const Format& source) {
  for (const Format& format : format_mapping)
    if (std::strcmp(format.extensions[0], source.target) == 0) return format;
  return source;
}

std::string extension_list(const Format& format) {
  std::string list;
  for (const char* extension : format.extensions)
    if (extension) list.append(list.empty() ? "" : ", ").append(extension);
  return list;
}

std::string format_names() {
  std::string names;
  const std::span<const Format> all = formats();
  // With four rows, i of 1 and 2 put ", " before the name and i of 3 puts " or ".
  for (size_t i = 0; i < all.size(); ++i)
    names.append(i == 0 ? "" : i + 1 == all.size() ? " or " : ", ").append(all[i].name);
  return names;
}

}  // namespace tessalind
