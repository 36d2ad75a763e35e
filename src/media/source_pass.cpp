/*
 * Turns integer PCM of various widths, byte orders and signedness into one comparable form and
 * hashes it while reading the source once. `read_source_pass` walks the file block by block,
 * feeding raw bytes to the whole-file hash and the samples, through `convert_samples` where their
 * form differs, to the witness hash. `piece_cuts` gives that witness its cut offsets, counted in
 * converted bytes. Both hashes are finished only after the last block has been read.
 */
#include "source_pass.h"

#include <algorithm>
#include <vector>

#include "file_io.h"
#include "sha256.h"

namespace tessalind {
namespace {

// One sample as a signed value, read as the file writes it.
int64_t sample_value(const unsigned char* p, const PcmCodec& codec) {
  // For an unsigned 8-bit sample, byte 0x80 becomes 0 and 0x00 becomes -128; signed 24-bit FF FF
  // FF becomes -1.
  const int bytes = codec.bytes();
  uint64_t raw = 0;
  for (int i = 0; i < bytes; ++i) {
    const int shift = 8 * (codec.big_endian ? bytes - 1 - i : i);
    raw |= static_cast<uint64_t>(p[i]) << shift;
  }
  const int bits = codec.bits;
  if (codec.kind == SampleKind::Unsigned)
    return static_cast<int64_t>(raw) - (int64_t{1} << (bits - 1));
  // Two's complement of `bits` bits, sign-extended.
  const int unused = 64 - bits;
  return static_cast<int64_t>(raw << unused) >> unused;
}

// A right-justified value: its valid low bits, sign-extended, moved to the top of 32 bits.
int64_t moved_to_the_top(int64_t container, int valid_bits) {
  // With 24 valid bits, 0x00FFFFFF reads as -1 and moves up to -256, which is FFFFFF00 in 32 bits.
  // `valid_bits` must be 1 to 32, or a shift here is undefined; callers skip the call for 0.
  const int unused = 64 - valid_bits;
  const int64_t value = static_cast<int64_t>(static_cast<uint64_t>(container) << unused) >> unused;
  return static_cast<int64_t>(static_cast<uint64_t>(value) << (32 - valid_bits));
}

// Whether the samples are hashed as they lie.
bool as_they_lie(const PcmSamples& from, const PcmCodec& to) {
  // Compares codec addresses, not their fields: an equal codec held in another object goes through
  // the conversion.
  return from.codec == &to && from.right_justified_bits == 0;
}

}  // namespace

void convert_samples(std::string_view bytes, const PcmSamples& from, const PcmCodec& to,
                     std::string& out) {
  const PcmCodec& codec = *from.codec;
  const std::size_t width = static_cast<std::size_t>(codec.bytes());
  // Division drops a trailing partial sample, so callers must pass blocks that end on a sample.
  const std::size_t count = bytes.size() / width;
  const int out_bytes = to.bytes();
  const std::size_t start = out.size();
  out.resize(start + count * static_cast<std::size_t>(out_bytes));
  // Taken after the resize, which may move the string's storage.
  char* put = out.data() + start;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < count; ++i, p += width) {
    int64_t value = sample_value(p, codec);
    int bits = codec.bits;
    // Must precede the resizing below, which takes the value to fill its container: 24 valid bits
    // are moved up by 8, and a cut from 32 to 24 bits then gives back the same value.
    if (from.right_justified_bits != 0) value = moved_to_the_top(value, from.right_justified_bits);
    // Widened by zeros at the bottom, or cut to the top bits as an arithmetic shift cuts them.
    if (to.bits >= bits)
      value = static_cast<int64_t>(static_cast<uint64_t>(value) << (to.bits - bits));
    else value >>= bits - to.bits;
    // Low byte first; the sign bits above the output width fall away, so -2 in 16 bits is written
    // FE FF.
    for (int b = 0; b < out_bytes; ++b)
      *put++ = static_cast<char>(static_cast<uint64_t>(value) >> (8 * b));
  }
}

std::vector<uint64_t> piece_cuts(const std::vector<uint64_t>& piece_starts, int channels,
                                 const PcmCodec& compared) {
  std::vector<uint64_t> cuts;
  // Frame 1000 of stereo in a 3-byte codec starts at byte 6000.
  for (uint64_t start : piece_starts)
    cuts.push_back(start * static_cast<uint64_t>(channels) *
                   static_cast<uint64_t>(compared.bytes()));
  return cuts;
}

bool read_source_pass(const std::string& path, const PassRequest& request, SourcePass* pass,
                      std::string* error) {
  FileHandle file = NO_FILE;
  if (!open_file(path, false, &file, error)) return false;
  int64_t length = 0;
  if (!file_length(file, &length, error)) {
    close_file(file);
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(length);
  // When `samples` is set, `compared` must be too, since it is dereferenced below.
  const PcmSamples* samples = request.samples;
  const uint64_t begin = samples ? samples->at : 0;
  const uint64_t end = samples ? begin + samples->frames * samples->frame_bytes() : 0;
  // `begin > end` catches a sum that wrapped round past 64 bits.
  if (samples && (end > size || begin > end)) {
    close_file(file);
    *error = "the file ends before its samples do";
    return false;
  }
  Sha256 whole;
  PartHashes witness(samples
                         ? piece_cuts(request.piece_starts, samples->channels, *request.compared)
                         : std::vector<uint64_t>{});
  std::string converted;
  // Whole frames a block, so no sample straddles two.
  constexpr uint64_t BLOCK = 1 << 20;
  const uint64_t frame = samples ? samples->frame_bytes() : 1;
  // Frames of 6 bytes give blocks of 1048572 bytes; a frame larger than BLOCK gets a block of its
  // own size.
  const uint64_t block = std::max<uint64_t>(frame, BLOCK / frame * frame);
  std::vector<char> buffer(static_cast<std::size_t>(block));
  const uint64_t from = request.whole_file ? 0 : begin;
  const uint64_t to = request.whole_file ? size : end;
  bool read = true;
  for (uint64_t at = from; at < to && read;) {
    // A block ends at the samples' start and end, so each block is all samples or none.
    uint64_t stop = std::min(to, at + block);
    // With samples at byte 44, the first block is 0 to 44, so the next ones start on a frame
    // boundary.
    if (samples && at < begin) stop = std::min(stop, begin);
    if (samples && at < end) stop = std::min(stop, end);
    const std::size_t want = static_cast<std::size_t>(stop - at);
    read = read_exactly(file, static_cast<int64_t>(at), buffer.data(), want, error);
    if (!read) break;
    const std::string_view piece(buffer.data(), want);
    if (request.whole_file) whole.add(piece);
    if (samples && at >= begin && stop <= end) {
      if (as_they_lie(*samples, *request.compared)) {
        witness.add(piece);
      } else {
        // `convert_samples` appends, so the last block's output must go first.
        converted.clear();
        convert_samples(piece, *samples, *request.compared, converted);
        witness.add(converted);
      }
    }
    at = stop;
  }
  // Closed before `read` is tested, so a failed read releases the handle too.
  close_file(file);
  if (!read) return false;
  if (request.whole_file && !whole.finish(&pass->file_sha256, error)) return false;
  if (samples) {
    pass->frames = samples->frames;
    if (!witness.finish(&pass->sample_sha256, &pass->piece_sha256, error)) return false;
  }
  return true;
}

}  // namespace tessalind
