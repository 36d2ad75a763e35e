// Where the signal sits in a WAV's 32-bit integer containers when the header gives fewer valid
// bits, read from the samples themselves: a header alone cannot tell a recorder that put its
// 24 bits at the bottom of each container, or one that used all 32, from one that wrote them as
// the format wants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "riff.h"

namespace tessalind {

/// Where the bits that carry the signal sit in containers wider than the valid bits.
enum class SampleLayout {
  LeftJustified,       ///< at the top, the unused low bits always zero, as the format wants
  RightJustified,      ///< at the bottom, the unused top bits zero or the sign of the rest
  SignalInUnusedBits,  ///< the unused low bits carry signal: the samples are wider than said
};

/// What a walk over the samples has seen so far.
struct LayoutScan {
  int valid_bits = 24;          ///< of each 32-bit container, as the header gives them
  uint32_t unused_low = 0;      ///< the unused low bits of every sample, or'd together
  bool fits_the_bottom = true;  ///< every sample is a valid-bits value, sign-extended or not
};

/// Adds whole 32-bit little-endian samples to the scan; a last partial sample is left out.
void scan_samples(std::string_view bytes, LayoutScan& scan);

/// Where the signal sits, and how many bits it spans.
struct SampleBits {
  SampleLayout layout = SampleLayout::LeftJustified;
  int bits = 0;  ///< the valid bits; with signal in the unused bits, down to the lowest one set
};

/// What the samples scanned so far show; silence is left-justified.
SampleBits sample_bits_of(const LayoutScan& scan);

/// Reads every sample of `bytes` bytes at `offset` through `read`, 32-bit integer containers of
/// `valid_bits` (1 to 31) valid bits; none when they cannot be read.
std::optional<SampleBits> read_sample_bits(const RiffReader& read, uint64_t offset, uint64_t bytes,
                                           int valid_bits);

}  // namespace tessalind
