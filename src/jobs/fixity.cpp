#include "fixity.h"

#include <optional>
#include <string>

#include "chunk_store.h"
#include "file_io.h"
#include "flac_witness.h"
#include "paths.h"
#include "pcm.h"
#include "sha256.h"
#include "text.h"
#include "verify.h"
#include "wav_output.h"

namespace tessalind {
namespace {

// The bytes of the MD5 a broadcast WAV's writer keeps of its samples.
constexpr uint64_t MD5_BYTES = 16;

Fixity damaged(const std::string& what, const std::string& details, Report& report) {
  report.line("  ❌ Damaged: " + what);
  if (!details.empty()) report.lines("  Error details: " + details);
  return Fixity::Damaged;
}

Fixity unhashed(const std::string& line, Report& report) {
  report.line(line);
  return Fixity::Unhashed;
}

std::string frames_text(uint64_t frames) { return grouped(static_cast<int64_t>(frames)); }

// A decode that gave other than the frames the file's own tables count lost or gained some,
// whatever it hashes to; none for a count that fits, or none to compare with.
std::optional<std::string> miscounted(const Job& job, const std::string& codec,
                                      const SampleDigest& decoded) {
  const std::optional<SourceFacts>& facts = job.source_facts;
  const PcmCodec* pcm = pcm_codec(codec);
  if (!facts || !facts->sample_frames || facts->channels <= 0 || !pcm) return std::nullopt;
  const uint64_t frame_bytes = static_cast<uint64_t>(facts->channels) * pcm->bytes();
  const uint64_t frames = decoded.bytes / frame_bytes;
  if (decoded.bytes % frame_bytes == 0 && frames == *facts->sample_frames) return std::nullopt;
  return "it decodes to " + frames_text(frames) + " sample frames; its sample table counts " +
         frames_text(*facts->sample_frames);
}

// An M4A: decoded whole, and compared with the hash of the samples it was made from where it is
// one of ours that keeps one.
Fixity check_m4a(const Job& job, const Runner& runner, Report& report) {
  const std::optional<SourceFacts>& facts = job.source_facts;
  std::optional<ChunkStore> store;
  if (facts && facts->m4a && facts->m4a->store_bytes) store = parse_store(*facts->m4a->store_bytes);
  const bool hashed = store && keeps_sample_hash(*store);
  const std::string codec =
      hashed ? store->sample_codec : sample_format_for(job.facts.audio_info).codec;
  SampleDigest decoded;
  std::string error;
  if (!decoded_sample_digest(job.source, codec, runner, &decoded, &error))
    return damaged("it cannot be decoded whole", error, report);
  if (decoded.bytes == 0) return damaged("it holds no sample", "", report);
  if (hashed) {
    if (decoded.sha256 != store->sample_sha256) {
      return damaged(
          "the decoded samples differ from the hash stored when it was made",
          "stored SHA-256 " + store->sample_sha256 + ", decoded SHA-256 " + decoded.sha256, report);
    }
    report.line("  ✓ Intact: every sample matches the hash stored when it was made");
    return Fixity::Intact;
  }
  const bool lossy = job.facts.audio_info && is_lossy(*job.facts.audio_info);
  if (std::optional<std::string> why = lossy ? std::nullopt : miscounted(job, codec, decoded))
    return damaged(*why, "", report);
  if (facts && facts->m4a && facts->m4a->store_bytes && !store) {
    return unhashed(
        "  ✓ Decoded whole without an error, but the hash it kept of its samples is damaged; "
        "there is none to compare",
        report);
  }
  return unhashed(
      "  ✓ Decoded whole without an error, but it keeps no hash of its samples to compare", report);
}

// A FLAC: libFLAC decodes it, every frame's CRC checked, and compares its samples with the MD5
// its STREAMINFO carries where the encoder set one.
Fixity check_flac(const Job& job, Report& report) {
  const FlacStreamInfo& info = *job.source_facts->flac;
  FlacWitness decoded;
  std::string error;
  if (!decode_flac(job.source, info, *pcm_codec_for(32, SampleKind::Signed), &decoded, &error))
    return damaged("it cannot be read", error, report);
  if (!decoded.damage.empty()) return damaged(decoded.damage, "", report);
  if (!decoded.change.empty()) {
    report.line("  ❌ The FLAC file changes its format mid-stream: " + decoded.change +
                "; its samples were not checked past there");
    return Fixity::Unchecked;
  }
  if (decoded.md5_matched) {
    report.line("  ✓ Intact: every sample matches the MD5 its STREAMINFO carries");
    return Fixity::Intact;
  }
  return unhashed(
      "  ✓ Decoded whole by libFLAC, every frame's CRC checked, but it carries no MD5 of its "
      "samples to compare",
      report);
}

// The MD5 a broadcast WAV's "MD5 " chunk holds, as hex; none without one.
std::optional<std::string> kept_md5(const Job& job, const WavFile& wav) {
  for (const RiffChunk& chunk : wav.walk.chunks) {
    if (chunk.id != "MD5 " || chunk.size < MD5_BYTES) continue;
    FileHandle file = NO_FILE;
    std::string error;
    if (!open_file(job.source, false, &file, &error)) return std::nullopt;
    char bytes[MD5_BYTES] = {};
    size_t got = 0;
    const bool read =
        read_at(file, static_cast<int64_t>(chunk.body()), bytes, sizeof bytes, &got, &error);
    close_file(file);
    if (!read || got != MD5_BYTES) return std::nullopt;
    return to_hex(std::string_view(bytes, MD5_BYTES));
  }
  return std::nullopt;
}

// The samples' chunk cut short by the file's end, where its size was ever set: a copy that
// stopped early. A recording never finished gives no size, and its samples are what it holds.
std::optional<std::string> cut_short(const RiffChunk& samples) {
  if (!samples.cut_short || samples.unset) return std::nullopt;
  return "the file ends before its samples do: it holds " + frames_text(samples.size) + " of the " +
         frames_text(samples.declared_size) + " bytes its header gives them";
}

// A WAV: its samples read whole, and compared with the MD5 its "MD5 " chunk carries where a
// writer put one there.
Fixity check_wav(const Job& job, Report& report) {
  const WavFile& wav = job.source_facts->wav->file;
  const RiffChunk* samples = wav.samples();
  if (!samples) return damaged("it holds no samples chunk", "", report);
  if (std::optional<std::string> why = cut_short(*samples)) return damaged(*why, "", report);
  const std::optional<std::string> kept = kept_md5(job, wav);
  std::string read, error;
  const bool hashed =
      kept ? md5_of_file(job.source, samples->body(), samples->size, &read, &error)
           : sha256_of_file(job.source, samples->body(), samples->size, &read, &error);
  if (!hashed) return damaged("its samples cannot be read", error, report);
  if (!kept)
    return unhashed("  ✓ Read whole, but it keeps no hash of its samples to compare", report);
  if (read != *kept) {
    return damaged("its samples differ from the MD5 its MD5 chunk carries",
                   "stored MD5 " + *kept + ", read MD5 " + read, report);
  }
  report.line("  ✓ Intact: every sample matches the MD5 its MD5 chunk carries");
  return Fixity::Intact;
}

// An AIFF: its samples read whole (decoded, where they are compressed); it carries no hash of
// them.
Fixity check_aiff(const Job& job, const Runner& runner, Report& report) {
  const SourceFacts& facts = *job.source_facts;
  const AiffFacts& aiff = *facts.aiff;
  std::string read, error;
  if (!facts.pcm) {
    SampleDigest decoded;
    if (!decoded_sample_digest(job.source, sample_format_for(job.facts.audio_info).codec, runner,
                               &decoded, &error))
      return damaged("it cannot be decoded whole", error, report);
    return unhashed(
        "  ✓ Decoded whole without an error, but it keeps no hash of its samples to compare",
        report);
  }
  if (aiff.sample_frames && facts.pcm->frames < *aiff.sample_frames) {
    return damaged("the file ends before its samples do: it holds " +
                       frames_text(facts.pcm->frames) + " of the " +
                       frames_text(*aiff.sample_frames) + " sample frames its COMM chunk counts",
                   "", report);
  }
  if (!sha256_of_file(job.source, facts.pcm->at, facts.pcm->frames * facts.pcm->frame_bytes(),
                      &read, &error))
    return damaged("its samples cannot be read", error, report);
  return unhashed("  ✓ Read whole, but it keeps no hash of its samples to compare", report);
}

}  // namespace

Fixity check_fixity(const Job& job, const Runner& runner, Report& report) {
  report.line("Checking: " + last_component(job.source));
  if (!job.format) {
    report.line("  ❌ Not a " + format_names() + " file");
    return Fixity::Unchecked;
  }
  if (!job.unreadable.empty()) {
    report.line("  ❌ The file cannot be read: " + job.unreadable);
    return Fixity::Unchecked;
  }
  const std::optional<SourceFacts>& facts = job.source_facts;
  switch (job.format->container) {
    case Container::Mp4:
      return check_m4a(job, runner, report);
    case Container::Flac:
      if (!facts || !facts->flac)
        return damaged("it does not begin with a FLAC stream's header", "", report);
      return check_flac(job, report);
    case Container::Riff:
      if (!facts || !facts->wav) return damaged("its header cannot be read as a WAV's", "", report);
      return check_wav(job, report);
    case Container::Iff:
      if (!facts || !facts->aiff)
        return damaged("its header cannot be read as an AIFF's", "", report);
      return check_aiff(job, runner, report);
  }
  return Fixity::Unchecked;
}

}  // namespace tessalind
