// SHA-256 speed in a Windows program, through Windows' CNG and through libcrypto, over the same
// 512 MiB in memory; both digests must agree. Built against the Windows dependency prefix:
//   x86_64-w64-mingw32-g++-posix -O2 -static bench/sha256_speed_windows.cpp -I"$prefix/include" \
//     -L"$prefix/lib" -lcrypto -lbcrypt -lws2_32 -lcrypt32 -o sha256_speed.exe
// and run as it is on Windows, or with wine64 here.
#include <windows.h>
#include <bcrypt.h>
#include <openssl/evp.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>
int main() {
  std::vector<unsigned char> data(64 << 20, 7);
  const int rounds = 8;  // 512 MiB
  auto t0 = std::chrono::steady_clock::now();
  BCRYPT_ALG_HANDLE alg; BCRYPT_HASH_HANDLE h; unsigned char out[32];
  BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  BCryptCreateHash(alg, &h, nullptr, 0, nullptr, 0, 0);
  for (int i = 0; i < rounds; ++i) BCryptHashData(h, data.data(), data.size(), 0);
  BCryptFinishHash(h, out, 32, 0);
  auto t1 = std::chrono::steady_clock::now();
  EVP_MD_CTX* c = EVP_MD_CTX_new(); EVP_DigestInit_ex(c, EVP_sha256(), nullptr);
  for (int i = 0; i < rounds; ++i) EVP_DigestUpdate(c, data.data(), data.size());
  unsigned int n; unsigned char out2[32]; EVP_DigestFinal_ex(c, out2, &n);
  auto t2 = std::chrono::steady_clock::now();
  double mb = rounds * 64.0;
  printf("CNG %.0f MB/s, libcrypto %.0f MB/s, same=%d\n", mb / std::chrono::duration<double>(t1 - t0).count(),
         mb / std::chrono::duration<double>(t2 - t1).count(), memcmp(out, out2, 32) == 0);
}
