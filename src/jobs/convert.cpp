#include "convert.h"

#include "directions.h"
#include "file_io.h"
#include "interrupt.h"
#include "paths.h"

namespace tessalind {
namespace {

void announce(const std::string& path, const std::string& output_path, const Metadata& metadata,
              Report& report) {
  report.line("Converting: " + last_component(path));
  if (auto title = metadata.find("title"); title != metadata.end())
    report.line("  Title: " + title->second);
  auto album_artist = metadata.find("albumartist");
  if (album_artist == metadata.end()) album_artist = metadata.find("album_artist");
  if (album_artist != metadata.end()) report.line("  Album Artist: " + album_artist->second);
  report.line("  Output: " + last_component(output_path));
}

// Claims the output name and announces the job; false, after its lines, when no name can be
// claimed. From here until the job's block is printed, an interrupt removes the claimed file,
// and the file is marked as being written, so that another run on the folder passes over it.
bool begin_job(Job& job, Report& report) {
  std::string error;
  {
    HeldInterrupts held;
    MadeFile made;
    if (claim_output_path(job.source, job.format->target, &job.output, &made, &error))
      remove_on_interrupt(job.output, made);
  }
  if (!error.empty()) {
    report.line("Converting: " + last_component(job.source));
    report.line("  ❌ Error occurred: " + error);
    return false;
  }
  announce(job.source, job.output, job.facts.metadata, report);
  return true;
}

// A job that failed leaves nothing of its own behind: the file it claimed is removed, and
// only that one, wherever its folder has gone meanwhile. Its mark goes after it, so no other
// run ever sees the unfinished file unmarked; one that cannot be removed keeps its mark while
// the run lasts.
bool end_job(Job& job, bool succeeded, Report& report) {
  job.succeeded = succeeded;
  if (succeeded) return true;
  if (!recorded_is_at_its_path(job.output))
    report.line("  Note: the output is no longer at " + job.output +
                ": its folder was moved or removed while the job ran");
  std::string error;
  if (!remove_recorded(job.output, &error)) report.line("  ❌ Error occurred: " + error);
  return false;
}

// The output takes its source's modification time, as lossless encoders do, last of all: any
// write after it would set it again. A time that cannot be set leaves the output as good.
void take_source_time(const Job& job, Report& report) {
  std::string error;
  if (!copy_modification_time(job.source, job.output, &error))
    report.line("  Note: the source's modification time was not given to the output: " + error);
}

// How a source is converted, by its format's direction.
struct Conversion {
  Direction direction;
  bool (*run)(const Job&, const Runner&, Report&);
};
const Conversion CONVERSIONS[] = {
    {Direction::IntoAlac, to_alac},
    {Direction::IntoWav, alac_to_wav},
};

// The conversion of the job's source format; null for a job of no format we read.
const Conversion* conversion_for(const Job& job) {
  if (!job.format) return nullptr;
  for (const Conversion& conversion : CONVERSIONS)
    if (job.format->direction == conversion.direction) return &conversion;
  return nullptr;
}

}  // namespace

Job job_for(const std::string& path, std::size_t index) {
  Job job;
  job.index = index;
  job.source = normal_path(path);
  job.format = format_for_name(job.source);
  return job;
}

void read_facts(Job& job, const Runner& runner) {
  if (job.format)
    job.source_facts = read_source_facts(job.source, job.format->container, FactsDepth::Job);
  if (job.format && !job.source_facts) {
    FileHandle file = NO_FILE;
    if (open_file(job.source, false, &file, &job.unreadable)) close_file(file);
  }
  job.facts = get_audio_info(job.source, runner, job.source_facts ? &*job.source_facts : nullptr);
  // ffprobe takes any bytes named ".flac" or ".aiff" for a stream of 0 Hz; a file whose own
  // bytes are none has no format to show.
  const bool judged_by_its_bytes = job.format && (job.format->container == Container::Flac ||
                                                  job.format->container == Container::Iff);
  if (judged_by_its_bytes && !job.source_facts) job.facts.audio_info.reset();
}

bool convert(Job& job, const Runner& runner, Report& report) {
  job.succeeded = false;
  const Conversion* conversion = conversion_for(job);
  // Before any name is claimed: a file of no format we convert leaves nothing behind.
  if (!conversion) {
    report.line("Converting: " + last_component(job.source));
    report.line("  ❌ Not a " + format_names() + " file");
    return false;
  }
  if (!job.unreadable.empty()) {
    report.line("Converting: " + last_component(job.source));
    report.line("  ❌ The source cannot be read: " + job.unreadable);
    return false;
  }
  if (!begin_job(job, report)) return false;
  const bool converted = conversion->run(job, runner, report);
  if (converted) take_source_time(job, report);
  return end_job(job, converted, report);
}

}  // namespace tessalind
