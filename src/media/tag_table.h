// The tags we carry, one row each, as every place that keeps one names it: the ID3v2 frame of a
// WAV or AIFF, the MP4 atom of an ALAC file, the RIFF INFO sub-chunk, ffmpeg's metadata key, the
// Vorbis comment field of a FLAC and the text chunk of an AIFF. Both tag steps, the tags passed to
// ffmpeg and the reading of INFO names, Vorbis comments and AIFF text chunks go by this one table.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tessalind {

/// How a tag's text becomes an atom's value, and the atom's value text again.
enum class TagValue {
  Text,        ///< the text as it is
  Genre,       ///< ID3 genre references ("(17)", "RX") by name
  NumberPair,  ///< "3/12" as a (number, total) pair
  Integer,     ///< a tempo such as "128.9" as a whole number
};

/// Which of our ffmpeg writers the tag is passed to on the command line by its key.
enum class FfmpegPass {
  None,      ///< left to ffmpeg's own copy of the container's tags
  Both,      ///< to the ALAC and the WAV writer
  AlacOnly,  ///< the WAV writer keeps no such tag
};

/// One tag in each of its homes; nullptr where it has none there.
struct TagRow {
  const char* id3;           ///< "TIT2"; "COMM::" for the comment without a description
  const char* atom;          ///< UTF-8, "©" standing for the name's byte 0xA9; "----:mean:name"
  TagValue value;            ///< how the frame's text and the atom's value meet
  const char* info_ids[2];   ///< the INFO ids ffmpeg reads as this tag
  const char* ffmpeg_key;    ///< the name ffmpeg gives the tag, in its reports and -metadata
  const char* ffmpeg_alias;  ///< another name the probe may report it under, passed first
  FfmpegPass passed;         ///< which writers get it with -metadata
  /// The Vorbis comment fields taggers write it under, upper case; the first one a FLAC holds
  /// is read.
  const char* vorbis[3];
  /// For a number pair, the fields that give its total apart ("TRACKTOTAL"), likewise.
  const char* vorbis_totals[2];
  const char* aiff;  ///< the AIFF text chunk's id: "NAME", "(c) "
  /// Another atom taggers keep the tag in, read on the way back where the first is missing:
  /// iTunes' freeform "----:com.apple.iTunes:ISRC" and "LABEL".
  const char* atom_also;
};

/// Every row, in the order the tags go across: the order of the frames in a WAV's ID3v2 tag
/// on the way back, and of the pairs passed to ffmpeg.
std::span<const TagRow> tag_rows();

/// The tag name ffmpeg gives an INFO id ("INAM" is "title"); an id it keeps, lower-cased.
std::string info_tag_name(std::string_view id);

}  // namespace tessalind
