#include "convert.h"

#include <mutex>
#include <vector>

#include "directions.h"
#include "existing_output.h"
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

// Folders made for outputs and the names claimed in them, and the empty folders a failed job
// takes away again, one at a time: a folder is never removed between another job's making sure
// it is there and claiming its name in it.
std::mutex folders_in_use;

// Makes the job's output folder where it is missing, recording each folder made in *made and for
// an interrupt to take away; false after the lines that say why it cannot be made. Call with
// interrupts held.
bool make_output_folder(const Job& job, std::vector<std::string>* made, Report& report) {
  std::string error;
  const bool ready = job.output_folder.empty() || make_folders(job.output_folder, made, &error);
  for (const std::string& folder : *made) remove_folder_on_interrupt(folder);
  if (ready) return true;
  report.line("Converting: " + last_component(job.source));
  report.line("  ❌ The output folder cannot be made: " + error);
  return false;
}

// Claims the output name and announces the job; false, after its lines, when no name can be
// claimed. From here until the job's block is printed, an interrupt removes the claimed file,
// and the file is marked as being written, so that another run on the folder passes over it.
bool begin_job(Job& job, std::vector<std::string>* made_folders, Report& report) {
  std::string error;
  {
    std::lock_guard<std::mutex> folders(folders_in_use);
    HeldInterrupts held;
    if (!make_output_folder(job, made_folders, report)) return false;
    MadeFile made;
    if (claim_output_path(output_name_path(job), job.format->target, &job.output, &made, &error))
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

// The folders a failed job made for its output, the deepest first, where nothing else went
// into them meanwhile.
void remove_made_folders(const std::vector<std::string>& made) {
  std::lock_guard<std::mutex> folders(folders_in_use);
  std::string error;
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
    if (!remove_empty_folder(*folder, &error)) return;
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

// A re-run's source whose output is already there, proven to hold its samples, is passed over;
// one whose outputs there do not prove out gets a free name beside them, and a note saying why.
bool passed_over(Job& job, const Runner& runner, Report& report) {
  if (!job.skip_existing) return false;
  std::string holder, why;
  switch (existing_output(job, runner, &holder, &why)) {
    case ExistingOutput::None:
      return false;
    case ExistingOutput::NotProven:
      report.line("  Note: " + why + "; it is left as it is, and a new file is made");
      return false;
    case ExistingOutput::Holds:
      report.line("  Skipped: " + last_component(job.source) + " (" + last_component(holder) +
                  " already holds its samples)");
      return true;
  }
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

std::string output_name_path(const std::string& source, const std::string& output_folder) {
  if (output_folder.empty()) return source;
  return join_path(output_folder, last_component(source));
}

std::string output_name_path(const Job& job) {
  return output_name_path(job.source, job.output_folder);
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
  if (passed_over(job, runner, report)) {
    job.succeeded = true;
    return true;
  }
  std::vector<std::string> made_folders;
  if (!begin_job(job, &made_folders, report)) {
    remove_made_folders(made_folders);
    return false;
  }
  const bool converted = conversion->run(job, runner, report);
  if (converted) take_source_time(job, report);
  if (end_job(job, converted, report)) return true;
  remove_made_folders(made_folders);
  return false;
}

}  // namespace tessalind
