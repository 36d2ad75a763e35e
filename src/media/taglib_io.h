// What the files of the tag reader/writer through TagLib share: the checked stream TagLib reads
// and writes every file through, the checks after it has, and our strings to TagLib's and back.
// Only those files include this header, and no other file names TagLib.
#pragma once

#include <taglib/tbytevector.h>
#include <taglib/tiostream.h>
#include <taglib/tstring.h>

#include <cstdint>
#include <string>

#include "file_io.h"
#include "riff.h"

namespace tessalind {

/// A stream on a file, for TagLib to read and write it through. TagLib's own FileStream writes
/// through stdio and drops every failed write, so a full disk while it moved the audio left a
/// broken file behind a save that said it worked. This one writes straight to the descriptor,
/// keeps the system's reason for the first failure and writes nothing after it, so a save can
/// be checked afterwards without an fsync.
class DescriptorStream : public TagLib::IOStream {
 public:
  /// Opens the file read-write when it allows it and `read_only` does not forbid it, else
  /// read-only; failure() says why when it cannot be opened at all.
  DescriptorStream(const std::string& path, bool read_only);
  ~DescriptorStream() override;

  /// Why an open, read or write went wrong, in the system's words; empty while none has.
  const std::string& failure() const { return failure_; }

  /// Why a stream that was to be read-write is read-only, in the system's words; empty for one
  /// opened read-only on purpose.
  const std::string& write_refusal() const { return write_refusal_; }

  /// The path the stream was opened by.
  const std::string& path() const { return path_; }

  /// A reader of the open file, for the media readers to tell what kind of file it is.
  RiffReader reader() const { return file_reader(file_); }

  /// The file's length; 0, with failure() set, when the system cannot say.
  uint64_t size() { return static_cast<uint64_t>(length()); }

  TagLib::FileName name() const override { return path_.c_str(); }
  bool isOpen() const override { return file_ != NO_FILE; }
  bool readOnly() const override { return read_only_; }
  long tell() const override { return position_; }
  void seek(long offset, Position from = Beginning) override;
  long length() override;
  TagLib::ByteVector readBlock(unsigned long size) override;
  void writeBlock(const TagLib::ByteVector& data) override;
  void insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) override;
  void removeBlock(unsigned long start, unsigned long size) override;
  void truncate(long size) override;

 private:
  bool fail(const std::string& reason);
  bool may_write();
  size_t read_at(long offset, char* buffer, size_t size);
  bool write_at(long offset, const char* data, size_t size);
  bool set_length(long size);
  bool move(long begin, long end, long shift);
  bool make_room(long tail, long grow);

  std::string path_;
  FileHandle file_ = NO_FILE;
  bool read_only_ = true;
  long position_ = 0;
  std::string failure_;
  std::string write_refusal_;
};

/// Whether the stream opened; false, with *error set to the system's reason, when it did not.
bool check_opened(const DescriptorStream& stream, std::string* error);

/// Whether every read TagLib made through the stream went through; false, with *error set,
/// when one failed.
bool check_read(const DescriptorStream& stream, std::string* error);

/// Whether TagLib's save through the stream, which it called `saved`, wrote all it meant to:
/// TagLib carries on past a failed write and may still call the save a success. False, with
/// *error set, when it did not.
bool check_saved(const DescriptorStream& stream, bool saved, std::string* error);

/// TagLib's text as UTF-8.
std::string utf8(const TagLib::String& text);

/// UTF-8 text as TagLib's.
TagLib::String tag_text(const std::string& text);

/// TagLib's bytes as ours.
std::string bytes_of(const TagLib::ByteVector& bytes);

/// Our bytes as TagLib's.
TagLib::ByteVector tag_bytes(const std::string& bytes);

}  // namespace tessalind
