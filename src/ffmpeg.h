// FFmpeg's two programs as we run them: their names, and every argument vector we give them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessalind {

extern const char* const FFMPEG;   ///< "ffmpeg", found along PATH
extern const char* const FFPROBE;  ///< "ffprobe", found along PATH

/// The path as an argument ffmpeg and ffprobe can only read as a local file.
std::string ffmpeg_path_arg(const std::string& path);

/// The ffprobe vector that reports the file's container tags and streams as JSON.
std::vector<std::string> probe_arguments(const std::string& path);

/// Whether the ALAC vector copies the source's picture stream.
enum class PictureStream { Copy, Leave };

/// The WAV-to-ALAC vector: ALAC at compression level 12, the rate and the known tags passed on.
std::vector<std::string> alac_arguments(const std::string& source, const std::string& output,
                                        const std::optional<std::string>& sample_rate,
                                        const std::map<std::string, std::string>& metadata,
                                        PictureStream picture);

/// The M4A-to-WAV vector that keeps the tags: the audio stream only, in the PCM codec given.
std::vector<std::string> wav_arguments(const std::string& source, const std::string& output,
                                       const std::string& codec,
                                       const std::optional<std::string>& sample_rate,
                                       const std::map<std::string, std::string>& metadata);

/// The plain M4A-to-WAV vector of the second attempt: codec and rate, nothing else.
std::vector<std::string> basic_wav_arguments(const std::string& source, const std::string& output,
                                             const std::string& codec,
                                             const std::optional<std::string>& sample_rate);

}  // namespace tessalind
