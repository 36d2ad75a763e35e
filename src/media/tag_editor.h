// What the tag step needs of a tag reader/writer: the ID3v2 frames of a WAV or AIFF file, a FLAC
// file's Vorbis comments and pictures, and editing an M4A file's metadata atoms. Every failure
// comes back as a value, with a text fit for the console.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessalind {

/// Whether the tag reader/writer is built in; decided once for the whole run.
extern const bool TAG_EDITOR_AVAILABLE;

/// The tag library's name as the console shows it.
extern const char* const TAG_LIBRARY_NAME;

/// An attached picture's image bytes, as stored in the tag.
struct PictureBytes {
  std::string bytes;
  std::string mime_type;  ///< "image/png" and the like, as the frame names it
};

/// One ID3v2 frame: "TIT2" and the like for text frames, "COMM::" for the comment
/// without a description, "APIC:" + description for each picture.
struct Id3Frame {
  std::string key;
  std::variant<std::string, PictureBytes> value;  ///< UTF-8 text, or a picture
  /// A text frame's values as its tag separates them (ID3v2.4's NUL between values, a Vorbis
  /// comment's fields), which `value` holds joined by "/"; empty when it gives them as one.
  std::vector<std::string> values = {};
};

/// A tag's frames in the tag's own order; a key may come more than once.
using Id3Frames = std::vector<Id3Frame>;

/// How reading a file's tags of one kind ended. A file of another kind holds none of them, and
/// that is no failure: a source named .wav that is no WAV has no ID3 chunk to copy.
enum class TagRead {
  Read,       ///< the file is of that kind and its tags are read: none when it has none
  OtherKind,  ///< the file is of another kind, so it holds none; *error says what it is not
  Failed,     ///< the file could not be opened or read; *error says why
};

/// The WAV file's ID3v2 frames, from its "ID3 " chunk: none without one. OtherKind when the file
/// is not RIFF/WAVE (RF64 among them, which TagLib does not read); Failed when it cannot be read.
TagRead read_wav_id3_frames(const std::string& path, Id3Frames* frames, std::string* error);

/// The AIFF or AIFF-C file's ID3v2 frames, from its "ID3 " chunk, as read_wav_id3_frames reads
/// a WAV's: none without one. OtherKind when the file is not AIFF; Failed when it cannot be read.
TagRead read_aiff_id3_frames(const std::string& path, Id3Frames* frames, std::string* error);

/// One PICTURE block of a FLAC file.
struct FlacPicture {
  int type = 0;  ///< the picture type, as ID3v2 numbers them: 3 is the front cover
  PictureBytes picture;
};

/// A FLAC file's Vorbis comment and pictures.
struct FlacTags {
  /// Each field's name in upper case, with its values in the comment's order.
  std::map<std::string, std::vector<std::string>> fields;
  std::vector<FlacPicture> pictures;  ///< in file order
};

/// The native FLAC file's Vorbis comment and PICTURE blocks, past any ID3v2 tags before its
/// "fLaC" mark: none without them. OtherKind when the file is not native FLAC; Failed when it
/// cannot be read.
TagRead read_flac_tags(const std::string& path, FlacTags* tags, std::string* error);

/// The genre an ID3v1 genre number stands for; empty for a number the list does not name.
std::string id3v1_genre_name(long long number);

/// The tag library's hold on an M4A file open for editing.
struct M4aFile;
/// Closes an M4A file without saving it.
struct M4aFileCloser {
  void operator()(M4aFile* file) const;
};
/// An M4A file open for editing, closed when the handle goes.
using M4aHandle = std::unique_ptr<M4aFile, M4aFileCloser>;

/// Opens the M4A file's metadata atoms for editing; false, with *error set, when it cannot.
bool open_m4a(const std::string& path, M4aHandle* m4a, std::string* error);

/// Sets the atom to a list of one UTF-8 text.
void set_m4a_text(M4aFile& file, const std::string& atom, const std::string& text);

/// Sets the atom to one (number, total) pair; false, and nothing set, when either is out of the
/// atom's range.
bool set_m4a_number_pair(M4aFile& file, const std::string& atom, long long number, long long total);

/// Sets the atom to one integer; false, and nothing set, when it is out of the atom's range.
bool set_m4a_integer(M4aFile& file, const std::string& atom, long long value);

/// The image formats a cover atom names. Their numbers are summed into the kept checksum: new
/// ones go at the end.
enum class CoverType { Jpeg, Png, Gif, Bmp };

/// The image format the bytes start with; JPEG (FF D8), the type players expect most, for any
/// other start.
inline CoverType image_cover_type(const std::string& image) {
  if (image.compare(0, 4, "\x89PNG") == 0) return CoverType::Png;
  if (image.compare(0, 4, "GIF8") == 0) return CoverType::Gif;
  if (image.compare(0, 2, "BM") == 0) return CoverType::Bmp;
  return CoverType::Jpeg;
}

/// An M4A file's cover: the first image of its "covr" atom, its bytes as stored.
struct M4aCover {
  std::string image;
  std::optional<CoverType> type;  ///< none when the atom's data type names no image format
};

/// Sets "covr" to this one image.
void set_m4a_cover(M4aFile& file, const std::string& image, CoverType type);

/// Sets the freeform atom ("----:mean:name") to one piece of binary data.
void set_m4a_data(M4aFile& file, const std::string& atom, const std::string& bytes);

/// The checksum of the tags read_m4a_tags would give for the file as it stands in memory.
uint32_t m4a_tag_checksum(M4aFile& file);

/// Writes the atoms back into the file; false, with *error set, when it cannot.
bool save_m4a(M4aFile& file, std::string* error);

/// One M4A metadata atom as text: a text atom's texts joined by "/", "trkn" and "disk" as
/// "n/total" (just "n" without a total), "tmpo" in decimal.
struct M4aAtom {
  std::string name;  ///< UTF-8; "©" stands for the atom name's byte 0xA9
  std::string text;
};

/// An M4A file's tags as the way back reads them.
struct M4aTags {
  std::vector<M4aAtom> atoms;     ///< the atoms that hold text or those numbers, in name order
  std::optional<M4aCover> cover;  ///< the first cover that holds any bytes
};

/// The M4A file's text and number atoms (flags and empty or zero values left out) and its
/// cover. OtherKind when the tag library does not read the file as MP4 (an MP3 named .m4a);
/// Failed when it cannot be opened or read.
TagRead read_m4a_tags(const std::string& path, M4aTags* tags, std::string* error);

/// A checksum of the atoms' names and texts and of the cover's type and bytes, which changes
/// when a tag is edited or the cover added, replaced or taken away; our own (checksum.h), the
/// same with the tag library or without it.
uint32_t tag_checksum(const M4aTags& tags);

/// The binary data of the M4A file's freeform atom ("----:mean:name"): none without it.
/// OtherKind and Failed as read_m4a_tags gives them.
TagRead read_m4a_data(const std::string& path, const std::string& atom,
                      std::optional<std::string>* bytes, std::string* error);

/// How writing a WAV file's ID3v2 tag ended.
enum class WavTagWrite {
  Written,     ///< the frames are in the file's "ID3 " chunk
  Untouched,   ///< the file could not be opened or read as RIFF/WAVE, and is as it was
  SaveFailed,  ///< writing failed part way, so the file may be damaged
};

/// Sets the text frames, the "COMM::" comment and the "APIC:" pictures (each as the front cover)
/// in the WAV file's ID3v2 tag and saves the tag as ID3v2.3 in an "ID3 " chunk, in place of any
/// RIFF INFO chunk; *error set unless Written. Other keys are refused before anything is written.
WavTagWrite write_wav_id3_frames(const std::string& path, const Id3Frames& frames,
                                 std::string* error);

}  // namespace tessalind
