// The ID3v2 tag in a WAV's or an AIFF's "ID3 " chunk through TagLib: its frames read, the few
// we write set in a WAV's, and the genre frame kept as written.
#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v1genres.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>

#include <algorithm>
#include <optional>

#include "aiff.h"
#include "riff.h"
#include "tag_editor.h"
#include "taglib_io.h"

namespace tessalind {
namespace {

// Whether TagLib's WAV reader takes the file, as the chunk walker reads it: a RIFF WAVE file.
// TagLib's WAV reader takes RIFF files alone, not RF64 ones. False, with *why set, when not.
bool taglib_takes_wav(DescriptorStream& stream, std::string* why) {
  const std::optional<RiffWalk> walk = walk_riff(stream.reader(), stream.size());
  if (walk && !walk->rf64) return true;
  *why = stream.path() + (walk ? " is an RF64 file, which TagLib's WAV reader does not take"
                               : " is not a RIFF/WAVE file");
  return false;
}

// Whether the file is an AIFF or AIFF-C file, as the AIFF reader reads it; false, with *why
// set, when not.
bool reads_as_aiff(DescriptorStream& stream, std::string* why) {
  if (read_aiff(stream.reader(), stream.size())) return true;
  *why = stream.path() + " is not an AIFF or AIFF-C file";
  return false;
}

// Several values of one frame as ID3v2.3 writes several performers, so that "A/B" in a v2.3
// tag and the two values A and B of a v2.4 tag read the same.
std::string joined(const TagLib::StringList& values) { return utf8(values.toString("/")); }

// TagLib rewrites a genre frame while it reads it and drops what it cannot make out: "(255)",
// "(abc)" and the escaped "((text)" come back empty. Under a name no frame in a file can carry
// (frame IDs are upper case), the frame keeps its values as written; add_frame names it back.
const TagLib::ByteVector RAW_GENRE_ID("Tcon");

// TagLib keeps the frame header's type to itself, yet hands one to its factory's hook.
template <typename Hook>
struct HookArgument;
template <typename Factory, typename Argument>
struct HookArgument<bool (Factory::*)(Argument*) const> {
  using type = Argument;
};
struct FactoryHook : TagLib::ID3v2::FrameFactory {
  using FrameHeader = HookArgument<decltype(&FactoryHook::updateFrame)>::type;
};

class RawGenreFactory : public FactoryHook {
 protected:
  bool updateFrame(FrameHeader* header) const override {
    if (!FactoryHook::updateFrame(header)) return false;
    if (header->frameID() == "TCON") header->setFrameID(RAW_GENRE_ID);
    return true;
  }
};

// TagLib's WAV or AIFF reader, asked where the ID3v2 chunk it reads is.
template <typename RiffFile>
class Id3Chunks : public RiffFile {
 public:
  using RiffFile::RiffFile;
  // The first "ID3 " or "id3 " chunk's data, the one TagLib itself reads; -1 without one.
  long id3_offset() const {
    for (unsigned int i = 0; i < this->chunkCount(); ++i)
      if (this->chunkName(i) == "ID3 " || this->chunkName(i) == "id3 ")
        return static_cast<long>(this->chunkOffset(i));
    return -1;
  }
};

void add_frame(Id3Frames& frames, bool& comment_taken, const TagLib::ID3v2::Frame& frame) {
  using namespace TagLib::ID3v2;
  if (auto* user_text = dynamic_cast<const UserTextIdentificationFrame*>(&frame)) {
    // The first field is the description.
    TagLib::StringList values = user_text->fieldList();
    if (!values.isEmpty()) values.erase(values.begin());
    frames.push_back({"TXXX:" + utf8(user_text->description()), joined(values)});
  } else if (auto* text = dynamic_cast<const TextIdentificationFrame*>(&frame)) {
    const TagLib::ByteVector id =
        text->frameID() == RAW_GENRE_ID ? TagLib::ByteVector("TCON") : text->frameID();
    std::vector<std::string> values;
    for (const TagLib::String& value : text->fieldList()) values.push_back(utf8(value));
    frames.push_back({bytes_of(id), joined(text->fieldList()), std::move(values)});
  } else if (auto* comment = dynamic_cast<const CommentsFrame*>(&frame)) {
    // Taggers write the user's comment without a description; described ones are
    // other programs' private notes.
    if (comment_taken || !comment->description().isEmpty()) return;
    comment_taken = true;
    frames.push_back({"COMM::", utf8(comment->text())});
  } else if (auto* picture = dynamic_cast<const AttachedPictureFrame*>(&frame)) {
    frames.push_back({"APIC:" + utf8(picture->description()),
                      PictureBytes{bytes_of(picture->picture()), utf8(picture->mimeType())}});
  }
}

// The frames of the ID3v2 chunk of a file TagLib reads as `RiffFile`, once `of_kind` has told
// by its content that it is one.
template <typename RiffFile>
TagRead read_chunk_frames(const std::string& path, bool (*of_kind)(DescriptorStream&, std::string*),
                          Id3Frames* frames, std::string* error) {
  error->clear();
  frames->clear();
  // The source is only read: never give TagLib a writable handle on it.
  DescriptorStream stream(path, true);
  if (!check_opened(stream, error)) return TagRead::Failed;
  if (!of_kind(stream, error))
    return check_read(stream, error) ? TagRead::OtherKind : TagRead::Failed;
  Id3Chunks<RiffFile> file(&stream, false);
  if (!file.isValid()) {
    *error = "TagLib cannot read the RIFF chunks of " + path;
    return TagRead::Failed;
  }
  if (!file.hasID3v2Tag() || file.id3_offset() < 0) return TagRead::Read;
  bool comment_taken = false;
  static const RawGenreFactory raw_genre_factory;
  const TagLib::ID3v2::Tag tag(&file, file.id3_offset(), &raw_genre_factory);
  for (const TagLib::ID3v2::Frame* frame : tag.frameList())
    add_frame(*frames, comment_taken, *frame);
  return TagRead::Read;
}

// Text frames, the one comment and the cover are all a WAV's tag gets from us.
bool is_writable_frame(const Id3Frame& frame) {
  if (frame.key.rfind("APIC:", 0) == 0) return std::holds_alternative<PictureBytes>(frame.value);
  if (!std::holds_alternative<std::string>(frame.value)) return false;
  if (frame.key == "COMM::") return true;
  return frame.key.size() == 4 && frame.key[0] == 'T' && frame.key != "TXXX" &&
         std::all_of(frame.key.begin(), frame.key.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// Replaces the pictures of the frame's description with its picture, as the front cover.
void set_picture(TagLib::ID3v2::Tag& tag, const Id3Frame& frame, const PictureBytes& picture) {
  using namespace TagLib::ID3v2;
  const TagLib::String description = tag_text(frame.key.substr(5));
  // A copy, as removing a frame changes the tag's own list.
  const FrameList pictures = tag.frameListMap()["APIC"];
  for (Frame* old : pictures) {
    if (static_cast<AttachedPictureFrame*>(old)->description() == description) tag.removeFrame(old);
  }
  auto* cover = new AttachedPictureFrame();
  cover->setTextEncoding(TagLib::String::Latin1);
  cover->setMimeType(tag_text(picture.mime_type));
  cover->setType(AttachedPictureFrame::FrontCover);
  cover->setDescription(description);
  cover->setPicture(tag_bytes(picture.bytes));
  tag.addFrame(cover);
}

// Replaces the comment without a description.
void set_comment(TagLib::ID3v2::Tag& tag, const TagLib::String& text) {
  using namespace TagLib::ID3v2;
  const FrameList comments = tag.frameListMap()["COMM"];
  for (Frame* old : comments) {
    if (static_cast<CommentsFrame*>(old)->description().isEmpty()) tag.removeFrame(old);
  }
  auto* comment = new CommentsFrame();
  comment->setLanguage("eng");
  comment->setText(text);
  tag.addFrame(comment);
}

// Replaces the frame of that key. The frames start as Latin-1, and TagLib widens a frame to
// UTF-16 when saving a text that Latin-1 cannot hold, so ID3v2.3 readers read every frame.
void set_id3_frame(TagLib::ID3v2::Tag& tag, const Id3Frame& frame) {
  using namespace TagLib::ID3v2;
  if (const PictureBytes* picture = std::get_if<PictureBytes>(&frame.value)) {
    set_picture(tag, frame, *picture);
    return;
  }
  const TagLib::String text = tag_text(std::get<std::string>(frame.value));
  if (frame.key == "COMM::") {
    set_comment(tag, text);
    return;
  }
  const TagLib::ByteVector id(frame.key.data(), 4);
  tag.removeFrames(id);
  auto* text_frame = new TextIdentificationFrame(id, TagLib::String::Latin1);
  text_frame->setText(text);
  tag.addFrame(text_frame);
}

}  // namespace

TagRead read_wav_id3_frames(const std::string& path, Id3Frames* frames, std::string* error) {
  return read_chunk_frames<TagLib::RIFF::WAV::File>(path, taglib_takes_wav, frames, error);
}

TagRead read_aiff_id3_frames(const std::string& path, Id3Frames* frames, std::string* error) {
  return read_chunk_frames<TagLib::RIFF::AIFF::File>(path, reads_as_aiff, frames, error);
}

std::string id3v1_genre_name(long long number) {
  if (number < 0 || number > 255) return "";
  return utf8(TagLib::ID3v1::genre(static_cast<int>(number)));
}

WavTagWrite write_wav_id3_frames(const std::string& path, const Id3Frames& frames,
                                 std::string* error) {
  error->clear();
  for (const Id3Frame& frame : frames) {
    if (is_writable_frame(frame)) continue;
    *error = "cannot write frame " + frame.key + " into a WAV file's tag";
    return WavTagWrite::Untouched;
  }
  DescriptorStream stream(path, false);
  if (!check_opened(stream, error) || !taglib_takes_wav(stream, error) ||
      !check_read(stream, error))
    return WavTagWrite::Untouched;
  if (stream.readOnly()) {
    *error = "cannot open " + path + ": " + stream.write_refusal();
    return WavTagWrite::Untouched;
  }
  TagLib::RIFF::WAV::File wav(&stream, false);
  if (!check_read(stream, error)) return WavTagWrite::Untouched;
  if (!wav.isValid()) {
    *error = "TagLib cannot read the RIFF chunks of " + path;
    return WavTagWrite::Untouched;
  }
  for (const Id3Frame& frame : frames) set_id3_frame(*wav.ID3v2Tag(), frame);
  // ID3v2.3, as more players read it than 2.4. The INFO chunk goes: ffmpeg drops an ID3 tag
  // that has one beside it, and the ID3 tag holds all of it that came from the source.
  const bool saved =
      wav.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v3);
  return check_saved(stream, saved, error) ? WavTagWrite::Written : WavTagWrite::SaveFailed;
}

}  // namespace tessalind
