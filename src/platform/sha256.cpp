/*
 * Hashes bytes through libcrypto, from memory or from a stretch of a file, and gives the digests
 * as hex. Sha256 keeps its first failure and reports it only from finish, so callers may add
 * without checking. PartHashes feeds each byte to one Sha256 for the whole stream and, when there
 * are cuts, to a second that is replaced at each cut. The file functions share read_file_into,
 * which hands the bytes over a buffer at a time.
 */
#include "sha256.h"

#include <openssl/evp.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "file_io.h"

namespace tessalind {
namespace {

EVP_MD_CTX* context(void* state) { return static_cast<EVP_MD_CTX*>(state); }

}  // namespace

Sha256::Sha256() {
  EVP_MD_CTX* made = EVP_MD_CTX_new();
  if (!made || EVP_DigestInit_ex(made, EVP_sha256(), nullptr) != 1) {
    failed_ = true;
    failure_ = "libcrypto could not start a SHA-256";
  }
  // Kept even when the start failed, so that the destructor frees a context that was allocated;
  // freeing a null one does nothing.
  state_ = made;
}

Sha256::~Sha256() { EVP_MD_CTX_free(context(state_)); }

void Sha256::add(std::string_view bytes) {
  if (failed_ || bytes.empty()) return;
  if (EVP_DigestUpdate(context(state_), bytes.data(), bytes.size()) != 1) {
    failed_ = true;
    failure_ = "libcrypto failed to hash";
  }
}

bool Sha256::finish(std::string* hex, std::string* error) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!failed_ && EVP_DigestFinal_ex(context(state_), digest, &size) != 1) {
    failed_ = true;
    failure_ = "libcrypto failed to finish a SHA-256";
  }
  if (failed_) {
    *error = failure_;
    return false;
  }
  *hex = to_hex(std::string_view(reinterpret_cast<const char*>(digest), size));
  return true;
}

std::string to_hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // The bytes are taken as unsigned: a negative char would shift to a negative index. 0xA7 gives
  // digits[10] and digits[7], "a7".
  for (unsigned char byte : bytes) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0xF];
  }
  return hex;
}

PartHashes::PartHashes(std::vector<uint64_t> cuts) : cuts_(std::move(cuts)) {
  if (!cuts_.empty()) part_ = std::make_unique<Sha256>();
}

bool PartHashes::finish_part(std::string* error) {
  std::string hex;
  if (!part_->finish(&hex, error)) return false;
  parts_.push_back(hex);
  // A finished hash takes no more bytes, so the next part needs a new one, even if no byte
  // follows.
  part_ = std::make_unique<Sha256>();
  return true;
}

void PartHashes::add(std::string_view bytes) {
  whole_.add(bytes);
  if (!part_) return;
  while (!bytes.empty()) {
    // The cuts must ascend, as this subtraction is unsigned. With a cut at 10, at_ at 6 and 10
    // bytes given, the first pass takes 4 and closes the part; the second, past the last cut,
    // takes the other 6.
    const uint64_t until = next_cut_ < cuts_.size() ? cuts_[next_cut_] - at_ : bytes.size();
    const std::size_t taken = static_cast<std::size_t>(std::min<uint64_t>(until, bytes.size()));
    part_->add(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    at_ += taken;
    if (next_cut_ < cuts_.size() && at_ == cuts_[next_cut_]) {
      ++next_cut_;
      // The failure waits in failure_ for finish to report, and no further part is closed after
      // it; the whole stream's hash still runs on.
      if (!failed_ && !finish_part(&failure_)) failed_ = true;
    }
  }
}

bool PartHashes::finish(std::string* whole, std::vector<std::string>* parts, std::string* error) {
  if (failed_) {
    *error = failure_;
    return false;
  }
  if (!whole_.finish(whole, error)) return false;
  // A stream shorter than its cuts has parts of nothing: each still gets its hash.
  if (part_) {
    while (parts_.size() < cuts_.size())
      if (!finish_part(error)) return false;
    // The part after the last cut is closed only here, so n cuts give n + 1 hashes. Cuts at 10 and
    // 20 over 4 bytes give one part of 4 bytes and two empty ones.
    if (!finish_part(error)) return false;
  }
  *parts = parts_;
  return true;
}

namespace {

// Feeds `length` bytes of the file from `offset`, or to its end, to `add`; false, with *error
// set, when the file cannot be read or ends first.
bool read_file_into(const std::string& path, uint64_t offset, uint64_t length,
                    const std::function<void(std::string_view)>& add, std::string* error) {
  FileHandle file = NO_FILE;
  if (!open_file(path, false, &file, error)) return false;
  // Large reads: the hash runs at a gigabyte a second or more, and each read is a system call
  // (under Wine, a round trip to its server).
  std::vector<char> buffer(4 << 20);
  bool read = true;
  for (uint64_t done = 0; done < length;) {
    // With NO_LENGTH the difference stays huge, so each read asks for a full buffer and only the
    // end of the file stops the loop.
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
    add(std::string_view(buffer.data(), got));
    // A read may give less than was asked; the next one goes on from what was really got.
    done += got;
  }
  close_file(file);
  return read;
}

}  // namespace

bool sha256_of_file(const std::string& path, uint64_t offset, uint64_t length, std::string* hex,
                    std::string* error) {
  Sha256 hash;
  // Hashing errors don't stop the read: they surface in finish, which runs only once the read has
  // succeeded.
  return read_file_into(
             path, offset, length, [&](std::string_view bytes) { hash.add(bytes); }, error) &&
         hash.finish(hex, error);
}

bool md5_of_file(const std::string& path, uint64_t offset, uint64_t length, std::string* hex,
                 std::string* error) {
  EVP_MD_CTX* md5 = EVP_MD_CTX_new();
  bool hashed = md5 && EVP_DigestInit_ex(md5, EVP_md5(), nullptr) == 1;
  if (!hashed) *error = "libcrypto could not start an MD5";
  bool update_failed = false;
  hashed = hashed && read_file_into(
                         path, offset, length,
                         [&](std::string_view bytes) {
                           // The callback has no way to stop the read, so a failure is remembered
                           // here, later pieces are skipped, and the error is set after the read.
                           if (!update_failed && !bytes.empty() &&
                               EVP_DigestUpdate(md5, bytes.data(), bytes.size()) != 1)
                             update_failed = true;
                         },
                         error);
  if (hashed && update_failed) {
    hashed = false;
    *error = "libcrypto failed to hash";
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (hashed && EVP_DigestFinal_ex(md5, digest, &size) != 1) {
    hashed = false;
    *error = "libcrypto failed to finish an MD5";
  }
  // Each step above falls through to here instead of returning early, so the context is freed on
  // failure too.
  EVP_MD_CTX_free(md5);
  if (hashed) *hex = to_hex(std::string_view(reinterpret_cast<const char*>(digest), size));
  return hashed;
}

}  // namespace tessalind
