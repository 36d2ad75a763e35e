// Builds FLAC and AIFF files around audio ffmpeg made, with their metadata blocks and chunks
// assembled byte by byte, so the tests control every field, size and order a reader sees.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

/// One metadata block of a FLAC file: its type and body.
struct FlacBlock {
  int type = 0;  ///< 4 VORBIS_COMMENT, 6 PICTURE...
  std::string body;
};

/// A VORBIS_COMMENT block holding the fields in order, each "NAME=value".
FlacBlock vorbis_comment(const std::vector<std::pair<std::string, std::string>>& fields);

/// A PICTURE block of that picture type (3 is the front cover).
FlacBlock flac_picture(int type, const std::string& image, const std::string& mime = "image/png");

/// Rewrites the FLAC file at the path with its STREAMINFO, then these blocks in place of every
/// other one, then its frames, after `prefix` (an ID3v2 tag, say) when one is given.
void set_flac_blocks(const fs::path& flac, const std::vector<FlacBlock>& blocks,
                     const std::string& prefix = "");

/// Writes a native FLAC file of 32-bit samples (a sine in each channel) in verbatim frames, which
/// ffmpeg's FLAC encoder does not write.
void write_flac_32(const fs::path& flac, int sample_rate, int channels, int frames);

/// A run of a verbatim FLAC stream's frames in one channel count.
struct FlacRun {
  int channels = 2;
  int sample_frames = 0;
};

/// Writes a native FLAC file of verbatim frames of 4,096 sample frames (a sine in each channel),
/// the runs one after another, each frame whole with its CRCs, and a STREAMINFO that gives the
/// first run's channels, `bits` a sample, the sample frames of every run (or 0, unknown, when
/// `known_length` is false) and no MD5. Gives where each frame begins in the file.
std::vector<size_t> write_verbatim_flac(const fs::path& flac, int sample_rate, int bits,
                                        const std::vector<FlacRun>& runs, bool known_length = true);

/// Appends a chunk to the AIFF file, its pad byte after an odd-sized body, and fixes the FORM size.
void append_aiff_chunk(const fs::path& aiff, const std::string& id, const std::string& body);

/// A COMT chunk's body: each comment with a time stamp and no marker.
std::string aiff_comments(const std::vector<std::string>& comments);
