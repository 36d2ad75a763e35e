// The two conversion jobs: WAV to ALAC and M4A to WAV.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "probe.h"

/// The output path after success, none after failure.
using ConversionResult = std::optional<std::string>;

/// What follows the path's last "/"; empty when it ends with one.
std::string last_component(const std::string& path);

/// The name after the folder with one "/" between them; the name alone when the folder is empty.
std::string join_path(const std::string& folder, const std::string& name);

/// The path with repeated separators and "." components dropped (".." kept).
std::string normal_path(const std::string& path);

/// The first name among stem+ext, stem_2+ext, stem_3+ext... at which nothing exists.
std::string free_output_path(const std::string& path, const std::string& extension);

/// Converts a WAV file into an ALAC ".m4a" file beside it.
ConversionResult wav_to_alac(const std::string& path, const Metadata& metadata,
                             const std::optional<AudioInfo>& audio_info);

/// Converts an M4A file into a PCM ".wav" file beside it.
ConversionResult alac_to_wav(const std::string& path, const Metadata& metadata,
                             const std::optional<AudioInfo>& audio_info);

/// Runs an ffmpeg vector, prints its outcome and gives the output path on success.
ConversionResult execute_conversion(const std::vector<std::string>& argv,
                                    const std::string& output_path,
                                    const std::string& format_name);
