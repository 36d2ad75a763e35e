/*
 * Walks a WAV stream as a state machine whose state outlives each call, so a piece may end
 * anywhere, even inside a header.
 */
#include "wav_stream.h"

#include <algorithm>

#include "byte_order.h"
#include "riff.h"

namespace tessalind {

bool WavStreamReader::add(std::string_view piece,
                          const std::function<void(std::string_view)>& samples) {
  if (broken_) return false;
  for (size_t at = 0; at < piece.size();) {
    if (in_samples_) {
      samples(piece.substr(at));
      return true;
    }
    if (skipping_ > 0) {
      const size_t skipped = static_cast<size_t>(std::min<uint64_t>(skipping_, piece.size() - at));
      skipping_ -= skipped;
      at += skipped;
      continue;
    }
    const size_t whole = header_read_ ? CHUNK_HEADER_BYTES : RIFF_HEADER_BYTES;
    // Takes only what the header still lacks: with 5 of 8 bytes pending and 10 arriving, 3 are
    // taken and 7 go round the loop again.
    const size_t taken = std::min(whole - pending_.size(), piece.size() - at);
    pending_.append(piece.substr(at, taken));
    at += taken;
    if (pending_.size() < whole) break;
    if (!header_read_) {
      header_read_ = true;
      broken_ = !is_wave_header(pending_);
    } else if (pending_.compare(0, 4, "data") == 0) {
      // The stream cannot say how long its samples are: they run to its end.
      in_samples_ = true;
    } else {
      const uint32_t size = le32(pending_.data() + 4);
      broken_ = size == UNSET_SIZE;
      // RIFF pads an odd-sized body with one byte, so a size of 27 skips 28; otherwise the next
      // header would be read one byte early.
      skipping_ = uint64_t{size} + (size & 1);
    }
    pending_.clear();
    if (broken_) return false;
  }
  return true;
}

}  // namespace tessalind
