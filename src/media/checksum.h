// The checksum of the tags the tag step wrote, kept in the ALAC file beside the WAV's chunks so
// that the way back can tell whether the tags were edited since. Its value is stored in users'
// files: it is ours, defined here byte for byte, and no library's to change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tag_editor.h"

namespace tessalind {

/// The CRC-32 of Ogg pages: polynomial 0x04C11DB7, most significant bit first, starting from 0
/// and with no final XOR.
uint32_t ogg_crc32(std::string_view bytes);

/// The bytes the checksum sums: each atom's name and text, each ended by a NUL; then, with a
/// cover, "covr", a NUL, the cover's type as one byte (0xFF for none) and its bytes.
std::string checksum_bytes(const M4aTags& tags);

}  // namespace tessalind
