// The mark on an output a run is still writing: a lock on one byte far beyond the end of any
// file we write, so that no one's reads or writes of the file ever meet it, while every other
// run can tell the file is not finished and pass over it.
#pragma once

#include <cstdint>
#include <string>

#include "file_io.h"

namespace tessalind {

/// Where the mark lies: the byte at 4 EiB, which no file we write reaches.
constexpr int64_t OUTPUT_LOCK_OFFSET = int64_t{1} << 62;

/// Marks the file open on `file` as being written by this process, until `file` is closed or the
/// process ends; false when the file system keeps no such locks. On POSIX the file must be open
/// for writing.
bool lock_output(FileHandle file);

/// Whether another open file (of any process, this one included) holds the mark on the file at
/// the path; false when none does or the file cannot be opened. The file and its times are left
/// as they are.
bool is_being_written(const std::string& path);

}  // namespace tessalind
