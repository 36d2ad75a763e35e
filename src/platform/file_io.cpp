#include "file_io.h"

namespace tessalind {

// The system may move fewer bytes than asked in one call; these go on until all are moved.

bool read_exactly(FileHandle file, int64_t offset, char* buffer, size_t size, std::string* error) {
  for (size_t done = 0; done < size;) {
    size_t got = 0;
    if (!read_at(file, offset + static_cast<int64_t>(done), buffer + done, size - done, &got,
                 error))
      return false;
    if (got == 0) {
      *error = "the file ends before the bytes asked for";
      return false;
    }
    done += got;
  }
  return true;
}

bool write_exactly(FileHandle file, int64_t offset, const char* data, size_t size,
                   std::string* error) {
  for (size_t done = 0; done < size;) {
    size_t put = 0;
    if (!write_at(file, offset + static_cast<int64_t>(done), data + done, size - done, &put, error))
      return false;
    if (put == 0) {
      *error = "the system wrote nothing";
      return false;
    }
    done += put;
  }
  return true;
}

}  // namespace tessalind
