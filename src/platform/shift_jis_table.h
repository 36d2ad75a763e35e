// The two-byte characters of Shift_JIS over JIS X 0208.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessalind {

/// One two-byte code and the character it stands for.
struct ShiftJisPair {
  uint16_t code;        ///< lead byte << 8 | trail byte
  uint16_t code_point;  ///< the character (all of JIS X 0208 lies in the BMP)
};

/// The pairs, sorted by code.
extern const ShiftJisPair SHIFT_JIS_PAIRS[];
/// How many pairs SHIFT_JIS_PAIRS holds.
extern const size_t SHIFT_JIS_PAIR_COUNT;

}  // namespace tessalind
