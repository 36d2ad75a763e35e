// Where the signal sits in 32-bit containers that a header gives fewer valid bits: samples
// written by hand, each way a writer fills the unused bits.
#include "sample_layout.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using namespace tessalind;

std::string samples(const std::vector<uint32_t>& containers) {
  std::string bytes;
  for (uint32_t c : containers)
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(c >> (8 * i));
  return bytes;
}

TEST(SampleLayout, EachWayOfFillingTheUnusedBitsIsTold) {
  struct Case {
    const char* name;
    int valid;
    std::vector<uint32_t> containers;
    SampleLayout layout;
    int bits;
  };
  const Case cases[] = {
      {"silence", 24, {0, 0, 0}, SampleLayout::LeftJustified, 24},
      {"at the top", 24, {0x7FFFFF00, 0x80000000, 0x00000100}, SampleLayout::LeftJustified, 24},
      {"at the bottom, top byte zero",
       24,
       {0x007FFFFF, 0x00800000, 0x00FFFFFF, 0x00000001},
       SampleLayout::RightJustified,
       24},
      {"at the bottom, top byte the sign",
       24,
       {0x007FFFFF, 0xFF800000, 0xFFFFFFFF, 0x00000001},
       SampleLayout::RightJustified,
       24},
      // 0xFF000001 has its top byte set where its own sign bit is clear: no 24-bit value.
      {"a top byte that is no sign",
       24,
       {0x00000001, 0xFF000001},
       SampleLayout::SignalInUnusedBits,
       32},
      {"signal in all 32 bits", 24, {0x7FFFFF00, 0x12345679}, SampleLayout::SignalInUnusedBits, 32},
      {"20 valid bits, signal down to bit 4",
       20,
       {0x7FFFF000, 0x12345670},
       SampleLayout::SignalInUnusedBits,
       28},
      {"20 valid bits at the bottom",
       20,
       {0x0007FFFF, 0xFFF80000, 0x000FFFFF},
       SampleLayout::RightJustified,
       20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutScan scan;
    scan.valid_bits = c.valid;
    scan_samples(samples(c.containers), scan);
    const SampleBits found = sample_bits_of(scan);
    EXPECT_EQ(found.layout, c.layout);
    EXPECT_EQ(found.bits, c.bits);
  }
}

// A file is read in blocks: what one block shows holds for the whole, and a last partial sample
// is no sample.
TEST(SampleLayout, TheWholeDataChunkIsReadAtItsOffset) {
  // Two MiB of right-justified samples, one container at the very end with signal in its low
  // byte and a top byte that is no sign, then 3 bytes of no sample.
  std::vector<uint32_t> containers((2 << 20) / 4, 0x00000123);
  containers.back() = 0x7F000001;
  const std::string head = "0123456789";
  const std::string file = head + samples(containers) + "abc";
  const RiffReader read = bytes_reader(file);
  const uint64_t bytes = containers.size() * 4;
  const std::optional<SampleBits> whole = read_sample_bits(read, head.size(), bytes + 3, 24);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->layout, SampleLayout::SignalInUnusedBits);
  const std::optional<SampleBits> all_but_last = read_sample_bits(read, head.size(), bytes - 4, 24);
  ASSERT_TRUE(all_but_last);
  EXPECT_EQ(all_but_last->layout, SampleLayout::RightJustified);
  // Samples the file no longer holds: it changed since it was walked.
  EXPECT_FALSE(read_sample_bits(read, head.size(), bytes + 400, 24));
}

}  // namespace
