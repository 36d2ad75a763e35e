// The build without a tag library: the tag step never runs, and every call fails but the
// checksum, which is our own.
#include "tag_editor.h"

#include "checksum.h"

namespace tessalind {

const bool TAG_EDITOR_AVAILABLE = false;
const char* const TAG_LIBRARY_NAME = "TagLib";

namespace {

const char* const UNAVAILABLE = "TagLib is not built into this program";

}  // namespace

TagRead read_wav_id3_frames(const std::string&, Id3Frames*, std::string* error) {
  *error = UNAVAILABLE;
  return TagRead::Failed;
}

TagRead read_aiff_id3_frames(const std::string&, Id3Frames*, std::string* error) {
  *error = UNAVAILABLE;
  return TagRead::Failed;
}

TagRead read_flac_tags(const std::string&, FlacTags*, std::string* error) {
  *error = UNAVAILABLE;
  return TagRead::Failed;
}

std::string id3v1_genre_name(long long) { return ""; }

struct M4aFile {};

void M4aFileCloser::operator()(M4aFile* file) const { delete file; }

bool open_m4a(const std::string&, M4aHandle*, std::string* error) {
  *error = UNAVAILABLE;
  return false;
}
void set_m4a_text(M4aFile&, const std::string&, const std::string&) {}
bool set_m4a_number_pair(M4aFile&, const std::string&, long long, long long) { return false; }
bool set_m4a_integer(M4aFile&, const std::string&, long long) { return false; }
void set_m4a_cover(M4aFile&, const std::string&, CoverType) {}
void set_m4a_data(M4aFile&, const std::string&, const std::string&) {}
uint32_t m4a_tag_checksum(M4aFile&) { return 0; }
bool save_m4a(M4aFile&, std::string* error) {
  *error = UNAVAILABLE;
  return false;
}

TagRead read_m4a_tags(const std::string&, M4aTags*, std::string* error) {
  *error = UNAVAILABLE;
  return TagRead::Failed;
}
// Ours, so the same without the library; no tags are ever read to sum, though.
uint32_t tag_checksum(const M4aTags& tags) { return ogg_crc32(checksum_bytes(tags)); }
TagRead read_m4a_data(const std::string&, const std::string&, std::optional<std::string>*,
                      std::string* error) {
  *error = UNAVAILABLE;
  return TagRead::Failed;
}
WavTagWrite write_wav_id3_frames(const std::string&, const Id3Frames&, std::string* error) {
  *error = UNAVAILABLE;
  return WavTagWrite::Untouched;
}

}  // namespace tessalind
