#include <string>

#include "ffmpeg.h"
#include "paths-win32.h"

namespace tessalind {

// FFmpeg opens a "\\?\" path as it is, so "aux.wav" is the file, not the serial port; the
// leading "\" is no scheme or option either. Windows paths reach ffmpeg whole, from their root,
// where nothing is misread.
std::string ffmpeg_path_arg(const std::string& path) { return verbatim_path(path); }

// The concat demuxer joins "\\?\Z:\folder\" and a name into "\\name"; a Windows path holds
// no line feed or other control character to break the list's lines.
std::string piece_list_entry(const std::string& piece_path) { return verbatim_path(piece_path); }

}  // namespace tessalind
