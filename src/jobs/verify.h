// Proving a written file's samples are its source's: the written file's read back or decoded and
// hashed in our process, and compared with the source's side, which its witness gives (witness.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg.h"
#include "report.h"
#include "sha256.h"
#include "subprocess.h"
#include "wav_stream.h"
#include "workers.h"

namespace tessalind {

/// Where the source's side of a sample check comes from.
enum class WitnessKind {
  OwnBytes,    ///< integer PCM read from the source file's own bytes, no decoder between
  Flac,        ///< libFLAC's decode of a FLAC, its CRCs and MD5 checked
  StoredHash,  ///< the hash of the samples an M4A of ours was made from, which its store keeps
  HandedOver,  ///< no witness of our own: the conversion's own run hands the samples over
};

/// How a job's output is compared with its source.
struct SampleCheck {
  std::string codec;    ///< the PCM both sides are hashed as: "pcm_s16le", "pcm_s24le"...
  std::string how;      ///< what the Verified line says of the comparison: "", " at 24 bits"...
  std::string decoder;  ///< the decoder the written file is read with; empty for ffmpeg's choice
  std::string source_filter;  ///< the filter the source's samples pass before they are handed
                              ///< over, as they pass it on their way into the written file
  bool pcm_wav = false;  ///< the written file is a WAV of `codec` PCM: its data chunk holds the
                         ///< samples as they are, read back without a decode
  WitnessKind witness = WitnessKind::HandedOver;
  std::string stored_sha256;  ///< the hash a store keeps, for a StoredHash witness
  /// The spans the written file is decoded in at once, each compared with the witness's hash of
  /// the same frames; none: decoded whole.
  std::vector<SampleSpan> pieces;
  int64_t rate_hz = 0;  ///< the rate the spans are timed at
  uint64_t frames = 0;  ///< the frames the written file holds, where the last span ends
};

/// The SHA-256 of samples as raw PCM, and how many bytes they took.
struct SampleDigest {
  std::string sha256;  ///< 64 lower-case hex digits
  uint64_t bytes = 0;
  /// What the Verified line adds of the source's side: ", whose samples match the MD5 the FLAC
  /// carries"; empty for nothing.
  std::string said;
  /// The hashes of the check's spans, each alone, where the check goes in pieces.
  std::vector<std::string> piece_sha256;
};

/// Hashes samples as a child hands them over on its standard output.
struct SampleHasher {
  /// Takes the next piece of raw samples.
  void add_samples(std::string_view samples);
  /// What a child's standard output goes to when it writes a WAV stream (with_source_samples,
  /// sample_arguments): its samples hashed by this hasher, which must outlive the run.
  OutWatcher watcher();
  /// The digest of every sample taken; false, with *error set, when the hash failed or the
  /// stream was no WAV.
  bool finish(SampleDigest* digest, std::string* error);

  Sha256 hash;
  uint64_t bytes = 0;
  WavStreamReader stream;
};

/// Whether the written file's samples, read back or decoded, hash as the source's side does
/// (`source`, from its witness): the Verified line to print after the success line in
/// *verified, or false after reporting why not.
/// A check in pieces decodes them at once on `workers`.
bool verify_output(const std::string& output_path, const SampleCheck& check,
                   const SampleDigest& source, const Runner& runner, std::string* verified,
                   Report& report, Workers& workers = NO_WORKERS);

/// The samples of the file at the path as ffmpeg decodes them into `codec` PCM, every decoding
/// error fatal, hashed in our process; false, with *error set, when the decode fails.
bool decoded_sample_digest(const std::string& path, const std::string& codec, const Runner& runner,
                           SampleDigest* digest, std::string* error);

/// The Verified line for samples of the source's digest, proven to be the written file's.
std::string verified_line(const SampleCheck& check, const SampleDigest& source);

/// The failure line of a check whose two sides differ, both hashes in its details.
void report_samples_differ(const SampleCheck& check, const std::string& source,
                           const std::string& written, Report& report);

/// The SHA-256, in hex, of every byte of the file, read in our process; false, with *error set,
/// when it cannot be read.
bool file_sha256(const std::string& path, std::string* hash, std::string* error);

/// Whether TESSALIND_VERIFY, as the environment gave it, leaves verification on.
bool verification_on(const std::optional<std::string>& setting);

/// Whether TESSALIND_VERIFY is taken as written: 0, 1 or none; false, with *warning set to its
/// warning line, when it is not.
bool check_verify_setting(const std::optional<std::string>& setting, std::string* warning);

}  // namespace tessalind
