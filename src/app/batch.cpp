#include "batch.h"

#include <atomic>
#include <limits>

#include "convert.h"
#include "dialogue.h"
#include "ffmpeg.h"
#include "fixity.h"
#include "inputs.h"
#include "job_cost.h"
#include "printer.h"
#include "probe.h"
#include "schedule.h"
#include "settings.h"
#include "tag_editor.h"
#include "text.h"
#include "verify.h"

namespace tessalind {
namespace {

// The exit statuses: every file converted (or the usage shown); a file not converted, or none
// found; ffmpeg or ffprobe missing, so that nothing could be tried.
constexpr int ALL_CONVERTED = 0, NOT_ALL_CONVERTED = 1, TOOLS_MISSING = 2;

// Whether ffmpeg and ffprobe are found; prints the missing-tools block if not.
bool check_ffmpeg(std::ostream& out) {
  bool has_ffmpeg = find_program(FFMPEG);
  bool has_ffprobe = find_program(FFPROBE);
  if (has_ffmpeg && has_ffprobe) return true;
  print_missing_tools(has_ffmpeg, has_ffprobe, out);
  return false;
}

// The warnings for settings the environment gave that cannot be taken as written.
void warn_of_settings(const BatchOptions& options, std::ostream& out) {
  std::string warning;
  if (!check_worker_setting(options.workers_setting, &warning))
    out << visible_text(warning) << '\n';
  if (!check_verify_setting(options.verify_setting, &warning)) out << visible_text(warning) << '\n';
  if (!check_subfolder_setting(options.subfolders_setting, &warning))
    out << visible_text(warning) << '\n';
  if (!check_output_setting(options.output_setting, &warning)) out << visible_text(warning) << '\n';
  if (!check_existing_setting(options.existing_setting, &warning))
    out << visible_text(warning) << '\n';
  if (!check_check_setting(options.check_setting, &warning)) out << visible_text(warning) << '\n';
}

// The folder the input file's output goes into: its place below the named folder, under the
// output folder asked for; empty for beside its source.
std::string output_folder_for(const InputFile& file, const BatchOptions& options) {
  const std::optional<std::string> top = output_folder_of(options.output_setting);
  if (!top) return "";
  return normal_path(join_path(*top, file.below));
}

// What the jobs' outputs draw their names from, each the source's name in its output folder:
// jobs whose names could meet there run one after the other.
std::vector<std::string> output_names(const std::vector<InputFile>& files,
                                      const BatchOptions& options) {
  std::vector<std::string> names;
  for (const InputFile& file : files)
    names.push_back(output_name_path(file.path, output_folder_for(file, options)));
  return names;
}

// The job's facts read, and its block opened with what the probe found.
Job read_job(const InputFile& file, std::size_t index, const BatchOptions& options,
             Workers& workers, Report& report) {
  Job job = job_for(file.path, index);
  job.workers = &workers;
  job.verify = verification_on(options.verify_setting);
  job.output_folder = output_folder_for(file, options);
  job.skip_existing = skip_existing_on(options.existing_setting);
  read_facts(job, options.runner);
  const std::optional<AudioInfo>& info = job.facts.audio_info;
  if (info) report.line(source_format_line(*info));
  if (!job.facts.no_report.empty())
    report.line(no_report_line(job.facts.no_report, info.has_value()));
  return job;
}

// What the batch's jobs came to.
struct Tally {
  std::atomic<int> succeeded = 0;  // converted, or passed over as done
  std::atomic<int> by_fixity[4] = {0, 0, 0, 0};
};

// Runs every file's job with `workers` at once, each block printed in batch order: a conversion,
// or in a check the check alone.
void run_all(const std::vector<InputFile>& files, int workers, bool check,
             const BatchOptions& options, Tally& tally, std::ostream& out) {
  Printer printer(out, options.out_is_terminal, options.columns);
  std::vector<std::string> marks;
  const std::string of_total = std::string("/").append(std::to_string(files.size())).append("] ");
  for (std::size_t i = 0; i < files.size(); ++i)
    marks.push_back(std::string("[").append(std::to_string(i + 1)).append(of_total));
  printer.begin(marks);

  // Costs only order the jobs: one worker alone takes them in batch order.
  std::vector<uint64_t> costs;
  if (workers > 1)
    for (const InputFile& file : files) costs.push_back(expected_samples(file.path));
  run_scheduled(output_names(files, options), costs, workers,
                [&](std::size_t index, Workers& others) {
                  JobReport report(printer, index);
                  Job job = read_job(files[index], index, options, others, report);
                  if (check) {
                    ++tally.by_fixity[static_cast<int>(check_fixity(job, options.runner, report))];
                  } else if (convert(job, options.runner, report)) {
                    ++tally.succeeded;
                  }
                  report.print("\n");
                  printer.finish(index, job.succeeded ? job.output : "");
                });
}

}  // namespace

int run_batch(const std::vector<std::string>& arguments, std::ostream& out, std::istream& in,
              const BatchOptions& options) {
  if (!TAG_EDITOR_AVAILABLE) print_library_warning(out);
  warn_of_settings(options, out);
  if (!check_ffmpeg(out)) {
    pause_for_enter(out, in);
    return TOOLS_MISSING;
  }
  print_banner(out);
  if (arguments.empty()) {
    print_usage(out);
    pause_for_enter(out, in);
    return ALL_CONVERTED;
  }
  const bool check = check_mode_on(options.check_setting);
  // A check writes nothing, so it reads every folder asked for, the output folder too.
  const std::optional<std::string> outputs =
      check ? std::nullopt : output_folder_of(options.output_setting);
  const std::vector<InputFile> gathered =
      gather_input_files(arguments, out, subfolders_on(options.subfolders_setting), outputs);
  if (gathered.empty()) {
    print_none_found(out);
    pause_for_enter(out, in);
    return NOT_ALL_CONVERTED;
  }
  const std::vector<InputFile> input_files = in_batch_order(gathered);
  std::vector<std::string> paths;
  for (const InputFile& file : input_files) paths.push_back(file.path);
  if (check) print_check_counts(paths, out);
  else print_counts(paths, out);
  out.flush();

  // A worker for every core, however few the files: one with no job of its own takes the
  // pieces of a long one.
  const int workers = worker_count(options.workers_setting, options.processors,
                                   std::numeric_limits<std::size_t>::max());
  Tally tally;
  run_all(input_files, workers, check, options, tally, out);
  int failed_count = 0;
  if (check) {
    const CheckCounts counts{tally.by_fixity[static_cast<int>(Fixity::Intact)],
                             tally.by_fixity[static_cast<int>(Fixity::Unhashed)],
                             tally.by_fixity[static_cast<int>(Fixity::Damaged)],
                             tally.by_fixity[static_cast<int>(Fixity::Unchecked)]};
    print_check_summary(counts, out);
    failed_count = counts.damaged + counts.unchecked;
  } else {
    failed_count = static_cast<int>(input_files.size()) - tally.succeeded;
    print_summary(tally.succeeded, failed_count, out);
  }
  pause_for_enter(out, in);
  return failed_count == 0 ? ALL_CONVERTED : NOT_ALL_CONVERTED;
}

}  // namespace tessalind
