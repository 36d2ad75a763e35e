// SHA-256 through Windows' CNG (BCrypt), which every Windows since Vista has.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

#include "sha256.h"

namespace tessalind {
namespace {

// CNG's status codes are NTSTATUS values: 0 and above is success.
bool succeeded(NTSTATUS status) { return status >= 0; }

BCRYPT_HASH_HANDLE handle(void* state) { return static_cast<BCRYPT_HASH_HANDLE>(state); }

// One provider for the whole program, opened on first use; CNG's providers may be shared by
// threads.
BCRYPT_ALG_HANDLE sha256_provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!succeeded(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
      return BCRYPT_ALG_HANDLE{nullptr};
    return opened;
  }();
  return provider;
}

}  // namespace

Sha256::Sha256() {
  BCRYPT_HASH_HANDLE made = nullptr;
  BCRYPT_ALG_HANDLE provider = sha256_provider();
  // With no hash object buffer given, CNG keeps the hash's state itself.
  if (!provider || !succeeded(BCryptCreateHash(provider, &made, nullptr, 0, nullptr, 0, 0))) {
    failed_ = true;
    failure_ = "Windows could not start a SHA-256";
    made = nullptr;
  }
  state_ = made;
}

Sha256::~Sha256() {
  if (state_) BCryptDestroyHash(handle(state_));
}

void Sha256::add(std::string_view bytes) {
  // BCryptHashData takes a ULONG length: a piece at a time.
  constexpr size_t MOST = 1u << 30;
  for (size_t at = 0; !failed_ && at < bytes.size(); at += MOST) {
    const size_t size = std::min(MOST, bytes.size() - at);
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + at));
    if (!succeeded(BCryptHashData(handle(state_), data, static_cast<ULONG>(size), 0))) {
      failed_ = true;
      failure_ = "Windows failed to hash";
    }
  }
}

bool Sha256::finish(std::string* hex, std::string* error) {
  UCHAR digest[32];
  if (!failed_ && !succeeded(BCryptFinishHash(handle(state_), digest, sizeof digest, 0))) {
    failed_ = true;
    failure_ = "Windows failed to finish a SHA-256";
  }
  if (failed_) {
    *error = failure_;
    return false;
  }
  *hex = to_hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  return true;
}

}  // namespace tessalind
