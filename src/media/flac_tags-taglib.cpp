// A native FLAC file's Vorbis comment and PICTURE blocks through TagLib.
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/xiphcomment.h>

#include "flac_stream.h"
#include "tag_editor.h"
#include "taglib_io.h"

namespace tessalind {

TagRead read_flac_tags(const std::string& path, FlacTags* tags, std::string* error) {
  error->clear();
  *tags = FlacTags();
  DescriptorStream stream(path, true);
  if (!check_opened(stream, error)) return TagRead::Failed;
  // A FLAC file as the STREAMINFO reader takes one, past any ID3v2 tags before its "fLaC"
  // mark, which TagLib passes over too.
  if (!read_flac_stream_info(stream.reader(), stream.size())) {
    if (!check_read(stream, error)) return TagRead::Failed;
    *error = path + " is not a native FLAC file";
    return TagRead::OtherKind;
  }
  TagLib::FLAC::File flac(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
  if (!flac.isValid()) {
    *error = "TagLib cannot read the FLAC blocks of " + path;
    return TagRead::Failed;
  }
  if (flac.hasXiphComment()) {
    for (const auto& [name, values] : flac.xiphComment()->fieldListMap()) {
      std::vector<std::string>& kept = tags->fields[utf8(name.upper())];
      for (const TagLib::String& value : values) kept.push_back(utf8(value));
    }
  }
  for (const TagLib::FLAC::Picture* picture : flac.pictureList()) {
    tags->pictures.push_back({static_cast<int>(picture->type()),
                              PictureBytes{bytes_of(picture->data()), utf8(picture->mimeType())}});
  }
  return TagRead::Read;
}

}  // namespace tessalind
