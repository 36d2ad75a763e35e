/*
 * Obtains the digest of a job's source samples, for a check of what its conversion wrote. start()
 * launches at most one background reading, which fills pass_, flac_, read_ and error_; digest(),
 * tell_damage() and file_hash() wait for it before they touch those fields, so no lock guards
 * them. For a check with no witness of its own, prepared() has the conversion feed a hasher, and
 * digest() finishes that one instead. start() must therefore come before prepared(), and
 * prepared() before the run.
 */
#include "witness.h"

#include <memory>
#include <utility>

#include "ffmpeg.h"
#include "pieces.h"
#include "source_facts.h"

namespace tessalind {
namespace {

// What the Verified line adds of a FLAC's own MD5.
std::string md5_words(const FlacWitness& flac) {
  return flac.md5_matched ? ", whose samples match the MD5 the FLAC carries"
                          : ", a FLAC that carries no MD5 of its samples";
}

}  // namespace

// The task writes to pass_, flac_ and error_, which are destroyed before reading_ since they are
// declared after it. Without this wait it could write to members already gone.
SourceWitness::~SourceWitness() {
  if (reading_.valid()) reading_.wait();
}

void SourceWitness::start(const Job& job, const std::optional<SampleCheck>& check,
                          bool whole_file) {
  // Kept as a pointer that held_still() follows later, so the job must outlive those calls.
  job_ = &job;
  check_ = check;
  const std::optional<SourceFacts>& facts = job.source_facts;
  const WitnessKind kind = check ? check->witness : WitnessKind::HandedOver;
  const bool own_bytes = kind == WitnessKind::OwnBytes && facts && facts->pcm;
  const bool flac = kind == WitnessKind::Flac && facts && facts->flac;
  // With nothing to read, reading_ stays invalid and later waits return at once.
  if (!whole_file && !own_bytes && !flac) return;
  const PcmCodec* compared = check ? pcm_codec(check->codec) : nullptr;
  PassRequest request;
  request.whole_file = whole_file;
  std::optional<PcmSamples> samples;
  if (own_bytes && compared) {
    samples = facts->pcm;
    request.compared = compared;
  }
  std::optional<FlacStreamInfo> info;
  if (flac && compared) info = facts->flac;
  const std::vector<uint64_t> starts =
      check ? piece_starts(check->pieces) : std::vector<uint64_t>{};
  request.piece_starts = starts;
  const std::string path = job.source;
  reading_ = std::async(std::launch::async, [this, path, request, samples, info, compared, starts] {
    PassRequest asked = request;
    // Points at the task's own copy of the samples' description, which lives as long as the
    // reading does.
    if (samples) asked.samples = &*samples;
    read_ = true;
    if (asked.whole_file || asked.samples) read_ = read_source_pass(path, asked, &pass_, &error_);
    // The FLAC is decoded only after a requested pass over the file has succeeded, so error_ keeps
    // the first failure.
    if (read_ && info) read_ = decode_flac(path, *info, *compared, &flac_, &error_, starts);
  });
}

Attempt SourceWitness::prepared(const Attempt& planned) {
  if (!check_ || check_->witness != WitnessKind::HandedOver) return planned;
  Attempt attempt = planned;
  // A fresh hasher for each attempt, so that samples from a failed run never mix with those of the
  // next.
  handed_over_ = std::make_unique<SampleHasher>();
  attempt.arguments =
      with_source_samples(std::move(attempt.arguments), check_->codec, check_->source_filter);
  attempt.watch_out = handed_over_->watcher();
  return attempt;
}

bool SourceWitness::held_still(Report& report) const {
  if (!job_ || !job_->source_facts) return true;
  std::string how;
  if (is_as_it_was(job_->source, job_->source_facts->state, &how)) return true;
  report.line("  ❌ The source changed while it was converted: " + how);
  return false;
}

void SourceWitness::wait() {
  // get() leaves the future invalid, which makes repeated waits harmless, and rethrows whatever
  // the task threw.
  if (reading_.valid()) reading_.get();
}

bool SourceWitness::tell_damage(Report& report) {
  if (!check_ || check_->witness != WitnessKind::Flac) return false;
  wait();
  if (!flac_.change.empty()) {
    report.line(
        "  ❌ The FLAC file changes its format mid-stream, which one ALAC stream cannot "
        "hold: " +
        flac_.change);
    return true;
  }
  if (!flac_.damage.empty()) {
    report.line("  ❌ The FLAC file is damaged: " + flac_.damage);
    return true;
  }
  return false;
}

bool SourceWitness::digest(SampleDigest* digest, Report& report) {
  *digest = {};
  std::string error;
  switch (check_ ? check_->witness : WitnessKind::HandedOver) {
    case WitnessKind::HandedOver:
      if (handed_over_ && handed_over_->finish(digest, &error)) return true;
      if (!handed_over_) error = "the conversion handed over no samples";
      report.line("  ❌ Verification failed: " + error);
      return false;
    case WitnessKind::StoredHash:
      // Only the hash is known here: no piece hashes and no count are filled in.
      digest->sha256 = check_->stored_sha256;
      return true;
    case WitnessKind::OwnBytes:
    case WitnessKind::Flac:
      break;
  }
  wait();
  if (!read_) {
    report.line("  ❌ Verification failed: the source could not be read");
    report.line("  Error details: " + error_);
    return false;
  }
  if (tell_damage(report)) return false;
  if (check_->witness == WitnessKind::Flac) {
    digest->sha256 = flac_.sample_sha256;
    digest->bytes = flac_.frames;
    digest->said = md5_words(flac_);
    digest->piece_sha256 = flac_.piece_sha256;
  } else {
    digest->sha256 = pass_.sample_sha256;
    digest->bytes = pass_.frames;
    digest->piece_sha256 = pass_.piece_sha256;
  }
  return true;
}

bool SourceWitness::file_hash(std::string* hash, std::string* error) {
  wait();
  // read_ covers the pass and the FLAC decode together, so a failure of either withholds the hash.
  if (!read_ || pass_.file_sha256.empty()) {
    *error = read_ ? "the file was not hashed" : error_;
    return false;
  }
  *hash = pass_.file_sha256;
  return true;
}

}  // namespace tessalind
