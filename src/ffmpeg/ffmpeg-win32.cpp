#include <string>

#include "ffmpeg.h"
#include "paths-win32.h"

namespace tessalind {

// FFmpeg opens a "\\?\" path as it is, so "aux.wav" is the file, not the serial port; the
// leading "\" is no scheme or option either. Windows paths reach ffmpeg whole, from their root,
// where nothing is misread.
std::string ffmpeg_path_arg(const std::string& path) { return verbatim_path(path); }

}  // namespace tessalind
