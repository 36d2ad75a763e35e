#include "batch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "convert.h"
#include "ffmpeg.h"
#include "format.h"
#include "interrupt.h"
#include "paths.h"
#include "printer.h"
#include "probe.h"
#include "tag_editor.h"
#include "text.h"
#include "verify.h"

namespace tessalind {
namespace {

const std::string SEPARATOR(60, '=');

// The exit statuses: every file converted (or the usage shown); a file not converted, or none
// found; ffmpeg or ffprobe missing, so that nothing could be tried.
constexpr int ALL_CONVERTED = 0, NOT_ALL_CONVERTED = 1, TOOLS_MISSING = 2;

bool is_audio_file_name(const std::string& path) { return format_of(path) != nullptr; }

// Appends the folder's WAV and M4A files, and names each one it cannot reach with the reason,
// in the order of their names; subfolders named like them are passed over. A listing that
// fails keeps what it found so far.
void scan_folder(const std::string& folder, std::vector<std::string>& files, std::ostream& out) {
  out << "Scanning folder: " << shown_name(folder) << '\n';
  std::string error;
  std::vector<std::string> names;
  const bool listed = folder_entries(folder, &names, &error);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!is_audio_file_name(name)) continue;
    const std::string joined = join_path(folder, name);
    std::string reason = unusable_name_reason(name);
    if (reason.empty()) {
      if (is_regular_file(joined)) {
        files.push_back(normal_path(joined));
        continue;
      }
      if (is_directory(joined)) continue;
      reason = unreachable_reason(joined);
      if (reason.empty()) reason = "not a file or folder";
    }
    out << "  Skipped: " << name << " (" << reason << ")\n";
  }
  if (!listed) out << "  Error: " << folder << " - " << error << '\n';
}

// The WAV and M4A files named by the arguments or found directly inside named folders.
std::vector<std::string> gather_input_files(const std::vector<std::string>& arguments,
                                            std::ostream& out) {
  std::vector<std::string> files;
  for (const std::string& argument : arguments) {
    if (is_regular_file(argument)) {
      if (is_audio_file_name(argument)) files.push_back(normal_path(argument));
    } else if (is_directory(argument)) {
      scan_folder(argument, files, out);
    } else {
      out << "Skipped: " << shown_name(argument) << " (" << unreachable_reason(argument) << ")\n";
    }
  }
  return files;
}

// One file under several names (a link, "../music/a.wav" beside "a.wav") is converted once,
// under the first of its names in the sorted list; a file whose identity cannot be read is told
// apart by its path text alone.
std::vector<std::string> without_repeated_files(const std::vector<std::string>& sorted) {
  std::vector<std::string> kept;
  std::set<FileIdentity> seen;
  for (const std::string& file : sorted) {
    const std::optional<FileIdentity> identity = file_identity(file);
    if (!identity || seen.insert(*identity).second) kept.push_back(file);
  }
  return kept;
}

void pause_for_enter(std::ostream& out, std::istream& in) {
  out << "Press Enter to exit..." << std::flush;
  // No one reads a console that is gone: waiting for Enter there would wait for good.
  stop_if_console_gone(out);
  std::string line;
  std::getline(in, line);
}

// Whether ffmpeg and ffprobe are found; prints the missing-tools block if not.
bool check_ffmpeg(std::ostream& out) {
  bool has_ffmpeg = find_program(FFMPEG);
  bool has_ffprobe = find_program(FFPROBE);
  if (has_ffmpeg && has_ffprobe) return true;
  out << SEPARATOR << '\n'
      << "ERROR: FFmpeg is not installed or not found in PATH\n"
      << SEPARATOR << "\n\n"
      << "This program requires FFmpeg to convert audio files.\n\n"
      << "Please install FFmpeg:\n"
      << "1. Download from: https://ffmpeg.org/download.html\n"
      << "2. For Windows: https://ffmpeg.org/download.html#build-windows\n"
      << "3. Extract and add to system PATH\n\n";
  if (!has_ffmpeg) out << "Missing: ffmpeg.exe\n";
  if (!has_ffprobe) out << "Missing: ffprobe.exe\n";
  out << '\n' << SEPARATOR << '\n';
  return false;
}

void print_banner(std::ostream& out) {
  out << SEPARATOR << '\n'
      << "Tessalind\n"
      << "WAV ⇄ ALAC conversion with enhanced quality settings\n"
      << "Features: Maximum compression, dynamic bit depth, full metadata\n"
      << SEPARATOR << "\n\n";
}

void print_usage(std::ostream& out) {
  out << "Usage: Drag and drop WAV files, ALAC files, or folders onto this EXE file.\n"
      << "- WAV files (.wav) → Convert to ALAC (.m4a) with maximum quality\n"
      << "- ALAC files (.m4a) → Convert to WAV (.wav) with preserved bit depth\n"
      << "- Supports 16-bit and 24-bit audio\n"
      << "- Preserves all metadata and cover art (where supported)\n";
}

void print_counts(const std::vector<std::string>& files, std::ostream& out) {
  out << "Processing " << files.size() << " files:\n";
  for (const Format& format : FORMATS) {
    auto count = std::count_if(files.begin(), files.end(),
                               [&](const std::string& f) { return format_of(f) == &format; });
    if (count > 0)
      out << "  " << format.name << " → " << target_of(format).name << ": " << count << " files\n";
  }
  out << '\n';
}

// Which job runs next. A job waits for the one before it in its name group; otherwise the
// first job not yet started goes first.
struct Schedule {
  enum State : char { Waiting, Running, Done };
  std::mutex lock;
  std::condition_variable changed;
  std::vector<State> states;
  std::vector<std::size_t> group_before;  // the previous job of the same name group, or NONE
  std::size_t first_waiting = 0;
  static constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
};

void plan(Schedule& schedule, const std::vector<std::string>& files) {
  schedule.states.assign(files.size(), Schedule::Waiting);
  schedule.group_before.assign(files.size(), Schedule::NONE);
  std::map<std::string, std::size_t> last_of_group;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Format* format = format_of(files[i]);
    auto [last, fresh] = last_of_group.try_emplace(name_group(files[i], format->target), i);
    if (!fresh) {
      schedule.group_before[i] = last->second;
      last->second = i;
    }
  }
}

// The next job to run, marked running; NONE when every job has started.
std::size_t take_next(Schedule& schedule) {
  std::unique_lock<std::mutex> locked(schedule.lock);
  for (;;) {
    while (schedule.first_waiting < schedule.states.size() &&
           schedule.states[schedule.first_waiting] != Schedule::Waiting)
      ++schedule.first_waiting;
    if (schedule.first_waiting == schedule.states.size()) return Schedule::NONE;
    for (std::size_t i = schedule.first_waiting; i < schedule.states.size(); ++i) {
      if (schedule.states[i] != Schedule::Waiting) continue;
      const std::size_t before = schedule.group_before[i];
      if (before != Schedule::NONE && schedule.states[before] != Schedule::Done) continue;
      schedule.states[i] = Schedule::Running;
      return i;
    }
    schedule.changed.wait(locked);
  }
}

void mark_done(Schedule& schedule, std::size_t job) {
  {
    std::lock_guard<std::mutex> locked(schedule.lock);
    schedule.states[job] = Schedule::Done;
  }
  schedule.changed.notify_all();
}

// "44100Hz, 16-bit", or for a lossy source "44100Hz, AAC".
std::string source_format(const AudioInfo& info) {
  std::string text = std::string(info.sample_rate_text).append("Hz, ");
  if (!is_lossy(info)) return text.append(info.bit_depth_text).append("-bit");
  for (char c : info.codec) text += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

// Probes and converts one file; its block continues the progress mark it opens with.
Job convert_one(const std::string& path, std::size_t index, const BatchOptions& options,
                Report& report) {
  const Runner& runner = options.runner;
  Job job = job_for(path, index);
  job.verify = verification_on(options.verify_setting);
  job.facts = get_audio_info(job.source, runner);
  if (const std::optional<AudioInfo>& info = job.facts.audio_info) {
    report.line("  Source format: " + source_format(*info));
  }
  convert(job, runner, report);
  report.print("\n");
  return job;
}

// Converts every file with `workers` at once, each block printed in batch order; how many
// succeeded.
int convert_all(const std::vector<std::string>& files, int workers, const BatchOptions& options,
                std::ostream& out) {
  Printer printer(out, options.out_is_terminal, options.columns);
  Schedule schedule;
  plan(schedule, files);
  std::vector<std::string> marks;
  const std::string of_total = std::string("/").append(std::to_string(files.size())).append("] ");
  for (std::size_t i = 0; i < files.size(); ++i)
    marks.push_back(std::string("[").append(std::to_string(i + 1)).append(of_total));
  printer.begin(marks);

  std::atomic<int> success_count = 0;
  auto work = [&] {
    for (std::size_t job; (job = take_next(schedule)) != Schedule::NONE;) {
      JobReport report(printer, job);
      const Job done = convert_one(files[job], job, options, report);
      if (done.succeeded) ++success_count;
      printer.finish(job, done.succeeded ? done.output : "");
      mark_done(schedule, job);
    }
  };
  std::vector<std::thread> others;
  for (int i = 1; i < workers; ++i) others.emplace_back(work);
  work();
  for (std::thread& worker : others) worker.join();
  return success_count;
}

void print_summary(int success_count, int failed_count, std::ostream& out) {
  out << SEPARATOR << '\n'
      << "High-Quality Conversion Complete!\n"
      << "Successful: " << success_count << " files\n"
      << "Failed: " << failed_count << " files\n"
      << SEPARATOR << '\n';
}

}  // namespace

int run_batch(const std::vector<std::string>& arguments, std::ostream& out, std::istream& in,
              const BatchOptions& options) {
  if (!TAG_EDITOR_AVAILABLE) {
    out << "Warning: " << TAG_LIBRARY_NAME
        << " library not available - enhanced metadata copying will be skipped\n";
  }
  if (std::string warning = worker_setting_warning(options.workers_setting); !warning.empty())
    out << warning << '\n';
  if (std::string warning = verify_setting_warning(options.verify_setting); !warning.empty())
    out << warning << '\n';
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
  std::vector<std::string> input_files = gather_input_files(arguments, out);
  if (input_files.empty()) {
    out << "Error: No valid WAV or ALAC files found\n";
    pause_for_enter(out, in);
    return NOT_ALL_CONVERTED;
  }
  // Byte order of UTF-8 is code point order. The paths are in their normal form, so a file
  // named and also found in a named folder ("music/a.wav" and "music\\a.wav" on Windows) is
  // converted once.
  std::sort(input_files.begin(), input_files.end());
  input_files.erase(std::unique(input_files.begin(), input_files.end()), input_files.end());
  input_files = without_repeated_files(input_files);
  print_counts(input_files, out);
  out.flush();

  const int workers = worker_count(options.workers_setting, options.processors, input_files.size());
  const int success_count = convert_all(input_files, workers, options, out);
  const int failed_count = static_cast<int>(input_files.size()) - success_count;
  print_summary(success_count, failed_count, out);
  pause_for_enter(out, in);
  return failed_count == 0 ? ALL_CONVERTED : NOT_ALL_CONVERTED;
}

std::optional<int> parse_worker_count(const std::string& text) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int count = std::stoi(text);
  if (count < 1) return std::nullopt;
  return count;
}

int worker_count(const std::optional<std::string>& setting, int processors, std::size_t files) {
  std::optional<int> asked = setting ? parse_worker_count(*setting) : std::nullopt;
  const std::size_t wanted = static_cast<std::size_t>(std::max(asked.value_or(processors), 1));
  return static_cast<int>(std::max<std::size_t>(std::min(wanted, files), 1));
}

std::string worker_setting_warning(const std::optional<std::string>& setting) {
  if (!setting || parse_worker_count(*setting)) return "";
  return "Warning: TESSALIND_JOBS=\"" + *setting +
         "\" is not a whole number from 1 up - using one worker per processor";
}

std::string name_group(const std::string& source, const std::string& target_extension) {
  const std::string name = last_component(source);
  std::string stem = to_lower(stem_of(name));
  // "a", "a_2" and "a_2_3" all draw on the names "a_<n>": one group.
  for (;;) {
    const std::size_t underscore = stem.rfind('_');
    if (underscore == std::string::npos || underscore + 1 == stem.size() ||
        stem.find_first_not_of("0123456789", underscore + 1) != std::string::npos)
      break;
    stem.erase(underscore);
  }
  const std::string folder = to_lower(source.substr(0, source.size() - name.size()));
  return folder + '\0' + stem + '\0' + target_extension;
}

}  // namespace tessalind
