#include "batch.h"

#include <atomic>
#include <limits>

#include "convert.h"
#include "dialogue.h"
#include "ffmpeg.h"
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
}

// Probes and converts one file; its block continues the progress mark it opens with.
Job convert_one(const std::string& path, std::size_t index, const BatchOptions& options,
                Workers& workers, Report& report) {
  const Runner& runner = options.runner;
  Job job = job_for(path, index);
  job.workers = &workers;
  job.verify = verification_on(options.verify_setting);
  read_facts(job, runner);
  const std::optional<AudioInfo>& info = job.facts.audio_info;
  if (info) report.line(source_format_line(*info));
  if (!job.facts.no_report.empty())
    report.line(no_report_line(job.facts.no_report, info.has_value()));
  convert(job, runner, report);
  report.print("\n");
  return job;
}

// Converts every file with `workers` at once, each block printed in batch order; how many
// succeeded.
int convert_all(const std::vector<std::string>& files, int workers, const BatchOptions& options,
                std::ostream& out) {
  Printer printer(out, options.out_is_terminal, options.columns);
  std::vector<std::string> marks;
  const std::string of_total = std::string("/").append(std::to_string(files.size())).append("] ");
  for (std::size_t i = 0; i < files.size(); ++i)
    marks.push_back(std::string("[").append(std::to_string(i + 1)).append(of_total));
  printer.begin(marks);

  // Costs only order the jobs: one worker alone takes them in batch order.
  std::vector<uint64_t> costs;
  if (workers > 1)
    for (const std::string& file : files) costs.push_back(expected_samples(file));
  std::atomic<int> success_count = 0;
  run_scheduled(files, costs, workers, [&](std::size_t job, Workers& others) {
    JobReport report(printer, job);
    const Job done = convert_one(files[job], job, options, others, report);
    if (done.succeeded) ++success_count;
    printer.finish(job, done.succeeded ? done.output : "");
  });
  return success_count;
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
  const std::vector<std::string> gathered =
      gather_input_files(arguments, out, subfolders_on(options.subfolders_setting));
  if (gathered.empty()) {
    print_none_found(out);
    pause_for_enter(out, in);
    return NOT_ALL_CONVERTED;
  }
  const std::vector<std::string> input_files = in_batch_order(gathered);
  print_counts(input_files, out);
  out.flush();

  // A worker for every core, however few the files: one with no job of its own takes the
  // pieces of a long one.
  const int workers = worker_count(options.workers_setting, options.processors,
                                   std::numeric_limits<std::size_t>::max());
  const int success_count = convert_all(input_files, workers, options, out);
  const int failed_count = static_cast<int>(input_files.size()) - success_count;
  print_summary(success_count, failed_count, out);
  pause_for_enter(out, in);
  return failed_count == 0 ? ALL_CONVERTED : NOT_ALL_CONVERTED;
}

}  // namespace tessalind
