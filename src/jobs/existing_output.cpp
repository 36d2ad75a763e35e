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
  if (!store || store->sample_sha256.empty() || !pcm_codec(store->sample_codec))
    return std::nullopt;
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

// Whether the M4A at `there` holds the samples of the job's source: its kept hash is the
// witness's of the source, and its decode is that hash.
ExistingOutput holds_source_samples(const Job& job, const std::string& there, const Runner& runner,
                                    std::string* why) {
  const std::string name = last_component(there);
  const std::optional<ChunkStore> kept =
      kept_sample_hash(read_source_facts(there, Container::Mp4, FactsDepth::Job));
  if (!kept) {
    *why = name + " keeps no hash of the samples it was made from";
    return ExistingOutput::NotProven;
  }
  Job proven = job;
  proven.verify = true;
  proven.workers = &NO_WORKERS;
  std::optional<SampleCheck> check = alac_sample_check(proven);
  const std::optional<SampleDigest> source =
      check ? witnessed_samples(proven, *check) : std::nullopt;
  if (!source) {
    *why = name + " cannot be proven to hold its samples: no reader of ours reads the source whole";
    return ExistingOutput::NotProven;
  }
  if (check->codec != kept->sample_codec || source->sha256 != kept->sample_sha256) {
    *why = name + " differs from the source";
    return ExistingOutput::NotProven;
  }
  SampleDigest decoded;
  std::string error;
  if (!decoded_sample_digest(there, kept->sample_codec, runner, &decoded, &error)) {
    *why = name + " cannot be decoded whole";
    return ExistingOutput::NotProven;
  }
  if (decoded.sha256 != kept->sample_sha256) {
    *why = name + " does not decode to the samples it was made from";
    return ExistingOutput::NotProven;
  }
  return ExistingOutput::Holds;
}

// Whether the WAV at `there` holds the samples of the job's M4A: its samples, read as they lie,
// hash as the M4A keeps the hash of those it was made from.
ExistingOutput holds_m4a_samples(const Job& job, const std::string& there, std::string* why) {
  const std::string name = last_component(there);
  const std::optional<ChunkStore> kept = kept_sample_hash(job.source_facts);
  if (!kept) {
    *why = name + " cannot be proven to hold its samples: the M4A keeps no hash of them";
    return ExistingOutput::NotProven;
  }
  const std::optional<SourceFacts> wav = read_source_facts(there, Container::Riff, FactsDepth::Job);
  const std::optional<PcmSamples>& samples = wav ? wav->pcm : std::nullopt;
  if (!samples || samples->right_justified_bits != 0 ||
      std::string(samples->codec->name) != kept->sample_codec) {
    *why = name +
           " cannot be proven to hold its samples: it is no WAV of the PCM the M4A's hash "
           "was taken of";
    return ExistingOutput::NotProven;
  }
  std::string hash, error;
  if (!sha256_of_file(there, samples->at, samples->frames * samples->frame_bytes(), &hash,
                      &error) ||
      hash != kept->sample_sha256) {
    *why = name + " differs from the source";
    return ExistingOutput::NotProven;
  }
  return ExistingOutput::Holds;
}

}  // namespace

std::string first_choice_output(const Job& job) {
  const std::string path = output_name_path(job);
  const std::string name = last_component(path);
  return path.substr(0, path.size() - name.size()) + stem_of(name) + job.format->target;
}

ExistingOutput existing_output(const Job& job, const Runner& runner, std::string* why) {
  const std::string there = first_choice_output(job);
  if (!is_regular_file(there)) return ExistingOutput::None;
  if (is_being_written(there)) {
    *why = last_component(there) + " is being written by another conversion";
    return ExistingOutput::NotProven;
  }
  if (job.format->direction == Direction::IntoAlac)
    return holds_source_samples(job, there, runner, why);
  return holds_m4a_samples(job, there, why);
}

}  // namespace tessalind
