/*
 * Decodes a native FLAC file from end to end with libFLAC, checks it against its STREAMINFO, and
 * hashes its samples as PCM of the compared codec. decode_flac keeps one Decode on its stack and
 * passes its address to the callbacks: read_bytes feeds the decoder, take_frame converts and
 * hashes what comes out, note_damage words the first error. A damaged stream or a change of format
 * is a finding, told in the witness with true returned. False is for a file that cannot be read,
 * or a decoder or hash that fails. The sample hashes are filled only when nothing was found wrong.
 */
#include "flac_witness.h"

#include <FLAC/stream_decoder.h>

#include <memory>
#include <optional>

#include "file_io.h"
#include "sha256.h"
#include "source_pass.h"
#include "text.h"

namespace tessalind {
namespace {

// The decode's state, handed to libFLAC's callbacks.
struct Decode {
  FileHandle file = NO_FILE;
  uint64_t size = 0;
  // Offset of the next byte to read: read_bytes moves it on, seek_to sets it. No other file
  // position is kept.
  uint64_t at = 0;
  // Once this is not empty, decode_flac reports a failed read and not a damaged stream.
  std::string read_error;
  const FlacStreamInfo* info = nullptr;
  const PcmCodec* compared = nullptr;
  // Must be set before the first frame, as take_frame uses it unchecked.
  std::optional<PartHashes> hash;
  // One frame's PCM bytes, kept here so that its memory is used again for the next frame.
  std::string converted;
  FlacWitness* witness = nullptr;
};

Decode& state_of(void* client) { return *static_cast<Decode*>(client); }

FLAC__StreamDecoderReadStatus read_bytes(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                         size_t* bytes, void* client) {
  Decode& decode = state_of(client);
  size_t got = 0;
  if (*bytes > 0 && !read_at(decode.file, static_cast<int64_t>(decode.at),
                             reinterpret_cast<char*>(buffer), *bytes, &got, &decode.read_error))
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  decode.at += got;
  *bytes = got;
  // A read that yields nothing is how the end of the file shows.
  return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                  : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus seek_to(const FLAC__StreamDecoder*, FLAC__uint64 offset,
                                      void* client) {
  state_of(client).at = offset;
  return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus tell_where(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                         void* client) {
  *offset = state_of(client).at;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus length_of(const FLAC__StreamDecoder*, FLAC__uint64* length,
                                          void* client) {
  *length = state_of(client).size;
  return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool at_end(const FLAC__StreamDecoder*, void* client) {
  const Decode& decode = state_of(client);
  // Not a plain equality, since seek_to takes any offset, even one past the end.
  return decode.at >= decode.size;
}

// How the frame's format differs from STREAMINFO's; empty when it does not.
std::string change_in(const FLAC__FrameHeader& header, const FlacStreamInfo& info, uint64_t frame) {
  const std::string where = " at sample frame " + grouped(static_cast<int64_t>(frame));
  auto number = [](auto value) { return std::to_string(value); };
  if (static_cast<int>(header.channels) != info.channels)
    return "its channels go from " + number(info.channels) + " to " + number(header.channels) +
           where;
  if (static_cast<int>(header.bits_per_sample) != info.bits)
    return "its samples go from " + number(info.bits) + " to " + number(header.bits_per_sample) +
           " bits" + where;
  if (static_cast<int>(header.sample_rate) != info.sample_rate)
    return "its rate goes from " + number(info.sample_rate) + " Hz to " +
           number(header.sample_rate) + " Hz" + where;
  return "";
}

FLAC__StreamDecoderWriteStatus take_frame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const channels[], void* client) {
  Decode& decode = state_of(client);
  FlacWitness& witness = *decode.witness;
  // Checked before any sample is touched: the loops below index the channels and shift the values
  // by STREAMINFO's figures, so a frame with fewer channels would be read out of bounds.
  witness.change = change_in(frame->header, *decode.info, witness.frames);
  if (!witness.change.empty()) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  const int bits = decode.info->bits, width = decode.compared->bits;
  const int out_bytes = decode.compared->bytes();
  const unsigned count = frame->header.blocksize;
  const int channel_count = decode.info->channels;
  std::string& out = decode.converted;
  // A block of 4096 frames in stereo at 3 bytes a sample takes 24,576 bytes.
  out.resize(static_cast<size_t>(count) * channel_count * out_bytes);
  char* put = out.data();
  for (unsigned i = 0; i < count; ++i) {
    for (int channel = 0; channel < channel_count; ++channel) {
      // Going from 16 bits to 24, 0x1234 becomes 0x123400; from 24 to 16, 0x123456 becomes 0x1234.
      // The left shift is done unsigned because samples may be negative.
      int64_t value = channels[channel][i];
      // Widened by zeros at the bottom, or cut to its top bits, as ALAC holds it.
      if (width >= bits)
        value = static_cast<int64_t>(static_cast<uint64_t>(value) << (width - bits));
      else value >>= bits - width;
      // Lowest byte first, so 0x123456 is written as 56 34 12.
      for (int b = 0; b < out_bytes; ++b)
        *put++ = static_cast<char>(static_cast<uint64_t>(value) >> (8 * b));
    }
  }
  decode.hash->add(out);
  witness.frames += count;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void note_damage(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
  FlacWitness& witness = *state_of(client).witness;
  // Only the first damage is kept. libFLAC may report several errors, and even deliver a later
  // frame, within one call, so the text is made at once with the frame count of that moment.
  if (!witness.damage.empty()) return;
  const std::string after = "after sample frame " + grouped(static_cast<int64_t>(witness.frames));
  switch (status) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
      witness.damage = "it loses its frames' sync " + after;
      break;
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
      witness.damage = "a frame's header is damaged " + after;
      break;
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
      witness.damage = "a frame fails its CRC check " + after;
      break;
    default:
      witness.damage = "its stream cannot be read " + after;
      break;
  }
}

struct DecoderDeleter {
  void operator()(FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete(decoder); }
};

}  // namespace

// `info` must be this same file's STREAMINFO, as each frame is held against it. After true, read
// `change` and `damage` before the hashes.
bool decode_flac(const std::string& path, const FlacStreamInfo& info, const PcmCodec& compared,
                 FlacWitness* witness, std::string* error,
                 const std::vector<uint64_t>& piece_starts) {
  *witness = {};
  Decode decode;
  decode.hash.emplace(piece_cuts(piece_starts, info.channels, compared));
  decode.info = &info;
  decode.compared = &compared;
  decode.witness = witness;
  if (!open_file(path, false, &decode.file, error)) return false;
  int64_t length = 0;
  if (!file_length(decode.file, &length, error)) {
    close_file(decode.file);
    return false;
  }
  decode.size = static_cast<uint64_t>(length);
  // Declared after `decode`, so it is destroyed first and the state its callbacks point to
  // outlives it.
  std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder(FLAC__stream_decoder_new());
  bool read = decoder != nullptr;
  if (!read) *error = "libFLAC could not make a decoder";
  if (read) {
    // Has to come before the decoder is initialised; libFLAC refuses the setting afterwards.
    FLAC__stream_decoder_set_md5_checking(decoder.get(), true);
    read = FLAC__stream_decoder_init_stream(decoder.get(), read_bytes, seek_to, tell_where,
                                            length_of, at_end, take_frame, nullptr, note_damage,
                                            &decode) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    if (!read) *error = "libFLAC could not start its decode";
  }
  // One frame at a time, so the first damage ends the decode where it is.
  while (read && witness->damage.empty() && witness->change.empty() &&
         FLAC__stream_decoder_get_state(decoder.get()) != FLAC__STREAM_DECODER_END_OF_STREAM) {
    // Also false when a callback aborted; the checks below sort out why.
    if (!FLAC__stream_decoder_process_single(decoder.get())) break;
  }
  const bool aborted = !decode.read_error.empty();
  // Taken before finish(), which resets the decoder's state.
  const bool whole =
      read && !aborted && witness->damage.empty() && witness->change.empty() &&
      FLAC__stream_decoder_get_state(decoder.get()) == FLAC__STREAM_DECODER_END_OF_STREAM;
  // finish() says whether the samples matched STREAMINFO's MD5, where it gives one.
  const bool md5_matches = decoder && FLAC__stream_decoder_finish(decoder.get());
  close_file(decode.file);
  // Comes first because a failed read also stops the decode short, and would otherwise pass for
  // damage to the stream.
  if (aborted) {
    *error = decode.read_error;
    return false;
  }
  if (!read) return false;
  // Ahead of the next check for the same reason: take_frame's abort leaves `whole` false too.
  if (!witness->change.empty()) return true;
  // The decoder stopped before the end without note_damage being called.
  if (witness->damage.empty() && !whole)
    witness->damage = "its stream cannot be read after sample frame " +
                      grouped(static_cast<int64_t>(witness->frames));
  if (!witness->damage.empty()) return true;
  // Catches a file cut exactly between two frames, which decodes without an error: 8,192 frames
  // found where STREAMINFO counts 10,000. A count of 0 means unknown and is not checked. It
  // precedes the MD5 check, which such a file would fail with a less telling message.
  if (info.sample_frames != 0 && witness->frames != info.sample_frames) {
    witness->damage = "it holds " + grouped(static_cast<int64_t>(witness->frames)) + " of the " +
                      grouped(static_cast<int64_t>(info.sample_frames)) +
                      " sample frames its STREAMINFO counts";
    return true;
  }
  if (info.has_md5() && !md5_matches) {
    witness->damage = "its samples do not match the MD5 its STREAMINFO gives";
    return true;
  }
  // An MD5 that exists has matched by now; without one this stays false, though the decode was
  // whole.
  witness->md5_matched = info.has_md5();
  return decode.hash->finish(&witness->sample_sha256, &witness->piece_sha256, error);
}

}  // namespace tessalind
