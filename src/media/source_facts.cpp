#include "source_facts.h"

#include <algorithm>
#include <cstdint>

#include "file_io.h"

namespace tessalind {
namespace {

// A source's bytes two ways: through the chunk readers' reader, and as the MP4 reader takes them.
struct SourceBytes {
  RiffReader read;
  uint64_t size = 0;
  OutputFile file;
};

// Where the signal sits in 32-bit integer containers whose header gives 24 or fewer valid bits:
// ALAC keeps the top 24 bits of each, which hold the signal only where the format wants it.
std::optional<SampleBits> read_layout(const SourceBytes& bytes, const WavFile& wav,
                                      const PcmSamples& pcm) {
  const FmtChunk& fmt = *wav.fmt;
  if (pcm.codec->bits != 32 || fmt.valid_bits > 24) return std::nullopt;
  return read_sample_bits(bytes.read, pcm.at, pcm.frames * pcm.frame_bytes(), fmt.valid_bits);
}

// The samples of a WAV of PCM or float samples, A-law or µ-law: their format and count.
void take_wav_format(const WavFile& wav, SourceFacts& facts) {
  const FmtChunk& fmt = *wav.fmt;
  facts.channels = fmt.channels;
  facts.sample_rate = fmt.sample_rate;
  const PcmCodec* codec = fmt.pcm();
  const bool companded =
      fmt.sample_format == WAV_FORMAT_ALAW || fmt.sample_format == WAV_FORMAT_MULAW;
  // Compressed samples (ADPCM, MP3 in a WAV) are counted and decoded by their decoder, not by
  // their bytes.
  if (codec || companded) facts.sample_frames = wav.sample_frames;
  if (!codec) {
    facts.coding = fmt.name();
    // A-law and µ-law decode to 16-bit PCM.
    if (companded) {
      facts.bits = 16;
      facts.sample_fmt = sample_fmt_for(16, SampleKind::Signed);
    }
    return;
  }
  facts.header_codec = codec;
  facts.sample_fmt = sample_fmt_of(*codec);
  if (codec->kind == SampleKind::Float) {
    facts.bits = codec->bits;
    facts.coding = fmt.name();
    return;
  }
  facts.bits = fmt.valid_bits;
  const RiffChunk* samples = wav.samples();
  if (samples && fmt.channels > 0)
    facts.pcm = PcmSamples{samples->body(), wav.sample_frames, fmt.channels, codec};
}

// What the samples of 32-bit containers of fewer valid bits show: right-justified ones are read
// at the bottom of each container, and samples that use the bits called unused are that deep.
void take_layout(const SampleBits& layout, SourceFacts& facts) {
  if (layout.layout == SampleLayout::RightJustified) facts.pcm->right_justified_bits = layout.bits;
  facts.bits = layout.bits;
}

std::optional<SourceFacts> wav_facts(const SourceBytes& bytes, FactsDepth depth) {
  std::optional<WavFile> wav = read_wav_file(bytes.read, bytes.size);
  if (!wav) return std::nullopt;
  SourceFacts facts;
  facts.container = Container::Riff;
  if (wav->fmt) take_wav_format(*wav, facts);
  WavSource source;
  if (depth == FactsDepth::Job) {
    if (facts.pcm) source.layout = read_layout(bytes, *wav, *facts.pcm);
    if (source.layout) take_layout(*source.layout, facts);
    if (std::optional<std::vector<WavPiece>> pieces = wav_pieces(*wav)) {
      source.pieces = std::move(*pieces);
      std::string ignored;
      source.pieces_read = kept_bytes(source.pieces) <= MAX_STORE_BYTES &&
                           read_piece_bytes(bytes.read, bytes.size, &source.pieces, &ignored);
    }
    if (std::optional<std::vector<InfoEntry>> info = read_riff_info(bytes.read, wav->walk))
      source.info = std::move(*info);
  }
  source.file = std::move(*wav);
  facts.wav = std::move(source);
  return facts;
}

// AIFF's uncompressed samples: big-endian signed integers as wide as the sample size rounds up
// to ("NONE" and "twos", as ffmpeg reads both), or as "in24", "in32" and "raw " (unsigned bytes)
// name them; "sowt" samples are little-endian, which ffmpeg reads as 16-bit.
const PcmCodec* aiff_codec(const AiffFacts& aiff) {
  const std::string& type = aiff.compression;
  if (type == "NONE" || type == "twos") {
    for (int width : {8, 16, 24, 32})
      if (aiff.sample_size >= 1 && aiff.sample_size <= width)
        return pcm_codec_for(width, SampleKind::Signed, true);
    return nullptr;
  }
  if (type == "sowt") {
    const int width = aiff.sample_size <= 16 ? 16 : aiff.sample_size <= 24 ? 24 : 32;
    return pcm_codec_for(width, SampleKind::Signed);
  }
  if (type == "in24") return pcm_codec_for(24, SampleKind::Signed, true);
  if (type == "in32") return pcm_codec_for(32, SampleKind::Signed, true);
  if (type == "raw ") return pcm_codec_for(8, SampleKind::Unsigned);
  return nullptr;
}

// What an AIFF-C's compressed samples are called in a line, and the depth and sample format
// they decode to; none of either where only their decoder knows.
struct AiffCoding {
  std::string name;
  int bits = 0;
  std::string sample_fmt;
};
AiffCoding aiff_coding(const AiffFacts& aiff) {
  const std::string& type = aiff.compression;
  if (type == "fl32") return {"32-bit float", 32, sample_fmt_for(32, SampleKind::Float)};
  if (type == "fl64") return {"64-bit float", 64, sample_fmt_for(64, SampleKind::Float)};
  if (type == "alaw") return {"A-law", 16, sample_fmt_for(16, SampleKind::Signed)};
  if (type == "ulaw") return {"µ-law", 16, sample_fmt_for(16, SampleKind::Signed)};
  // QuickTime's IMA ADPCM: 4 bits a sample, decoded to 16, a channel at a time.
  if (type == "ima4") return {"IMA ADPCM", 16, "s16p"};
  return {type, 0, ""};
}

std::optional<SourceFacts> aiff_facts(const SourceBytes& bytes) {
  std::optional<AiffFacts> aiff = read_aiff(bytes.read, bytes.size);
  if (!aiff) return std::nullopt;
  SourceFacts facts;
  facts.container = Container::Iff;
  facts.channels = aiff->channels.value_or(0);
  facts.sample_rate = aiff->sample_rate;
  facts.bits = aiff->sample_size;
  const PcmCodec* codec = aiff_codec(*aiff);
  if (!codec) {
    AiffCoding coding = aiff_coding(*aiff);
    facts.coding = coding.name;
    facts.bits = coding.bits;
    facts.sample_fmt = coding.sample_fmt;
  } else if (facts.sample_fmt = sample_fmt_of(*codec);
             aiff->sound && aiff->sample_frames && facts.channels > 0) {
    PcmSamples pcm{aiff->sound->at, 0, facts.channels, codec};
    // The samples are the ones COMM counts; a file cut short holds fewer.
    pcm.frames = std::min<uint64_t>(*aiff->sample_frames, aiff->sound->bytes / pcm.frame_bytes());
    facts.sample_frames = pcm.frames;
    facts.pcm = pcm;
  }
  facts.aiff = std::move(aiff);
  return facts;
}

std::optional<SourceFacts> flac_facts(const SourceBytes& bytes) {
  const std::optional<FlacStreamInfo> info = read_flac_stream_info(bytes.read, bytes.size);
  if (!info) return std::nullopt;
  SourceFacts facts;
  facts.container = Container::Flac;
  facts.channels = info->channels;
  facts.sample_rate = info->sample_rate;
  facts.bits = info->bits;
  // FFmpeg's FLAC decoder gives 16-bit samples up to 16 bits, 32-bit ones past.
  facts.sample_fmt = sample_fmt_for(info->bits <= 16 ? 16 : 32, SampleKind::Signed);
  if (info->sample_frames != 0) facts.sample_frames = info->sample_frames;
  facts.coding = "FLAC";
  facts.flac = info;
  return facts;
}

// The frames a decoder gives of the track, as its edit list presents them: ALAC and PCM packets
// decode to their durations, a lossy codec's to its frame length whatever gaps their timing
// leaves; the edit list's start is skipped, and its end, where it ends early, trimmed.
uint64_t presented_frames(const Mp4Track& track) {
  // Packets times their length, where that cannot overflow; a table that claims more is garbage,
  // counted by its durations.
  const bool by_packets = track.codec != "alac" && track.common_duration > 0 &&
                          track.packets <= static_cast<uint64_t>(INT64_MAX / track.common_duration);
  const int64_t decoded = by_packets ? static_cast<int64_t>(track.packets) * track.common_duration
                                     : track.sample_frames;
  int64_t frames = std::max<int64_t>(0, decoded - track.edit_start);
  if (track.presented_frames) frames = std::min(frames, *track.presented_frames);
  return static_cast<uint64_t>(frames);
}

std::optional<SourceFacts> m4a_facts(const SourceBytes& bytes) {
  Mp4File mp4;
  std::string ignored;
  if (!read_mp4_file(bytes.file, &mp4, &ignored)) return std::nullopt;
  SourceFacts facts;
  facts.container = Container::Mp4;
  M4aSource source;
  source.audio_tracks = mp4.audio_tracks;
  if (mp4.audio_tracks > 0) {
    const Mp4Track& track = mp4.audio;
    facts.channels = track.channels;
    facts.sample_rate = track.sample_rate;
    facts.bits = track.bits;
    // FFmpeg's ALAC decoder gives planar 16-bit samples up to 16 bits, 32-bit ones past.
    if (track.codec == "alac" && track.bits > 0)
      facts.sample_fmt = sample_fmt_for(track.bits <= 16 ? 16 : 32, SampleKind::Signed, true);
    facts.coding = track.codec;
    facts.sample_frames = presented_frames(track);
    source.track = track;
  }
  if (const Mp4Freeform* store = find_freeform(mp4, STORE_MEAN, STORE_NAME))
    source.store_bytes = store->bytes;
  source.utf16_texts = std::move(mp4.utf16_texts);
  facts.m4a = std::move(source);
  return facts;
}

std::optional<SourceFacts> facts_of(const SourceBytes& bytes, Container container,
                                    FactsDepth depth) {
  switch (container) {
    case Container::Riff:
      return wav_facts(bytes, depth);
    case Container::Iff:
      return aiff_facts(bytes);
    case Container::Flac:
      return flac_facts(bytes);
    case Container::Mp4:
      return m4a_facts(bytes);
  }
  return std::nullopt;
}

}  // namespace

std::optional<SourceFacts> read_source_facts(const std::string& path, Container container,
                                             FactsDepth depth) {
  FileHandle handle = NO_FILE;
  std::string error;
  if (!open_file(path, false, &handle, &error)) return std::nullopt;
  std::optional<SourceFacts> facts;
  const std::optional<FileState> state = file_state(handle);
  if (state) {
    const SourceBytes bytes{file_reader(handle), state->size, OutputFile{handle, state->size}};
    facts = facts_of(bytes, container, depth);
    if (facts) facts->state = *state;
  }
  close_file(handle);
  return facts;
}

std::optional<SourceFacts> source_facts_of_bytes(std::string_view bytes, Container container,
                                                 FactsDepth depth) {
  OutputFile file;
  file.size = bytes.size();
  file.bytes = reinterpret_cast<const uint8_t*>(bytes.data());
  return facts_of(SourceBytes{bytes_reader(bytes), bytes.size(), file}, container, depth);
}

bool is_as_it_was(const std::string& path, const FileState& before, std::string* how) {
  FileHandle handle = NO_FILE;
  std::string error;
  if (!open_file(path, false, &handle, &error)) {
    *how = "it can no longer be opened: " + error;
    return false;
  }
  const std::optional<FileState> now = file_state(handle);
  close_file(handle);
  if (!now) *how = "its state can no longer be read";
  else if (now->identity != before.identity) *how = "another file took its name";
  else if (now->size != before.size) *how = "its length changed";
  else if (now->modified != before.modified || now->changed != before.changed)
    *how = "it was written to";
  else return true;
  return false;
}

}  // namespace tessalind
