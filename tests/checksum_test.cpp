// The kept-tags checksum: the bytes it sums and its CRC, held to the values TagLib's
// ByteVector::checksum gave when the checksum was TagLib's, which files already keep.
#include "checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tag_editor.h"

#if TESSALIND_WITH_TAGLIB
#include <taglib/tbytevector.h>
#endif

namespace {

using namespace tessalind;

using namespace std::string_literals;

// A megabyte of every byte value, in an order no pattern in the CRC lines up with.
std::string long_bytes() {
  std::string bytes(1 << 20, '\0');
  uint32_t state = 1;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

const M4aTags TEXTS = {
    {{"©nam", "Title"}, {"trkn", "3/12"}, {"----:com.apple.iTunes:SUBTITLE", "Sub"}}, std::nullopt};
const M4aTags WITH_COVER = {
    {{"©ART", "Artist"}}, M4aCover{"\x89PNG\r\n\x1a\n"s + std::string(40, '\x01'), CoverType::Png}};
const M4aTags UNTYPED_COVER = {{}, M4aCover{"\xFF\xD8\xFF"s, std::nullopt}};
const M4aTags LONG = {{{"©cmt", long_bytes().substr(0, 5000)}},
                      M4aCover{long_bytes(), CoverType::Jpeg}};

TEST(Checksum, RendersEachAtomAndTheCoverByteForByte) {
  EXPECT_EQ(checksum_bytes(M4aTags{}), "");
  EXPECT_EQ(checksum_bytes(TEXTS),
            "©nam\0Title\0trkn\0003/12\0----:com.apple.iTunes:SUBTITLE\0Sub\0"s);
  // The type's number, then the image.
  EXPECT_EQ(checksum_bytes(WITH_COVER), "©ART\0Artist\0covr\0\x01"s + WITH_COVER.cover->image);
  EXPECT_EQ(checksum_bytes(UNTYPED_COVER), "covr\0\xFF\xFF\xD8\xFF"s);
}

struct Known {
  const char* what;
  std::string bytes;
  uint32_t value;  // as TagLib 1.13's ByteVector::checksum gave it
};

// Pinned, so that no later change, ours or a library's, moves a sum files already keep.
const std::vector<Known>& known() {
  static const std::vector<Known> cases = {
      {"nothing", "", 0x00000000},
      {"the usual check text", "123456789", 0x89A1897F},
      {"one zero byte", "\0"s, 0x00000000},
      {"one byte of all ones", "\xFF", 0xB1F740B4},
      {"texts", checksum_bytes(TEXTS), 0xEAD7C9C6},
      {"texts and a cover", checksum_bytes(WITH_COVER), 0x421D5B0D},
      {"a cover of no type", checksum_bytes(UNTYPED_COVER), 0x05B4D51F},
      {"a megabyte", checksum_bytes(LONG), 0xB825DADF},
  };
  return cases;
}

TEST(Checksum, GivesTheValuesFilesKeep) {
  for (const Known& c : known()) EXPECT_EQ(ogg_crc32(c.bytes), c.value) << c.what;
  EXPECT_EQ(tag_checksum(WITH_COVER), ogg_crc32(checksum_bytes(WITH_COVER)));
}

#if TESSALIND_WITH_TAGLIB
// The sum as TagLib made it, over the tags rendered with TagLib's own appends, as the tag editor
// did before the checksum was ours.
uint32_t taglib_tag_checksum(const M4aTags& tags) {
  auto vector = [](const std::string& s) {
    return TagLib::ByteVector(s.data(), static_cast<unsigned int>(s.size()));
  };
  TagLib::ByteVector rendered;
  for (const M4aAtom& atom : tags.atoms) {
    rendered.append(vector(atom.name));
    rendered.append('\0');
    rendered.append(vector(atom.text));
    rendered.append('\0');
  }
  if (tags.cover) {
    rendered.append(TagLib::ByteVector("covr", 4));
    rendered.append('\0');
    rendered.append(static_cast<char>(tags.cover->type ? static_cast<int>(*tags.cover->type) : -1));
    rendered.append(vector(tags.cover->image));
  }
  return rendered.checksum();
}

TEST(Checksum, AgreesWithTagLib) {
  for (const Known& c : known()) {
    const TagLib::ByteVector bytes(c.bytes.data(), static_cast<unsigned int>(c.bytes.size()));
    EXPECT_EQ(ogg_crc32(c.bytes), bytes.checksum()) << c.what;
  }
  for (const M4aTags& tags : {M4aTags{}, TEXTS, WITH_COVER, UNTYPED_COVER, LONG})
    EXPECT_EQ(tag_checksum(tags), taglib_tag_checksum(tags));
}
#endif

}  // namespace
