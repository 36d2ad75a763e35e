// The file formats as values: what the batch and the jobs need to know of each, in one table.
// A format the program reads is one row; what each kind of container asks of its readers is
// said once, by its Container.
#pragma once

#include <array>
#include <span>
#include <string>

namespace tessalind {

/// Which way a source of a format is converted.
enum class Direction {
  IntoAlac,  ///< its samples into an ALAC file, its tags into the MP4 atoms
  IntoWav,   ///< an M4A's first audio track into a PCM WAV
};

/// What holds a format's samples and tags, which decides how its bytes are read: its samples
/// counted for the cost, its tags for the tag step, and for RIFF alone the header readings and
/// the chunks kept for the way back.
enum class Container {
  Riff,  ///< RIFF/RF64 WAVE: the chunk walker, the fmt and data chunks, an ID3 chunk
  Mp4,   ///< MP4/M4A: the box walker, the sample tables, the metadata atoms
  Flac,  ///< native FLAC: STREAMINFO, Vorbis comments and PICTURE blocks
  Iff,   ///< AIFF and AIFF-C: the IFF walker, the COMM chunk, text chunks and an ID3 chunk
};

/// A file format the program reads or writes.
struct Format {
  const char* name;  ///< as the counts and usage lines show it: "WAV", "FLAC"
  /// Lower case, with the dot, the first the one files we write get; nullptr ends the list.
  std::array<const char*, 4> extensions;
  const char* target;  ///< the extension of the format a file of this one becomes
  const char* codec;   ///< what the output check reads in a file we write: "pcm", "alac"
  Direction direction;
  Container container;
};

/// Every format, in the order the counts and usage lines name them.
std::span<const Format> formats();

/// The format a file name's extension names (in any case); null for none.
const Format* format_for_name(const std::string& path);

/// The format a source of this format is converted into.
const Format& target_of(const Format& source);

/// The extensions as the usage text lists them: ".aif, .aiff, .aifc".
std::string extension_list(const Format& format);

/// Every format's name in a phrase, in the table's order: "WAV, ALAC, FLAC or AIFF".
std::string format_names();

}  // namespace tessalind
