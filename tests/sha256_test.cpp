// SHA-256 in our own process against the published test vectors, on both systems' builds of
// libcrypto, over a file's bytes from an offset, and over a stream cut into parts.
#include "sha256.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using namespace tessalind;

std::string hash_of_pieces(const std::string& bytes, size_t piece) {
  Sha256 hash;
  for (size_t at = 0; at < bytes.size(); at += piece)
    hash.add(std::string_view(bytes).substr(at, piece));
  std::string hex, error;
  EXPECT_TRUE(hash.finish(&hex, &error)) << error;
  return hex;
}

// FIPS 180-2's examples, each given whole and in pieces that cut its blocks anywhere.
TEST(Sha256, ThePublishedVectorsComeOutWhateverThePieces) {
  struct Case {
    std::string bytes;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1} << 30, size_t{1}, size_t{63}, size_t{4097}}) {
      if (piece == 1 && c.bytes.size() > 1000) continue;
      EXPECT_EQ(hash_of_pieces(c.bytes, piece), c.hex) << c.bytes.size() << " bytes by " << piece;
    }
  }
}

// A stream's parts are hashed each alone and the whole as one, however the bytes arrive: a cut
// that falls inside a piece given, on its edge, at the end, or past the stream's end (a part of
// nothing).
TEST(PartHashes, EachPartAndTheWholeHashAsTheirOwnBytesDo) {
  std::string stream;
  for (int i = 0; i < 10000; ++i) stream += static_cast<char>(i * 7);
  struct Case {
    std::vector<uint64_t> cuts;
    size_t piece;
  };
  const Case cases[] = {
      {{}, 999}, {{4096}, 4096}, {{1, 5000, 9999}, 333}, {{3000, 10000}, 1 << 20}, {{12000}, 7},
  };
  for (const Case& c : cases) {
    PartHashes hashes(c.cuts);
    for (size_t at = 0; at < stream.size(); at += c.piece)
      hashes.add(std::string_view(stream).substr(at, c.piece));
    std::string whole, error;
    std::vector<std::string> parts;
    ASSERT_TRUE(hashes.finish(&whole, &parts, &error)) << error;
    EXPECT_EQ(whole, hash_of_pieces(stream, 1 << 20));
    std::vector<std::string> expected;
    uint64_t from = 0;
    for (size_t k = 0; !c.cuts.empty() && k <= c.cuts.size(); ++k) {
      const uint64_t to =
          k < c.cuts.size() ? std::min<uint64_t>(c.cuts[k], stream.size()) : stream.size();
      expected.push_back(hash_of_pieces(stream.substr(from, to - from), 1 << 20));
      from = to;
    }
    EXPECT_EQ(parts, expected) << c.cuts.size() << " cuts, pieces of " << c.piece;
  }
}

TEST(Sha256, AFileIsHashedFromItsOffsetForItsLengthOrToItsEnd) {
  ScratchDir dir;
  const std::string head = "head", body = std::string(5 << 20, 'a') + "abc";
  write_bytes(dir / "f", head + body);
  std::string hex, error;
  ASSERT_TRUE(sha256_of_file((dir / "f").string(), 0, NO_LENGTH, &hex, &error)) << error;
  EXPECT_EQ(hex, hash_of_pieces(head + body, 1 << 30));
  ASSERT_TRUE(sha256_of_file((dir / "f").string(), head.size(), NO_LENGTH, &hex, &error)) << error;
  EXPECT_EQ(hex, hash_of_pieces(body, 1 << 30));
  ASSERT_TRUE(sha256_of_file((dir / "f").string(), head.size() + body.size() - 3, 3, &hex, &error));
  EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A length past the end, or no file, is no hash.
  EXPECT_FALSE(sha256_of_file((dir / "f").string(), head.size(), body.size() + 1, &hex, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(sha256_of_file((dir / "missing").string(), 0, NO_LENGTH, &hex, &error));
}

}  // namespace
