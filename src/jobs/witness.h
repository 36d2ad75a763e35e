// The source side of a job's sample check, read beside its conversion: the source's own bytes
// (integer PCM in a WAV or AIFF), libFLAC's decode of a FLAC, or the hash an M4A of ours keeps of
// the samples it was made from; where none of these can be had, the samples as the conversion's
// own ffmpeg run hands them over, which the Verified line says. Also whether the source held
// still while it was converted.
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "attempts.h"
#include "convert.h"
#include "flac_witness.h"
#include "report.h"
#include "source_pass.h"
#include "verify.h"

namespace tessalind {

/// The source side of one job's sample check, and the whole file's hash a store keeps.
struct SourceWitness {
  SourceWitness() = default;
  ~SourceWitness();
  SourceWitness(const SourceWitness&) = delete;
  SourceWitness& operator=(const SourceWitness&) = delete;

  /// Starts reading the job's source beside its conversion as `check` asks (none, for a job not
  /// verified, reads no samples), with its whole bytes' hash when `whole_file`: one pass. The
  /// samples are hashed whole and, cut at the check's spans, span by span.
  void start(const Job& job, const std::optional<SampleCheck>& check, bool whole_file);

  /// The attempt as it runs: for a check with no witness of its own, with the source's samples
  /// handed over on a second output.
  Attempt prepared(const Attempt& planned);

  /// Whether the source is still as its facts found it; false after a line saying how it
  /// changed, for nothing written from it then can be proven.
  bool held_still(Report& report) const;

  /// The digest of the source's samples, once read (or as the last run handed them over); false
  /// after the lines that say why there is none: a FLAC damaged or changing its format, a read
  /// that failed.
  bool digest(SampleDigest* digest, Report& report);

  /// Says what libFLAC found wrong with a FLAC source, once its decode has ended; whether it
  /// found anything. Nothing for any other witness.
  bool tell_damage(Report& report);

  /// The whole file's hash, once read; false, with *error set, when it was not read.
  bool file_hash(std::string* hash, std::string* error);

 private:
  void wait();

  const Job* job_ = nullptr;
  std::optional<SampleCheck> check_;
  std::future<void> reading_;
  SourcePass pass_;
  FlacWitness flac_;
  bool read_ = true;
  std::string error_ = "the source was not read";
  std::unique_ptr<SampleHasher> handed_over_;  // each attempt's, when samples are handed over
};

}  // namespace tessalind
