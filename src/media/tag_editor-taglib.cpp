// The tag reader/writer through TagLib.
#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1genres.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tiostream.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "aiff.h"
#include "checksum.h"
#include "file_io.h"
#include "flac_stream.h"
#include "riff.h"
#include "tag_editor.h"

namespace tessalind {

const bool TAG_EDITOR_AVAILABLE = true;
const char* const TAG_LIBRARY_NAME = "TagLib";

namespace {

// The atoms we write hold 16-bit numbers; TagLib would wrap larger ones silently.
constexpr long long ATOM_NUMBER_MAX = 65535;

bool fits_atom(long long value) { return value >= 0 && value <= ATOM_NUMBER_MAX; }

std::string utf8(const TagLib::String& text) { return text.to8Bit(true); }

std::string bytes_of(const TagLib::ByteVector& bytes) {
  return std::string(bytes.data(), bytes.size());
}

// TagLib only says a file could not be opened; the system's reason is worth more.
std::string open_failure(const std::string& path, bool writable) {
  std::string reason;
  FileHandle file = NO_FILE;
  if (open_file(path, writable, &file, &reason)) {
    close_file(file);
    reason = "TagLib could not open it";
  }
  return "cannot open " + path + ": " + reason;
}

// Kind by content, not by name: whether the file's first 12 bytes make the header `is_header`
// asks for. False, with *error set, when the file cannot be opened.
template <typename IsHeader>
bool has_header(const std::string& path, IsHeader is_header, std::string* error) {
  std::string reason;
  FileHandle file = NO_FILE;
  if (!open_file(path, false, &file, &reason)) {
    *error = "cannot open " + path + ": " + reason;
    return false;
  }
  char header[12] = {};
  size_t got = 0;
  read_at(file, 0, header, sizeof header, &got, &reason);
  close_file(file);
  return is_header(std::string_view(header, got));
}

// RIFF, a size, then WAVE. TagLib's WAV reader takes RIFF files alone, not RF64 ones.
bool is_riff_wave(const std::string& path, std::string* error) {
  return has_header(
      path, [](std::string_view head) { return is_wave_header(head) && !is_rf64_header(head); },
      error);
}

bool is_aiff(const std::string& path, std::string* error) {
  return has_header(path, is_aiff_header, error);
}

// An ID3v2 tag some taggers put before the "fLaC" mark TagLib finds the mark past.
bool is_native_flac(const std::string& path, std::string* error) {
  return has_header(path, starts_like_flac, error);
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

// TagLib's own FileStream writes through stdio and drops every failed write, so a full disk
// while it moved the audio left a broken file behind a save that said it worked. This stream
// writes straight to the descriptor, keeps the system's reason for the first failure and
// writes nothing after it, so a save can be checked afterwards without an fsync.
class DescriptorStream : public TagLib::IOStream {
 public:
  // Read-write when the file allows it and `read_only` does not forbid it, else read-only.
  DescriptorStream(const std::string& path, bool read_only) : path_(path) {
    std::string reason;
    read_only_ = read_only || !open_file(path, true, &file_, &reason);
    if (read_only_ && !open_file(path, false, &file_, &reason)) fail(reason);
  }
  ~DescriptorStream() override { close_file(file_); }

  // Why an open, read or write went wrong, in the system's words; empty while none has.
  const std::string& failure() const { return failure_; }

  TagLib::FileName name() const override { return path_.c_str(); }
  bool isOpen() const override { return file_ != NO_FILE; }
  bool readOnly() const override { return read_only_; }
  long tell() const override { return position_; }

  void seek(long offset, Position from = Beginning) override {
    long base = from == Beginning ? 0 : from == Current ? position_ : length();
    // Like fseek, a seek before the start goes nowhere.
    if (base + offset >= 0) position_ = base + offset;
  }

  long length() override {
    if (file_ == NO_FILE) return 0;
    std::string reason;
    int64_t size = 0;
    if (!file_length(file_, &size, &reason)) fail(reason);
    return static_cast<long>(std::max<int64_t>(size, 0));
  }

  TagLib::ByteVector readBlock(unsigned long size) override {
    // Sizes come from the file's own atoms, and a damaged file may claim gigabytes.
    const long left = std::max(0L, length() - position_);
    size = std::min({size, static_cast<unsigned long>(left), static_cast<unsigned long>(UINT_MAX)});
    TagLib::ByteVector block(static_cast<unsigned int>(size));
    const size_t got = read_at(position_, block.data(), size);
    block.resize(static_cast<unsigned int>(got));
    position_ += static_cast<long>(got);
    return block;
  }

  void writeBlock(const TagLib::ByteVector& data) override {
    if (!may_write()) return;
    write_at(position_, data.data(), data.size());
    position_ += static_cast<long>(data.size());
  }

  void insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) override {
    if (!may_write()) return;
    const long grow = static_cast<long>(data.size()) - static_cast<long>(replace);
    if (grow < 0) {
      seek(static_cast<long>(start), Beginning);
      writeBlock(data);
      removeBlock(start + data.size(), static_cast<unsigned long>(-grow));
      return;
    }
    if (grow > 0 && !make_room(static_cast<long>(start + replace), grow)) return;
    seek(static_cast<long>(start), Beginning);
    writeBlock(data);
  }

  void removeBlock(unsigned long start, unsigned long size) override {
    if (!may_write()) return;
    const long end = length();
    const long begin = std::min(static_cast<long>(start), end);
    const long from = std::min(end, begin + static_cast<long>(size));
    if (from > begin && move(from, end, begin - from)) truncate(end - (from - begin));
  }

  void truncate(long size) override {
    if (may_write()) set_length(size);
  }

 private:
  // TagLib's FileStream moves data a few kilobytes at a time with seeks in between: behind
  // the moov atom at the front of a long ALAC file that was a quarter of a million system
  // calls and most of a second. A megabyte at a time is a plain copy.
  static constexpr long MOVE_BLOCK = 1 << 20;

  // Keeps the first reason only: later failures follow from it.
  bool fail(const std::string& reason) {
    if (failure_.empty()) failure_ = reason;
    return false;
  }

  // After a failed write the layout may be half moved; writing on could only spread that.
  bool may_write() {
    if (file_ == NO_FILE || read_only_) return fail("the file is open read-only");
    return failure_.empty();
  }

  // Up to `size` bytes at `offset`; fewer at the end of the file or after a failed read.
  size_t read_at(long offset, char* buffer, size_t size) {
    size_t done = 0;
    std::string reason;
    while (done < size && file_ != NO_FILE) {
      size_t got = 0;
      if (!tessalind::read_at(file_, offset + static_cast<int64_t>(done), buffer + done,
                              size - done, &got, &reason))
        fail(reason);
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  bool write_at(long offset, const char* data, size_t size) {
    for (size_t done = 0; done < size;) {
      std::string reason;
      size_t put = 0;
      if (!tessalind::write_at(file_, offset + static_cast<int64_t>(done), data + done, size - done,
                               &put, &reason))
        return fail(reason);
      if (put == 0) return fail("the system wrote nothing");
      done += put;
    }
    return true;
  }

  bool set_length(long size) {
    std::string reason;
    return set_file_length(file_, size, &reason) || fail(reason);
  }

  // Moves the bytes [begin, end) by `shift` a block at a time, in the order that moves every
  // byte before anything is written over it.
  bool move(long begin, long end, long shift) {
    std::vector<char> block(static_cast<size_t>(std::clamp(end - begin, 0L, MOVE_BLOCK)));
    for (long moved = 0; moved < end - begin;) {
      const long size = std::min(MOVE_BLOCK, end - begin - moved);
      const long from = shift > 0 ? end - moved - size : begin + moved;
      const size_t want = static_cast<size_t>(size);
      if (read_at(from, block.data(), want) != want)
        return fail("the file ended before all of it had moved");
      if (!write_at(from + shift, block.data(), want)) return false;
      moved += size;
    }
    return true;
  }

  // Moves everything from `tail` on `grow` bytes further. What lands past the old end goes
  // first: when the disk is full that is the write that fails, and as nothing of the file was
  // written over yet, cutting it back to its old length leaves it as it was.
  bool make_room(long tail, long grow) {
    const long end = length();
    const long split = std::max(tail, end - grow);
    if (!move(split, end, grow)) {
      set_length(end);
      return false;
    }
    return move(tail, split, grow);
  }

  std::string path_;
  FileHandle file_ = NO_FILE;
  bool read_only_ = true;
  long position_ = 0;
  std::string failure_;
};

}  // namespace

namespace {

// The frames of the ID3v2 chunk of a file TagLib reads as `RiffFile`, whose kind `is_kind` has
// told by its content.
template <typename RiffFile>
bool read_chunk_frames(const std::string& path, bool (*is_kind)(const std::string&, std::string*),
                       Id3Frames* frames, std::string* error) {
  error->clear();
  frames->clear();
  if (!is_kind(path, error)) return error->empty();
  // The source is only read: never give TagLib a writable handle on it.
  DescriptorStream stream(path, true);
  if (!stream.isOpen()) {
    *error = "cannot open " + path + ": " + stream.failure();
    return false;
  }
  Id3Chunks<RiffFile> file(&stream, false);
  if (!file.isValid()) {
    *error = "TagLib cannot read the RIFF chunks of " + path;
    return false;
  }
  if (!file.hasID3v2Tag() || file.id3_offset() < 0) return true;
  bool comment_taken = false;
  static const RawGenreFactory raw_genre_factory;
  const TagLib::ID3v2::Tag tag(&file, file.id3_offset(), &raw_genre_factory);
  for (const TagLib::ID3v2::Frame* frame : tag.frameList())
    add_frame(*frames, comment_taken, *frame);
  return true;
}

}  // namespace

bool read_wav_id3_frames(const std::string& path, Id3Frames* frames, std::string* error) {
  return read_chunk_frames<TagLib::RIFF::WAV::File>(path, is_riff_wave, frames, error);
}

bool read_aiff_id3_frames(const std::string& path, Id3Frames* frames, std::string* error) {
  return read_chunk_frames<TagLib::RIFF::AIFF::File>(path, is_aiff, frames, error);
}

bool read_flac_tags(const std::string& path, FlacTags* tags, std::string* error) {
  error->clear();
  *tags = FlacTags();
  if (!is_native_flac(path, error)) return error->empty();
  DescriptorStream stream(path, true);
  if (!stream.isOpen()) {
    *error = "cannot open " + path + ": " + stream.failure();
    return false;
  }
  TagLib::FLAC::File flac(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
  if (!flac.isValid()) {
    *error = "TagLib cannot read the FLAC blocks of " + path;
    return false;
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
  return true;
}

std::string id3v1_genre_name(long long number) {
  if (number < 0 || number > 255) return "";
  return utf8(TagLib::ID3v1::genre(static_cast<int>(number)));
}

struct M4aFile {
  std::string path;
  DescriptorStream stream;  // before file, which uses it
  TagLib::MP4::File file;
  explicit M4aFile(const std::string& p) : path(p), stream(p, false), file(&stream, false) {}
};

void M4aFileCloser::operator()(M4aFile* file) const { delete file; }

bool open_m4a(const std::string& path, M4aHandle* m4a, std::string* error) {
  M4aHandle handle(new M4aFile(path));
  if (!handle->file.isOpen()) {
    *error = "cannot open " + path + ": " + handle->stream.failure();
    return false;
  }
  if (!handle->file.isValid() || !handle->file.tag()) {
    *error = "TagLib cannot read " + path + " as an MP4 file";
    return false;
  }
  *m4a = std::move(handle);
  return true;
}

void set_m4a_text(M4aFile& file, const std::string& atom, const std::string& text) {
  file.file.tag()->setItem(TagLib::String(atom, TagLib::String::UTF8),
                           TagLib::StringList(TagLib::String(text, TagLib::String::UTF8)));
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

void set_m4a_cover(M4aFile& file, const std::string& image, CoverType type) {
  auto format = type == CoverType::Png   ? TagLib::MP4::CoverArt::PNG
                : type == CoverType::Gif ? TagLib::MP4::CoverArt::GIF
                : type == CoverType::Bmp ? TagLib::MP4::CoverArt::BMP
                                         : TagLib::MP4::CoverArt::JPEG;
  TagLib::MP4::CoverArtList covers;
  covers.append(TagLib::MP4::CoverArt(
      format, TagLib::ByteVector(image.data(), static_cast<unsigned>(image.size()))));
  file.file.tag()->setItem("covr", TagLib::MP4::Item(covers));
}

void set_m4a_data(M4aFile& file, const std::string& atom, const std::string& bytes) {
  TagLib::ByteVectorList data;
  data.append(TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size())));
  TagLib::MP4::Item item(data);
  // Binary data, for no reader to take as text.
  item.setAtomDataType(TagLib::MP4::TypeImplicit);
  file.file.tag()->setItem(TagLib::String(atom, TagLib::String::UTF8), item);
}

bool save_m4a(M4aFile& file, std::string* error) {
  if (file.file.readOnly()) {
    *error = "cannot save " + file.path + ": the file is open read-only";
    return false;
  }
  const bool saved = file.file.save();
  // TagLib carries on past a failed write and may still call the save a success.
  if (!file.stream.failure().empty()) {
    *error = "cannot save " + file.path + ": " + file.stream.failure();
    return false;
  }
  if (saved) return true;
  *error = "TagLib could not save " + file.path;
  return false;
}

namespace {

// "n/total", or "n" without a total; none without a number.
std::optional<std::string> pair_text(const TagLib::MP4::Item::IntPair& pair) {
  if (pair.first <= 0) return std::nullopt;
  std::string text = std::to_string(pair.first);
  if (pair.second > 0) text.append("/").append(std::to_string(pair.second));
  return text;
}

// TagLib keeps each atom's value in the type its name calls for; these three hold numbers. They
// are the tag table's number rows, named here rather than looked up: the kept checksum sums the
// text of every atom, so a row added to the table must not change how any atom reads.
std::optional<std::string> atom_text(const std::string& name, const TagLib::MP4::Item& item) {
  if (name == "trkn" || name == "disk") return pair_text(item.toIntPair());
  if (name == "tmpo") {
    if (item.toInt() <= 0) return std::nullopt;
    return std::to_string(item.toInt());
  }
  // Several values read as ID3v2.3 writes several performers.
  std::string text = utf8(item.toStringList().toString("/"));
  if (text.empty()) return std::nullopt;
  return text;
}

// The image format a cover's data type names; none for the implicit type and any other.
std::optional<CoverType> cover_type_of(TagLib::MP4::CoverArt::Format format) {
  switch (format) {
    case TagLib::MP4::CoverArt::JPEG:
      return CoverType::Jpeg;
    case TagLib::MP4::CoverArt::PNG:
      return CoverType::Png;
    case TagLib::MP4::CoverArt::GIF:
      return CoverType::Gif;
    case TagLib::MP4::CoverArt::BMP:
      return CoverType::Bmp;
    default:
      return std::nullopt;
  }
}

// The atoms that hold text or numbers, in name order, and the first cover with bytes, as
// read_m4a_tags gives them.
M4aTags tags_of(const TagLib::MP4::ItemMap& items) {
  M4aTags tags;
  for (const auto& [key, item] : items) {
    const std::string name = utf8(key);
    if (name == "covr") {
      for (const TagLib::MP4::CoverArt& cover : item.toCoverArtList()) {
        if (cover.data().isEmpty()) continue;
        tags.cover = M4aCover{bytes_of(cover.data()), cover_type_of(cover.format())};
        break;
      }
      continue;
    }
    if (std::optional<std::string> text = atom_text(name, item))
      tags.atoms.push_back({name, *text});
  }
  return tags;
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

// Replaces the frame of that key. The frames start as Latin-1, and TagLib widens a frame to
// UTF-16 when saving a text that Latin-1 cannot hold, so ID3v2.3 readers read every frame.
void set_id3_frame(TagLib::ID3v2::Tag& tag, const Id3Frame& frame) {
  using namespace TagLib::ID3v2;
  if (const PictureBytes* picture = std::get_if<PictureBytes>(&frame.value)) {
    const TagLib::String description(frame.key.substr(5), TagLib::String::UTF8);
    const FrameList pictures = tag.frameListMap()["APIC"];
    for (Frame* old : pictures) {
      if (static_cast<AttachedPictureFrame*>(old)->description() == description)
        tag.removeFrame(old);
    }
    auto* cover = new AttachedPictureFrame();
    cover->setTextEncoding(TagLib::String::Latin1);
    cover->setMimeType(TagLib::String(picture->mime_type, TagLib::String::UTF8));
    cover->setType(AttachedPictureFrame::FrontCover);
    cover->setDescription(description);
    cover->setPicture(TagLib::ByteVector(picture->bytes.data(),
                                         static_cast<unsigned int>(picture->bytes.size())));
    tag.addFrame(cover);
    return;
  }
  const TagLib::String text(std::get<std::string>(frame.value), TagLib::String::UTF8);
  if (frame.key == "COMM::") {
    // A copy, as removing a frame changes the tag's own list.
    const FrameList comments = tag.frameListMap()["COMM"];
    for (Frame* old : comments) {
      if (static_cast<CommentsFrame*>(old)->description().isEmpty()) tag.removeFrame(old);
    }
    auto* comment = new CommentsFrame();
    comment->setLanguage("eng");
    comment->setText(text);
    tag.addFrame(comment);
    return;
  }
  const TagLib::ByteVector id(frame.key.data(), 4);
  tag.removeFrames(id);
  auto* text_frame = new TextIdentificationFrame(id, TagLib::String::Latin1);
  text_frame->setText(text);
  tag.addFrame(text_frame);
}

// Opens the M4A file read-only and hands its tag to `read`, which is not called when TagLib
// does not read the file as MP4; false, with *error set, when it cannot be opened or read.
template <typename Read>
bool read_m4a_tag(const std::string& path, std::string* error, Read read) {
  error->clear();
  // The source is only read: never give TagLib a writable handle on it.
  DescriptorStream stream(path, true);
  if (!stream.isOpen()) {
    *error = "cannot open " + path + ": " + stream.failure();
    return false;
  }
  TagLib::MP4::File m4a(&stream, false);
  if (!stream.failure().empty()) {
    *error = "cannot read " + path + ": " + stream.failure();
    return false;
  }
  if (m4a.isValid() && m4a.tag()) read(*m4a.tag());
  return true;
}

}  // namespace

bool read_m4a_tags(const std::string& path, M4aTags* tags, std::string* error) {
  *tags = M4aTags();
  return read_m4a_tag(path, error,
                      [&](const TagLib::MP4::Tag& tag) { *tags = tags_of(tag.itemMap()); });
}

uint32_t tag_checksum(const M4aTags& tags) { return ogg_crc32(checksum_bytes(tags)); }

uint32_t m4a_tag_checksum(M4aFile& file) {
  return tag_checksum(tags_of(file.file.tag()->itemMap()));
}

bool read_m4a_data(const std::string& path, const std::string& atom,
                   std::optional<std::string>* bytes, std::string* error) {
  bytes->reset();
  return read_m4a_tag(path, error, [&](const TagLib::MP4::Tag& tag) {
    const TagLib::String key(atom, TagLib::String::UTF8);
    if (!tag.contains(key)) return;
    const TagLib::ByteVectorList data = tag.item(key).toByteVectorList();
    // A text in its place, or several pieces, is no store of ours: an empty one reads as broken.
    *bytes = data.size() == 1 ? bytes_of(data.front()) : std::string();
  });
}

WavTagWrite write_wav_id3_frames(const std::string& path, const Id3Frames& frames,
                                 std::string* error) {
  error->clear();
  for (const Id3Frame& frame : frames) {
    if (is_writable_frame(frame)) continue;
    *error = "cannot write frame " + frame.key + " into a WAV file's tag";
    return WavTagWrite::Untouched;
  }
  if (!is_riff_wave(path, error)) {
    if (error->empty()) *error = path + " is not a RIFF/WAVE file";
    return WavTagWrite::Untouched;
  }
  DescriptorStream stream(path, false);
  if (!stream.isOpen() || stream.readOnly()) {
    *error = open_failure(path, true);
    return WavTagWrite::Untouched;
  }
  TagLib::RIFF::WAV::File wav(&stream, false);
  if (!stream.failure().empty()) {
    *error = "cannot read " + path + ": " + stream.failure();
    return WavTagWrite::Untouched;
  }
  if (!wav.isValid()) {
    *error = "TagLib cannot read the RIFF chunks of " + path;
    return WavTagWrite::Untouched;
  }
  for (const Id3Frame& frame : frames) set_id3_frame(*wav.ID3v2Tag(), frame);
  // ID3v2.3, as more players read it than 2.4. The INFO chunk goes: ffmpeg drops an ID3 tag
  // that has one beside it, and the ID3 tag holds all of it that came from the source.
  const bool saved =
      wav.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v3);
  // TagLib carries on past a failed write and may still call the save a success.
  if (!stream.failure().empty()) {
    *error = "cannot save " + path + ": " + stream.failure();
    return WavTagWrite::SaveFailed;
  }
  if (saved) return WavTagWrite::Written;
  *error = "TagLib could not save " + path;
  return WavTagWrite::SaveFailed;
}

}  // namespace tessalind
