// SHA-256 in our own process, with OpenSSL's libcrypto (Debian's on Linux, built with the
// Windows build's other libraries there), which uses the processor's SHA instructions where it
// has them: the hashes that prove an output's samples and a restored file, at a tenth of what
// FFmpeg's own takes. Also the MD5 some WAV writers keep of their samples.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessalind {

/// A SHA-256 taken over bytes given piece by piece.
struct Sha256 {
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  /// Adds the bytes to what is hashed.
  void add(std::string_view bytes);

  /// The hash of every byte added, as 64 lower-case hex digits; false, with *error set, when
  /// the system's library failed. Nothing may be added after it.
  bool finish(std::string* hex, std::string* error);

 private:
  void* state_ = nullptr;  // the library's own
  bool failed_ = false;
  std::string failure_;
};

/// The SHA-256 of a stream of bytes given piece by piece, and of each of the parts it is cut
/// into at the byte offsets given: what proves a file coded in parts part by part, and whole.
struct PartHashes {
  /// Cuts at `cuts`, ascending offsets after 0; no cut hashes the stream whole alone.
  explicit PartHashes(std::vector<uint64_t> cuts);
  /// Adds the next bytes of the stream.
  void add(std::string_view bytes);
  /// The whole stream's hash and each part's, in order (none without cuts); false, with *error
  /// set, when the library failed.
  bool finish(std::string* whole, std::vector<std::string>* parts, std::string* error);

 private:
  bool finish_part(std::string* error);

  std::vector<uint64_t> cuts_;
  std::size_t next_cut_ = 0;
  uint64_t at_ = 0;
  Sha256 whole_;
  std::unique_ptr<Sha256> part_;
  std::vector<std::string> parts_;
  bool failed_ = false;
  std::string failure_;
};

/// The SHA-256 of `length` bytes of the file from `offset`, or to its end when `length` is
/// NO_LENGTH; false, with *error set, when the file cannot be read or ends first.
bool sha256_of_file(const std::string& path, uint64_t offset, uint64_t length, std::string* hex,
                    std::string* error);

/// The MD5, in hex, of `length` bytes of the file from `offset`, or to its end when `length` is
/// NO_LENGTH: the checksum a broadcast WAV's writer may keep of its samples in an "MD5 " chunk,
/// which only a check reads; false, with *error set, when the file cannot be read or ends first.
bool md5_of_file(const std::string& path, uint64_t offset, uint64_t length, std::string* hex,
                 std::string* error);

/// A length that means "to the end of the file".
constexpr uint64_t NO_LENGTH = ~uint64_t{0};

/// The bytes as lower-case hex digits.
std::string to_hex(std::string_view bytes);

}  // namespace tessalind
