// What an MP4 file's boxes say of its first sound track: its sample entry and decoder config, its
// sample tables and their packets, its edit list; and the freeform atoms of its tags. The one
// reader of an MP4's boxes above the box walker, under the source's facts and the proof of an
// M4A we wrote, which proves every track's sample ranges lie in the file on the way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "output_check.h"

namespace tessalind {

/// The first sound track, as its boxes describe it.
struct Mp4Track {
  std::string codec;  ///< the sample entry's four characters: "alac", "mp4a"...
  int channels = 0;
  int64_t sample_rate = 0;
  int bits = 0;                 ///< ALAC: the depth its decoder config gives; else 0
  uint32_t frame_length = 0;    ///< ALAC: the frames its decoder config puts in a packet
  int descriptions = 0;         ///< sample descriptions; more than one may change the format
  uint64_t packets = 0;         ///< samples, in MP4's words
  int64_t sample_frames = 0;    ///< the packets' durations together, in frames
  int64_t common_duration = 0;  ///< the duration most packets have, in frames
  /// Where the packets break ALAC's shape (every packet `frame_length` frames but a shorter
  /// last): "packet 1 of 16 holds 81,920 frames". Empty when they keep it, and for any other
  /// codec.
  std::string irregular_packets;
  int64_t edit_start = 0;  ///< frames the edit list skips at the start of the media
  /// The frames the edit list presents, from its start; none without an edit list, or with one
  /// of several edits or another speed.
  std::optional<int64_t> presented_frames;
};

/// One freeform ("----") atom of the file's tags.
struct Mp4Freeform {
  std::string mean;   ///< "com.apple.iTunes", "org.tessalind"
  std::string name;   ///< "ISRC", "wav-chunks"
  std::string bytes;  ///< its first data atom's payload
};

/// A text atom of the file's tags written in UTF-16 (data type 2), which TagLib passes over.
struct Mp4Utf16Text {
  std::string name;  ///< UTF-8, "©" standing for the name's byte 0xA9: "©nam"
  std::string text;  ///< decoded to UTF-8
};

/// An MP4 file's sound tracks and tags.
struct Mp4File {
  int audio_tracks = 0;                   ///< tracks whose handler is "soun"
  Mp4Track audio;                         ///< the first of them, when there is one
  std::vector<Mp4Freeform> freeform;      ///< in the order of the file's "ilst"
  std::vector<Mp4Utf16Text> utf16_texts;  ///< likewise
};

/// Reads the MP4 file; false, with *error set to a short description of what is wrong ("no moov
/// atom", "sample data ends past the end of the file"...), when it is not whole.
bool read_mp4_file(const OutputFile& file, Mp4File* mp4, std::string* error);

/// The first freeform atom of that mean and name; null when there is none.
const Mp4Freeform* find_freeform(const Mp4File& mp4, const std::string& mean,
                                 const std::string& name);

}  // namespace tessalind
