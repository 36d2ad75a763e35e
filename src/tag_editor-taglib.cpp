// The tag reader/writer through TagLib.
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/wavfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "tag_editor.h"

namespace tessalind {

const bool TAG_EDITOR_AVAILABLE = true;
const char* const TAG_LIBRARY_NAME = "TagLib";

namespace {

// Thrown from inside TagLib's save, through TagLib, to save_m4a, which turns it into a value.
struct SaveFailure {
  std::string message;
};

// The atoms we write hold 16-bit numbers; TagLib would wrap larger ones silently.
constexpr long long ATOM_NUMBER_MAX = 65535;

bool fits_atom(long long value) { return value >= 0 && value <= ATOM_NUMBER_MAX; }

std::string utf8(const TagLib::String& text) { return text.to8Bit(true); }

std::string bytes_of(const TagLib::ByteVector& bytes) {
  return std::string(bytes.data(), bytes.size());
}

// TagLib only says a file could not be opened; the system's reason is worth more.
std::string open_failure(const std::string& path, const char* mode) {
  std::FILE* probe = std::fopen(path.c_str(), mode);
  int error = errno;
  if (probe) std::fclose(probe);
  std::string reason = probe ? "TagLib could not open it" : std::strerror(error);
  return "cannot open " + path + ": " + reason;
}

// Kind by content, not by name: RIFF, a size, then WAVE. False, with *error set, when the
// file cannot be opened.
bool is_riff_wave(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = open_failure(path, "rb");
    return false;
  }
  char header[12] = {};
  in.read(header, sizeof header);
  return in.gcount() == 12 && std::memcmp(header, "RIFF", 4) == 0 &&
         std::memcmp(header + 8, "WAVE", 4) == 0;
}

void add_frame(Id3Frames& frames, bool& comment_taken, const TagLib::ID3v2::Frame& frame) {
  using namespace TagLib::ID3v2;
  if (auto* user_text = dynamic_cast<const UserTextIdentificationFrame*>(&frame)) {
    frames.push_back({"TXXX:" + utf8(user_text->description()), utf8(user_text->toString())});
  } else if (auto* text = dynamic_cast<const TextIdentificationFrame*>(&frame)) {
    frames.push_back({bytes_of(text->frameID()), utf8(text->toString())});
  } else if (auto* comment = dynamic_cast<const CommentsFrame*>(&frame)) {
    // Taggers write the user's comment without a description; described ones are
    // other programs' private notes.
    if (comment_taken || !comment->description().isEmpty()) return;
    comment_taken = true;
    frames.push_back({"COMM::", utf8(comment->text())});
  } else if (auto* picture = dynamic_cast<const AttachedPictureFrame*>(&frame)) {
    frames.push_back(
        {"APIC:" + utf8(picture->description()), PictureBytes{bytes_of(picture->picture())}});
  }
}

}  // namespace

std::optional<Id3Frames> read_wav_id3_frames(const std::string& path, std::string* error) {
  error->clear();
  if (!is_riff_wave(path, error)) return std::nullopt;
  // The source is only read: never give TagLib a writable handle on it.
  TagLib::FileStream stream(path.c_str(), true);
  if (!stream.isOpen()) {
    *error = open_failure(path, "rb");
    return std::nullopt;
  }
  TagLib::RIFF::WAV::File wav(&stream, false);
  if (!wav.isValid()) {
    *error = "TagLib cannot read the RIFF chunks of " + path;
    return std::nullopt;
  }
  Id3Frames frames;
  if (!wav.hasID3v2Tag()) return frames;
  bool comment_taken = false;
  for (const TagLib::ID3v2::Frame* frame : wav.ID3v2Tag()->frameList())
    add_frame(frames, comment_taken, *frame);
  return frames;
}

namespace {

// TagLib makes room for a grown tag by moving the rest of the file a few kilobytes at a
// time with seeks in between: behind the moov atom at the front of a long ALAC file that is
// a quarter of a million system calls and most of a second. A megabyte at a time is a copy.
class BlockMovingStream : public TagLib::FileStream {
 public:
  using TagLib::FileStream::FileStream;

  void insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) override {
    if (data.size() <= replace) return TagLib::FileStream::insert(data, start, replace);
    const long grow = static_cast<long>(data.size() - replace);
    const long tail = static_cast<long>(start + replace);
    // From the end backwards, so no block is overwritten before it has moved.
    for (long end = length(); end > tail;) {
      const long begin = std::max(tail, end - MOVE_BLOCK);
      seek(begin);
      TagLib::ByteVector block = readBlock(static_cast<unsigned long>(end - begin));
      if (static_cast<long>(block.size()) != end - begin)
        throw SaveFailure{"cannot read " + std::string(name()) + " to make room for the tags"};
      seek(begin + grow);
      writeBlock(block);
      end = begin;
    }
    seek(static_cast<long>(start));
    writeBlock(data);
  }

 private:
  static constexpr long MOVE_BLOCK = 1 << 20;
};

}  // namespace

struct M4aFile {
  std::string path;
  BlockMovingStream stream;  // before file, which uses it
  TagLib::MP4::File file;
  explicit M4aFile(const std::string& p) : path(p), stream(p.c_str()), file(&stream, false) {}
};

void M4aFileCloser::operator()(M4aFile* file) const { delete file; }

M4aHandle open_m4a(const std::string& path, std::string* error) {
  M4aHandle handle(new M4aFile(path));
  if (!handle->file.isOpen()) {
    *error = open_failure(path, "rb+");
    return nullptr;
  }
  if (!handle->file.isValid() || !handle->file.tag()) {
    *error = "TagLib cannot read " + path + " as an MP4 file";
    return nullptr;
  }
  return handle;
}

bool set_m4a_text(M4aFile& file, const std::string& atom, const std::string& text) {
  file.file.tag()->setItem(TagLib::String(atom, TagLib::String::UTF8),
                           TagLib::StringList(TagLib::String(text, TagLib::String::UTF8)));
  return true;
}

bool set_m4a_number_pair(M4aFile& file, const std::string& atom, long long number,
                         long long total) {
  if (!fits_atom(number) || !fits_atom(total)) return false;
  file.file.tag()->setItem(TagLib::String(atom, TagLib::String::UTF8),
                           TagLib::MP4::Item(static_cast<int>(number), static_cast<int>(total)));
  return true;
}

bool set_m4a_integer(M4aFile& file, const std::string& atom, long long value) {
  if (!fits_atom(value)) return false;
  file.file.tag()->setItem(TagLib::String(atom, TagLib::String::UTF8),
                           TagLib::MP4::Item(static_cast<int>(value)));
  return true;
}

bool set_m4a_cover(M4aFile& file, const std::string& image, CoverType type) {
  auto format = type == CoverType::Png ? TagLib::MP4::CoverArt::PNG : TagLib::MP4::CoverArt::JPEG;
  TagLib::MP4::CoverArtList covers;
  covers.append(TagLib::MP4::CoverArt(
      format, TagLib::ByteVector(image.data(), static_cast<unsigned>(image.size()))));
  file.file.tag()->setItem("covr", TagLib::MP4::Item(covers));
  return true;
}

bool save_m4a(M4aFile& file, std::string* error) {
  if (file.file.readOnly()) {
    *error = "cannot save " + file.path + ": the file is open read-only";
    return false;
  }
  try {
    if (file.file.save()) return true;
    *error = "TagLib could not save " + file.path;
  } catch (const SaveFailure& failure) {
    *error = failure.message;
  }
  return false;
}

}  // namespace tessalind
