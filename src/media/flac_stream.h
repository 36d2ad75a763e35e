// What a native FLAC file's STREAMINFO block says, read from its bytes: the samples the batch
// counts its cost by. An ID3v2 tag some taggers put before the "fLaC" mark is passed over, as
// ffmpeg and TagLib pass it over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "riff.h"

namespace tessalind {

/// The facts of a FLAC stream's STREAMINFO block.
struct FlacStreamInfo {
  int sample_rate = 0;
  int channels = 0;
  int bits = 0;                ///< bits per sample
  uint64_t sample_frames = 0;  ///< 0 when the encoder did not know them
};

/// The most ID3v2 tags passed over before the "fLaC" mark; more is no FLAC file.
constexpr int MAX_ID3_PREFIXES = 16;

/// The STREAMINFO of the FLAC file read through `read`; none when it is not a native FLAC file
/// (after at most MAX_ID3_PREFIXES ID3v2 tags) or its first block is not a whole STREAMINFO.
std::optional<FlacStreamInfo> read_flac_stream_info(const RiffReader& read, uint64_t file_size);

/// The same, of the file at the path; none when it cannot be read either.
std::optional<FlacStreamInfo> read_flac_stream_info(const std::string& path);

/// The same, of a file's bytes held in memory.
std::optional<FlacStreamInfo> read_flac_stream_info_bytes(std::string_view bytes);

}  // namespace tessalind
