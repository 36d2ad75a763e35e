#include "sample_layout.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "byte_order.h"

namespace tessalind {

void scan_samples(std::string_view bytes, LayoutScan& scan) {
  const int valid = scan.valid_bits;
  const uint32_t low_mask = (uint32_t{1} << (32 - valid)) - 1;
  uint32_t unused_low = 0;
  bool fits = scan.fits_the_bottom;
  for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    const uint32_t sample = le32(bytes.data() + at);
    unused_low |= sample & low_mask;
    // A value of `valid` bits at the bottom has its top bits zero, or all set with its own
    // sign bit: the two ways writers fill them.
    const bool zero_top = (sample >> valid) == 0;
    const bool sign_top = (static_cast<int32_t>(sample) >> (valid - 1)) == -1;
    fits = fits && (zero_top || sign_top);
  }
  scan.unused_low |= unused_low;
  scan.fits_the_bottom = fits;
}

SampleBits sample_bits_of(const LayoutScan& scan) {
  if (scan.unused_low == 0) return {SampleLayout::LeftJustified, scan.valid_bits};
  if (scan.fits_the_bottom) return {SampleLayout::RightJustified, scan.valid_bits};
  const int lowest = std::countr_zero(scan.unused_low);
  return {SampleLayout::SignalInUnusedBits, 32 - lowest};
}

std::optional<SampleBits> read_sample_bits(const RiffReader& read, uint64_t offset, uint64_t bytes,
                                           int valid_bits) {
  if (valid_bits < 1 || valid_bits > 31) return std::nullopt;
  // Whole samples a block, so none straddles two reads; a last partial one is no sample.
  constexpr size_t BLOCK = 1 << 20;
  std::vector<char> buffer(BLOCK);
  LayoutScan scan;
  scan.valid_bits = valid_bits;
  for (uint64_t done = 0; done < bytes;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(BLOCK, bytes - done));
    if (!read(offset + done, want, buffer.data())) return std::nullopt;
    scan_samples(std::string_view(buffer.data(), want), scan);
    done += want;
  }
  return sample_bits_of(scan);
}

}  // namespace tessalind
