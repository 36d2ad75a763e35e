// The path forms only the Windows calls need: the "\\?\" form that names a file and never a
// device, as text and as the wide calls take it.
#pragma once

#include <string>

namespace tessalind {

/// The path as one absolute "\\?\" path, which Windows hands to the file system as written, so
/// that it names a file and never a device ("aux.wav", "CON") and keeps a trailing dot: a
/// relative path from the folder `current` ("D:x" from it when it is on drive D, else from
/// "D:\"), "." and ".." resolved as text, "/" made "\", a share as "\\?\UNC\server\share\"; a
/// "\\?\" path stays as it is.
std::string verbatim_path(const std::string& path, const std::string& current);

/// verbatim_path from this process's current folder, "D:x" off its drive from the one Windows
/// keeps for drive D; the form of ffmpeg's path arguments.
std::string verbatim_path(const std::string& path);

/// verbatim_path as the wide Windows calls take it.
std::wstring windows_path(const std::string& utf8);

}  // namespace tessalind
