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

/// Opens an existing file to read, or to read and write; NO_FILE, with *error set, when it
/// cannot.
FileHandle open_file(const std::string& path, bool writable, std::string* error);

/// Closes a file open_file opened.
void close_file(FileHandle file);

/// The file's length in bytes; -1, with *error set, when the system cannot say.
int64_t file_length(FileHandle file, std::string* error);

/// Reads up to `size` bytes at `offset`: how many it read (0 at the end), or -1 with *error set.
int64_t read_at(FileHandle file, int64_t offset, char* buffer, size_t size, std::string* error);

/// Writes up to `size` bytes at `offset`: how many it wrote, or -1 with *error set.
int64_t write_at(FileHandle file, int64_t offset, const char* data, size_t size,
                 std::string* error);

/// Cuts or extends the file to `size` bytes; false, with *error set, when it cannot.
bool set_file_length(FileHandle file, int64_t size, std::string* error);

}  // namespace tessalind
