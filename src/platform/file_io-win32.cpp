// File access on Windows: handles opened by wide names, read and written at an offset given
// in each call's OVERLAPPED.
#include <windows.h>

#include <algorithm>

#include "file_io.h"
#include "paths-win32.h"
#include "paths.h"
#include "text-win32.h"
#include "text.h"

namespace tessalind {
namespace {

HANDLE handle_of(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

OVERLAPPED at(int64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

// ReadFile and WriteFile take at most 4 GiB less one byte in one call.
DWORD chunk(size_t size) { return static_cast<DWORD>(std::min<size_t>(size, 1u << 30)); }

}  // namespace

const FileHandle NO_FILE = reinterpret_cast<FileHandle>(INVALID_HANDLE_VALUE);

bool open_file(const std::string& path, bool writable, FileHandle* file_out, std::string* error) {
  const DWORD access = writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  // A file we only read may be open anywhere else, as on POSIX and as ffmpeg opens it: a player
  // or editor holding a source open for writing must not cost it its tags. A file we write is
  // ours; others may read it meanwhile, not change or remove it.
  const DWORD share =
      writable ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE file = CreateFileW(windows_path(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) *error = windows_error_text(GetLastError());
  *file_out = reinterpret_cast<FileHandle>(file);
  return file != INVALID_HANDLE_VALUE;
}

void close_file(FileHandle file) {
  if (file != NO_FILE) CloseHandle(handle_of(file));
}

bool file_length(FileHandle file, int64_t* length, std::string* error) {
  LARGE_INTEGER size;
  if (GetFileSizeEx(handle_of(file), &size)) {
    *length = size.QuadPart;
    return true;
  }
  *error = windows_error_text(GetLastError());
  return false;
}

bool read_at(FileHandle file, int64_t offset, char* buffer, size_t size, size_t* got,
             std::string* error) {
  OVERLAPPED overlapped = at(offset);
  DWORD n = 0;
  *got = 0;
  if (ReadFile(handle_of(file), buffer, chunk(size), &n, &overlapped)) {
    *got = n;
    return true;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_HANDLE_EOF) return true;
  *error = windows_error_text(code);
  return false;
}

bool write_at(FileHandle file, int64_t offset, const char* data, size_t size, size_t* put,
              std::string* error) {
  OVERLAPPED overlapped = at(offset);
  DWORD n = 0;
  if (WriteFile(handle_of(file), data, chunk(size), &n, &overlapped)) {
    *put = n;
    return true;
  }
  *error = windows_error_text(GetLastError());
  return false;
}

bool set_file_length(FileHandle file, int64_t size, std::string* error) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  if (SetFileInformationByHandle(handle_of(file), FileEndOfFileInfo, &end, sizeof end)) return true;
  *error = windows_error_text(GetLastError());
  return false;
}

}  // namespace tessalind
