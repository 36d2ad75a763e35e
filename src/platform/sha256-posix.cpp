// SHA-256 through OpenSSL's libcrypto.
#include <openssl/evp.h>

#include "sha256.h"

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
  // Kept even after a failed start, so that the destructor frees a context that was made;
  // EVP_MD_CTX_free accepts null.
  state_ = made;
}

Sha256::~Sha256() { EVP_MD_CTX_free(context(state_)); }

void Sha256::add(std::string_view bytes) {
  // After a failure the context may be null or unusable, so later bytes are dropped and the first
  // failure's text is kept.
  if (failed_ || bytes.empty()) return;
  if (EVP_DigestUpdate(context(state_), bytes.data(), bytes.size()) != 1) {
    failed_ = true;
    failure_ = "libcrypto failed to hash";
  }
}

bool Sha256::finish(std::string* hex, std::string* error) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A failure in the constructor or add first reaches the caller here.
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

}  // namespace tessalind
