#include <cstring>
#include <string>

#include "ffmpeg.h"
#include "paths.h"

namespace tessalind {
namespace {

// FFmpeg takes "name:" at the start of an argument as a protocol (pipe:, concat:,
// http:...), where the name is made of these characters.
const char SCHEME_CHARS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";

bool could_be_misread(const std::string& path) {
  // A path from the root is read as a file.
  if (path.empty() || root_length(path) > 0) return false;
  if (path[0] == '-') return true;  // an option
  size_t scheme_length = strspn(path.c_str(), SCHEME_CHARS);
  if (path[scheme_length] == ':') return true;
  return path.rfind("subfile,", 0) == 0;  // "subfile,,start,..." names a protocol too
}

}  // namespace

// A leading "./" keeps a relative path's meaning and ends the scheme at once.
std::string ffmpeg_path_arg(const std::string& path) {
  return could_be_misread(path) ? "./" + path : path;
}

// The concat demuxer resolves a name against the list's own folder.
std::string piece_list_entry(const std::string& piece_path) { return last_component(piece_path); }

}  // namespace tessalind
