// The tag reader/writer through TagLib, as the build with it names it. Its work lies in the
// files of each kind of tag, over the checked stream of taglib_io.h: id3_chunks-taglib.cpp (a
// WAV's or an AIFF's ID3 chunk), flac_tags-taglib.cpp (a FLAC's Vorbis comment and pictures) and
// mp4_tags-taglib.cpp (an M4A's atoms).
#include "tag_editor.h"

namespace tessalind {

const bool TAG_EDITOR_AVAILABLE = true;
const char* const TAG_LIBRARY_NAME = "TagLib";

}  // namespace tessalind
