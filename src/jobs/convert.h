// The conversion jobs: a WAV, FLAC or AIFF file into ALAC, an M4A file into WAV, each a value that
// the batch hands to a worker and that reports its steps.
#pragma once

#include <cstddef>
#include <string>

#include <optional>

#include "format.h"
#include "probe.h"
#include "report.h"
#include "source_facts.h"
#include "subprocess.h"
#include "workers.h"

namespace tessalind {

/// One file's conversion: what it converts, where to, what it found and how it ended.
struct Job {
  std::size_t index = 0;           ///< the position in batch order, from 0
  std::string source;              ///< the source's path in its normal form
  const Format* format = nullptr;  ///< the source's format; the job writes its target
  /// What the source's own bytes say, read once when the job begins; none when our readers could
  /// not read it as its format.
  std::optional<SourceFacts> source_facts;
  std::string unreadable;  ///< why the source could not be opened; empty when it could
  ProbeResult facts;       ///< what the probe found of the source, the source's own facts merged in
  std::string output;      ///< the output claimed; empty while none is
  /// The folder the output goes into, made when it is missing; empty for the source's own.
  std::string output_folder;
  /// A source whose first-choice output already holds its samples is passed over.
  bool skip_existing = false;
  bool verify = true;  ///< the output's samples are compared with the source's
  /// The batch's workers, which may take the job's pieces; none idle without a batch.
  Workers* workers = &NO_WORKERS;
  bool succeeded = false;  ///< the output is proven whole
};

/// The job for one input path, or a job with no format for a path of no extension we read.
Job job_for(const std::string& path, std::size_t index);

/// The source's path with the folder its output goes into (none: its own): what the output's
/// name is drawn from.
std::string output_name_path(const std::string& source, const std::string& output_folder);

/// The same, of the job's source and output folder.
std::string output_name_path(const Job& job);

/// Reads what the job's source says of itself, then what ffprobe says of it, merged.
void read_facts(Job& job, const Runner& runner);

/// Converts the job's source into its target format, beside it or in its output folder; whether
/// the output was proven whole, or a source passed over holds its samples already. A failed job
/// leaves nothing of its own, and a job with no format says so and fails; a successful one leaves
/// its output recorded for an interrupt to remove until the caller has reported it done.
bool convert(Job& job, const Runner& runner, Report& report);

}  // namespace tessalind
