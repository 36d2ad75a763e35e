// Files opened by UTF-8 names and read or written at given offsets, each failure with the
// system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessalind {

/// An open file: a descriptor, or a Windows handle.
using FileHandle = intptr_t;

/// The handle of no file.
extern const FileHandle NO_FILE;

/// Opens an existing file to read, or to read and write; false, with *error set, when it
/// cannot.
bool open_file(const std::string& path, bool writable, FileHandle* file, std::string* error);

/// Closes a file open_file opened.
void close_file(FileHandle file);

/// The file's length in bytes; false, with *error set, when the system cannot say.
bool file_length(FileHandle file, int64_t* length, std::string* error);

/// Reads up to `size` bytes at `offset` and says how many (0 at the end); false, with *error
/// set, when the read fails.
bool read_at(FileHandle file, int64_t offset, char* buffer, size_t size, size_t* got,
             std::string* error);

/// Writes up to `size` bytes at `offset` and says how many; false, with *error set, when the
/// write fails.
bool write_at(FileHandle file, int64_t offset, const char* data, size_t size, size_t* put,
              std::string* error);

/// Reads exactly `size` bytes at `offset`; false, with *error set, when the read fails or the
/// file ends first.
bool read_exactly(FileHandle file, int64_t offset, char* buffer, size_t size, std::string* error);

/// Writes all `size` bytes at `offset`; false, with *error set, when it cannot.
bool write_exactly(FileHandle file, int64_t offset, const char* data, size_t size,
                   std::string* error);

/// Cuts or extends the file to `size` bytes; false, with *error set, when it cannot.
bool set_file_length(FileHandle file, int64_t size, std::string* error);

}  // namespace tessalind
