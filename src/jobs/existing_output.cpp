#include "existing_output.h"

#include <optional>

#include "chunk_store.h"
#include "directions.h"
#include "output_lock.h"
#include "paths.h"
#include "pcm.h"
#include "sha256.h"
#include "source_facts.h"
#include "verify.h"
#include "witness.h"

namespace tessalind {
namespace {

// The hash of the samples the M4A at the path keeps, with the PCM they were hashed as; none
// when it is no M4A our reader reads or keeps none.
std::optional<ChunkStore> kept_sample_hash(const std::optional<SourceFacts>& facts) {
  if (!facts || !facts->m4a || !facts->m4a->store_bytes) return std::nullopt;
  std::optional<ChunkStore> store = parse_store(*facts->m4a->store_bytes);
  if (!store || !keeps_sample_hash(*store)) return std::nullopt;
  return store;
}

// The witness's hash of the source's samples, read by our own readers as its conversion's check
// would read them (whether or not this run verifies); none where only ffmpeg reads them, or the
// source cannot be read whole.
std::optional<SampleDigest> witnessed_samples(const Job& job, const SampleCheck& check) {
  if (check.witness != WitnessKind::OwnBytes && check.witness != WitnessKind::Flac)
    return std::nullopt;
  SourceWitness witness;
  witness.start(job, check, false);
  SampleDigest digest;
  // Its words are the conversion's, which meets the same fault and says so.
  TextReport unsaid;
  if (!witness.digest(&digest, unsaid)) return std::nullopt;
  return digest;
}

// The source's side, for every name tried: how its samples are compared, and the witness's hash
// of them, read once and only when a file there keeps a hash in the same PCM.
struct SourceSide {
  explicit SourceSide(const Job& job) : proven(job) {
    proven.verify = true;
    proven.workers = &NO_WORKERS;
    check = alac_sample_check(proven);
  }
  const std::optional<SampleDigest>& digest() {
    if (!read && check) digest_ = witnessed_samples(proven, *check);
    read = true;
    return digest_;
  }
  Job proven;  // the job as a verified conversion compares it, whether or not this run verifies
  std::optional<SampleCheck> check;

 private:
  bool read = false;
  std::optional<SampleDigest> digest_;
};

// Whether the M4A at `there` holds the samples of the job's source: its kept hash is the
// witness's of the source, and its decode is that hash.
bool holds_source_samples(SourceSide& source, const std::string& there, const Runner& runner,
                          std::string* why) {
  const std::string name = last_component(there);
  const std::optional<ChunkStore> kept =
      kept_sample_hash(read_source_facts(there, Container::Mp4, FactsDepth::Job));
  if (!kept) {
    *why = name + " keeps no hash of the samples it was made from";
    return false;
  }
  // Samples hashed in another PCM are other samples: no read of the source tells more.
  if (source.check && source.check->codec != kept->sample_codec) {
    *why = name + " differs from the source";
    return false;
  }
  const std::optional<SampleDigest>& digest = source.digest();
  if (!digest) {
    *why = name + " cannot be proven to hold its samples: no reader of ours reads the source whole";
    return false;
  }
  if (digest->sha256 != kept->sample_sha256) {
    *why = name + " differs from the source";
    return false;
  }
  SampleDigest decoded;
  std::string error;
  if (!decoded_sample_digest(there, kept->sample_codec, runner, &decoded, &error)) {
    *why = name + " cannot be decoded whole";
    return false;
  }
  if (decoded.sha256 != kept->sample_sha256) {
    *why = name + " does not decode to the samples it was made from";
    return false;
  }
  return true;
}

// Whether the WAV at `there` holds the samples of the job's M4A: its samples, read as they lie,
// hash as the M4A keeps the hash of those it was made from.
bool holds_m4a_samples(const Job& job, const std::string& there, std::string* why) {
  const std::string name = last_component(there);
  const std::optional<ChunkStore> kept = kept_sample_hash(job.source_facts);
  if (!kept) {
    *why = name + " cannot be proven to hold its samples: the M4A keeps no hash of them";
    return false;
  }
  const std::optional<SourceFacts> wav = read_source_facts(there, Container::Riff, FactsDepth::Job);
  const std::optional<PcmSamples>& samples = wav ? wav->pcm : std::nullopt;
  if (!samples || samples->right_justified_bits != 0 ||
      std::string(samples->codec->name) != kept->sample_codec) {
    *why = name +
           " cannot be proven to hold its samples: it is no WAV of the PCM the M4A's hash "
           "was taken of";
    return false;
  }
  // Another count of frames is other samples, whatever they hash to: no read needed.
  const std::optional<uint64_t>& frames = job.source_facts->sample_frames;
  std::string hash, error;
  if ((frames && *frames != samples->frames) ||
      !sha256_of_file(there, samples->at, samples->frames * samples->frame_bytes(), &hash,
                      &error) ||
      hash != kept->sample_sha256) {
    *why = name + " differs from the source";
    return false;
  }
  return true;
}

}  // namespace

ExistingOutput existing_output(const Job& job, const Runner& runner, std::string* holder,
                               std::string* why) {
  std::optional<SourceSide> side;  // taken with the first M4A there
  const std::string named = output_name_path(job);
  for (int n = 1;; ++n) {
    const std::string there = output_candidate(named, job.format->target, n);
    if (!is_regular_file(there)) {
      // Nothing there ends the names an earlier run can have given; a folder takes a name too.
      if (is_directory(there)) continue;
      return why->empty() ? ExistingOutput::None : ExistingOutput::NotProven;
    }
    std::string not_this;
    bool holds = false;
    if (is_being_written(there))
      not_this = last_component(there) + " is being written by another conversion";
    else if (job.format->direction == Direction::IntoAlac)
      holds = holds_source_samples(side ? *side : side.emplace(job), there, runner, &not_this);
    else holds = holds_m4a_samples(job, there, &not_this);
    if (holds) {
      *holder = there;
      return ExistingOutput::Holds;
    }
    // The first file's reason is the one told; a later name that does not hold them is one of
    // the free names an earlier run gave another source.
    if (why->empty()) *why = not_this;
  }
}

}  // namespace tessalind
