#include "sha256.h"

#include <algorithm>
#include <vector>

#include "file_io.h"

namespace tessalind {

std::string to_hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0xF];
  }
  return hex;
}

bool sha256_of_file(const std::string& path, uint64_t offset, uint64_t length, std::string* hex,
                    std::string* error) {
  FileHandle file = NO_FILE;
  if (!open_file(path, false, &file, error)) return false;
  // Large reads: the hash runs at a gigabyte a second or more, and each read is a system call
  // (under Wine, a round trip to its server).
  std::vector<char> buffer(4 << 20);
  Sha256 hash;
  bool read = true;
  for (uint64_t done = 0; done < length;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length - done));
    size_t got = 0;
    read = read_at(file, static_cast<int64_t>(offset + done), buffer.data(), want, &got, error);
    if (!read) break;
    if (got == 0) {
      // The end of the file: where no length was given, the end of what is hashed.
      if (length != NO_LENGTH) {
        *error = "the file ends before the bytes to hash";
        read = false;
      }
      break;
    }
    hash.add(std::string_view(buffer.data(), got));
    done += got;
  }
  close_file(file);
  return read && hash.finish(hex, error);
}

}  // namespace tessalind
