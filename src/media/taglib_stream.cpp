// The checked stream TagLib reads and writes every file through, and our strings to TagLib's.
#include <algorithm>
#include <climits>
#include <vector>

#include "taglib_io.h"

namespace tessalind {
namespace {

// TagLib's FileStream moves data a few kilobytes at a time with seeks in between: behind the
// moov atom at the front of a long ALAC file that was a quarter of a million system calls and
// most of a second. A megabyte at a time is a plain copy.
constexpr long MOVE_BLOCK = 1 << 20;

}  // namespace

DescriptorStream::DescriptorStream(const std::string& path, bool read_only) : path_(path) {
  read_only_ = read_only || !open_file(path, true, &file_, &write_refusal_);
  std::string reason;
  if (read_only_ && !open_file(path, false, &file_, &reason)) fail(reason);
}

DescriptorStream::~DescriptorStream() { close_file(file_); }

void DescriptorStream::seek(long offset, Position from) {
  long base = from == Beginning ? 0 : from == Current ? position_ : length();
  // Like fseek, a seek before the start goes nowhere.
  if (base + offset >= 0) position_ = base + offset;
}

long DescriptorStream::length() {
  if (file_ == NO_FILE) return 0;
  std::string reason;
  int64_t size = 0;
  if (!file_length(file_, &size, &reason)) fail(reason);
  return static_cast<long>(std::max<int64_t>(size, 0));
}

TagLib::ByteVector DescriptorStream::readBlock(unsigned long size) {
  // Sizes come from the file's own atoms, and a damaged file may claim gigabytes.
  const long left = std::max(0L, length() - position_);
  size = std::min({size, static_cast<unsigned long>(left), static_cast<unsigned long>(UINT_MAX)});
  TagLib::ByteVector block(static_cast<unsigned int>(size));
  const size_t got = read_at(position_, block.data(), size);
  block.resize(static_cast<unsigned int>(got));
  position_ += static_cast<long>(got);
  return block;
}

void DescriptorStream::writeBlock(const TagLib::ByteVector& data) {
  if (!may_write()) return;
  write_at(position_, data.data(), data.size());
  position_ += static_cast<long>(data.size());
}

void DescriptorStream::insert(const TagLib::ByteVector& data, unsigned long start,
                              unsigned long replace) {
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

void DescriptorStream::removeBlock(unsigned long start, unsigned long size) {
  if (!may_write()) return;
  const long end = length();
  const long begin = std::min(static_cast<long>(start), end);
  const long from = std::min(end, begin + static_cast<long>(size));
  if (from > begin && move(from, end, begin - from)) truncate(end - (from - begin));
}

void DescriptorStream::truncate(long size) {
  if (may_write()) set_length(size);
}

// Keeps the first reason only: later failures follow from it.
bool DescriptorStream::fail(const std::string& reason) {
  if (failure_.empty()) failure_ = reason;
  return false;
}

// After a failed write the layout may be half moved; writing on could only spread that.
bool DescriptorStream::may_write() {
  if (file_ == NO_FILE || read_only_) return fail("the file is open read-only");
  return failure_.empty();
}

// Up to `size` bytes at `offset`; fewer at the end of the file or after a failed read.
size_t DescriptorStream::read_at(long offset, char* buffer, size_t size) {
  size_t done = 0;
  std::string reason;
  while (done < size && file_ != NO_FILE) {
    size_t got = 0;
    if (!tessalind::read_at(file_, offset + static_cast<int64_t>(done), buffer + done, size - done,
                            &got, &reason))
      fail(reason);
    if (got == 0) break;
    done += got;
  }
  return done;
}

bool DescriptorStream::write_at(long offset, const char* data, size_t size) {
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

bool DescriptorStream::set_length(long size) {
  std::string reason;
  return set_file_length(file_, size, &reason) || fail(reason);
}

// Moves the bytes [begin, end) by `shift` a block at a time, in the order that moves every byte
// before anything is written over it.
bool DescriptorStream::move(long begin, long end, long shift) {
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

// Moves everything from `tail` on `grow` bytes further. What lands past the old end goes first:
// when the disk is full that is the write that fails, and as nothing of the file was written
// over yet, cutting it back to its old length leaves it as it was.
bool DescriptorStream::make_room(long tail, long grow) {
  const long end = length();
  const long split = std::max(tail, end - grow);
  if (!move(split, end, grow)) {
    set_length(end);
    return false;
  }
  return move(tail, split, grow);
}

bool check_opened(const DescriptorStream& stream, std::string* error) {
  if (stream.isOpen()) return true;
  *error = "cannot open " + stream.path() + ": " + stream.failure();
  return false;
}

bool check_read(const DescriptorStream& stream, std::string* error) {
  if (stream.failure().empty()) return true;
  *error = "cannot read " + stream.path() + ": " + stream.failure();
  return false;
}

bool check_saved(const DescriptorStream& stream, bool saved, std::string* error) {
  if (!stream.failure().empty()) {
    *error = "cannot save " + stream.path() + ": " + stream.failure();
    return false;
  }
  if (saved) return true;
  *error = "TagLib could not save " + stream.path();
  return false;
}

std::string utf8(const TagLib::String& text) { return text.to8Bit(true); }

TagLib::String tag_text(const std::string& text) {
  return TagLib::String(text, TagLib::String::UTF8);
}

std::string bytes_of(const TagLib::ByteVector& bytes) {
  return std::string(bytes.data(), bytes.size());
}

TagLib::ByteVector tag_bytes(const std::string& bytes) {
  return TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

}  // namespace tessalind
