// Arbitrary bytes as a source of any container, its first byte choosing which: the facts a job
// reads must place the samples inside the bytes and agree with one another, since the witness
// hashes exactly those bytes, the cost counts those frames and the store keeps those pieces for
// the way back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chunk_store.h"
#include "pcm.h"
#include "source_facts.h"
#include "source_pass.h"

namespace {

using namespace tessalind;

constexpr Container CONTAINERS[] = {Container::Riff, Container::Iff, Container::Flac,
                                    Container::Mp4};

// Says which invariant broke, so a finding reads without a debugger.
[[noreturn]] void broken(const char* invariant, int line) {
  std::fprintf(stderr, "source_facts_fuzzer.cpp:%d: broken: %s\n", line, invariant);
  std::abort();
}

#define CHECK(holds) ((holds) ? void() : broken(#holds, __LINE__))

// The PCM the samples are compared in, each conversion checked against the others: the widths
// multiply out, a codec converted to itself is the bytes as they lie (the pass hashes them so
// without converting), and cutting a wider conversion gives what cutting the samples does.
void check_conversions(std::string_view samples, const PcmSamples& pcm) {
  const PcmCodec* s16 = pcm_codec("pcm_s16le");
  const PcmCodec* s24 = pcm_codec("pcm_s24le");
  const PcmCodec* s32 = pcm_codec("pcm_s32le");
  CHECK(s16 && s24 && s32);
  const uint64_t count = samples.size() / static_cast<uint64_t>(pcm.codec->bytes());
  std::string converted[3];
  const PcmCodec* outputs[3] = {s16, s24, s32};
  for (int i = 0; i < 3; ++i) {
    // The conversion appends to what the caller holds.
    converted[i] = "kept";
    convert_samples(samples, pcm, *outputs[i], converted[i]);
    CHECK(converted[i].compare(0, 4, "kept") == 0);
    converted[i].erase(0, 4);
    CHECK(converted[i].size() == count * static_cast<uint64_t>(outputs[i]->bytes()));
    if (pcm.codec == outputs[i] && pcm.right_justified_bits == 0) CHECK(converted[i] == samples);
  }
  // Cutting to the top bits in two steps cuts as one step does: from the 32-bit conversion the
  // narrower ones come out the same.
  const PcmSamples wide{0, pcm.frames, pcm.channels, s32};
  for (int i = 0; i < 2; ++i) {
    std::string again;
    convert_samples(converted[2], wide, *outputs[i], again);
    CHECK(again == converted[i]);
  }
}

// Integer PCM lies inside the bytes, in whole frames of a codec the witness reads.
void check_pcm(std::string_view bytes, const SourceFacts& facts) {
  const PcmSamples& pcm = *facts.pcm;
  CHECK(pcm.codec != nullptr && pcm.channels > 0 && pcm.channels == facts.channels);
  CHECK(pcm.codec->kind != SampleKind::Float && pcm.codec->bits > 0 && pcm.codec->bits % 8 == 0);
  CHECK(pcm.right_justified_bits == 0 ||
        (pcm.codec->bits == 32 && pcm.right_justified_bits > 0 && pcm.right_justified_bits <= 24));
  const uint64_t frame = pcm.frame_bytes();
  CHECK(frame > 0 && pcm.at <= bytes.size() && pcm.frames <= (bytes.size() - pcm.at) / frame);
  // Every frame the witness hashes is one the cost counts; integer PCM needs no decoder's name.
  CHECK(facts.sample_frames == pcm.frames && facts.coding.empty());
  check_conversions(bytes.substr(pcm.at, pcm.frames * frame), pcm);
}

// A WAV's pieces are its bytes in order, and a store of them reads back as they are.
void check_pieces(std::string_view bytes, const SourceFacts& facts) {
  const WavSource& wav = *facts.wav;
  const RiffWalk& walk = wav.file.walk;
  CHECK(wav.pieces.empty() == (walk.too_many_chunks || !walk.samples()));
  if (wav.pieces.empty()) return;
  // Bytes held in memory always read, and these are far below what a store keeps.
  CHECK(wav.pieces_read && kept_bytes(wav.pieces) <= MAX_STORE_BYTES);
  uint64_t at = 0;
  int samples = 0;
  for (const WavPiece& piece : wav.pieces) {
    CHECK(at <= bytes.size() && piece.length <= bytes.size() - at);
    if (piece.kind == PieceKind::Samples) {
      ++samples;
      CHECK(piece.bytes.empty());
      if (facts.pcm)
        CHECK(at == facts.pcm->at && piece.length == facts.pcm->frames * facts.pcm->frame_bytes());
    } else {
      CHECK(piece.bytes == bytes.substr(at, piece.length));
    }
    at += piece.length;
  }
  CHECK(at == bytes.size() && samples == 1 && wav.pieces[0].kind == PieceKind::Header);
  ChunkStore store;
  store.pieces = wav.pieces;
  const std::optional<std::string> serialized = serialize_store(store);
  CHECK(serialized);
  const std::optional<ChunkStore> back = parse_store(*serialized);
  CHECK(back && back->pieces.size() == wav.pieces.size());
  for (size_t i = 0; i < wav.pieces.size(); ++i) {
    const WavPiece& piece = back->pieces[i];
    CHECK(piece.kind == wav.pieces[i].kind && piece.length == wav.pieces[i].length &&
          piece.bytes == wav.pieces[i].bytes);
  }
}

void check_wav(std::string_view bytes, const SourceFacts& facts) {
  CHECK(facts.wav && !facts.aiff && !facts.flac && !facts.m4a);
  const WavFile& file = facts.wav->file;
  if (!file.fmt) {
    CHECK(!facts.pcm && !facts.sample_frames && facts.coding.empty() && !facts.header_codec);
  } else {
    const FmtChunk& fmt = *file.fmt;
    const PcmCodec* codec = fmt.pcm();
    const bool integer = codec && codec->kind != SampleKind::Float;
    CHECK(facts.channels == fmt.channels && facts.header_codec == codec);
    // What is no integer PCM is named for its decoder; integer PCM with samples is read as such.
    CHECK(facts.coding.empty() == integer);
    if (integer && file.samples() && fmt.channels > 0) CHECK(facts.pcm.has_value());
    if (facts.pcm) {
      CHECK(integer && file.samples() && facts.pcm->at == file.samples()->body() &&
            facts.pcm->frames == file.sample_frames &&
            facts.pcm->frame_bytes() == static_cast<uint64_t>(fmt.block_align));
    }
  }
  check_pieces(bytes, facts);
}

void check_aiff(std::string_view bytes, const SourceFacts& facts) {
  CHECK(facts.aiff && !facts.wav && !facts.flac && !facts.m4a);
  const AiffFacts& aiff = *facts.aiff;
  CHECK(facts.channels == aiff.channels.value_or(0));
  if (aiff.sound) {
    CHECK(aiff.sound->at <= bytes.size() && aiff.sound->bytes <= bytes.size() - aiff.sound->at);
  }
  // A compression the witness cannot read is named; one it can names its decoder's output.
  if (facts.coding.empty()) CHECK(!facts.sample_fmt.empty());
  // Uncompressed samples of any size up to 32 bits are integer PCM, read without a decoder.
  const bool uncompressed = aiff.compression == "NONE" || aiff.compression == "twos";
  if (uncompressed && aiff.sample_size >= 1 && aiff.sample_size <= 32) {
    CHECK(facts.coding.empty());
  }
  CHECK(facts.sample_frames.has_value() == facts.pcm.has_value());
  if (facts.pcm) {
    CHECK(aiff.sound && aiff.sample_frames && facts.pcm->at == aiff.sound->at &&
          facts.pcm->frames <= *aiff.sample_frames &&
          facts.pcm->frames * facts.pcm->frame_bytes() <= aiff.sound->bytes);
  }
}

void check_flac(const SourceFacts& facts) {
  CHECK(facts.flac && !facts.wav && !facts.aiff && !facts.m4a && !facts.pcm);
  const FlacStreamInfo& info = *facts.flac;
  CHECK(facts.coding == "FLAC" && facts.channels == info.channels && facts.bits == info.bits &&
        !facts.sample_fmt.empty());
  // A STREAMINFO that counts no frames does not know them.
  if (info.sample_frames == 0) CHECK(!facts.sample_frames);
  else CHECK(facts.sample_frames == info.sample_frames);
}

void check_m4a(std::string_view bytes, const SourceFacts& facts) {
  CHECK(facts.m4a && !facts.wav && !facts.aiff && !facts.flac && !facts.pcm);
  const M4aSource& m4a = *facts.m4a;
  CHECK(m4a.audio_tracks >= 0);
  if (m4a.store_bytes) {
    CHECK(bytes.find(*m4a.store_bytes) != std::string_view::npos);
  }
  if (m4a.audio_tracks == 0) {
    CHECK(!facts.sample_frames && facts.coding.empty());
    return;
  }
  const Mp4Track& track = m4a.track;
  CHECK(facts.coding == track.codec && !facts.coding.empty() && facts.sample_frames.has_value());
  // The frames a decoder presents: never past what it decodes less the edit's start, nor past
  // what the edit list presents, and never a negative count turned unsigned.
  const uint64_t frames = *facts.sample_frames;
  CHECK(frames <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
  CHECK(track.sample_frames >= 0 && track.common_duration >= 0 && track.edit_start >= 0);
  // A lossy track's packets times their common length; with no common length (packets of no
  // duration), or for ALAC, the durations' sum.
  const bool by_packets = track.codec != "alac" && track.common_duration > 0;
  const unsigned __int128 decoded = by_packets
                                        ? static_cast<unsigned __int128>(track.packets) *
                                              static_cast<uint64_t>(track.common_duration)
                                        : static_cast<unsigned __int128>(track.sample_frames);
  const auto start = static_cast<uint64_t>(track.edit_start);
  CHECK(frames <= (decoded > start ? decoded - start : 0));
  if (track.presented_frames) CHECK(frames <= static_cast<uint64_t>(*track.presented_frames));
}

// What a job's depth adds to the header's facts changes no count, place or name.
void check_depths_agree(const SourceFacts& job, const SourceFacts& header) {
  CHECK(job.container == header.container && job.channels == header.channels &&
        job.sample_rate == header.sample_rate && job.sample_frames == header.sample_frames &&
        job.coding == header.coding && job.sample_fmt == header.sample_fmt &&
        job.header_codec == header.header_codec && job.pcm.has_value() == header.pcm.has_value());
  if (job.pcm) {
    CHECK(job.pcm->at == header.pcm->at && job.pcm->frames == header.pcm->frames &&
          job.pcm->codec == header.pcm->codec && header.pcm->right_justified_bits == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Container container = CONTAINERS[data[0] % 4];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::optional<SourceFacts> facts = source_facts_of_bytes(bytes, container, FactsDepth::Job);
  const std::optional<SourceFacts> header =
      source_facts_of_bytes(bytes, container, FactsDepth::Header);
  CHECK(facts.has_value() == header.has_value());
  if (!facts) return 0;
  CHECK(facts->container == container);
  check_depths_agree(*facts, *header);
  if (facts->pcm) check_pcm(bytes, *facts);
  switch (container) {
    case Container::Riff:
      check_wav(bytes, *facts);
      break;
    case Container::Iff:
      check_aiff(bytes, *facts);
      break;
    case Container::Flac:
      check_flac(*facts);
      break;
    case Container::Mp4:
      check_m4a(bytes, *facts);
      break;
  }
  return 0;
}
