// Running a program as a child process: no shell, its output read while it runs, any number
// of children at once from any number of threads.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessalind {

/// What becomes of a child's standard output or standard error.
enum class Capture {
  Discard,  ///< sent to the null device
  Drop,     ///< read while the child runs, then thrown away
  Strict,   ///< kept as UTF-8 text; ill-formed bytes make the text invalid
  Lossy,    ///< kept as UTF-8 text with ill-formed bytes left out
};

/// Called with each piece of a child's standard error as it arrives, before any decoding.
using ErrWatcher = std::function<void(std::string_view)>;

/// Called with each piece of a child's standard output as it arrives; false closes it, so that
/// the child's next write to it fails.
using OutWatcher = std::function<bool(std::string_view)>;

/// A program to run and what becomes of its output.
struct ChildRequest {
  std::vector<std::string> argv;  ///< argv[0] is looked up as find_program does
  Capture out = Capture::Discard;
  Capture err = Capture::Discard;
  ErrWatcher watch_err =
      nullptr;  ///< shown standard error as it arrives, when it is captured or dropped
  OutWatcher watch_out = nullptr;  ///< when set, takes standard output as it arrives (raw samples,
                                   ///< say), which is then not kept, whatever `out` says
  /// When set, the child is killed soon after this turns true (another part of its job failed).
  const std::atomic<bool>* stop = nullptr;
};

/// How a child that ran ended and what it wrote.
struct ChildResult {
  int exit_status = -1;   ///< exit code, or 128 + signal number when a signal ended it
  int signal = 0;         ///< the signal that ended it; 0 when it exited
  std::string out;        ///< captured standard output, line ends turned into LF
  std::string err;        ///< captured standard error, likewise
  bool out_valid = true;  ///< false when Strict capture met ill-formed UTF-8
  bool err_valid = true;  ///< likewise for standard error
};

/// Runs the program to its end (standard input from the null device; an interrupt meanwhile
/// stops it); false, with *error set, when it cannot be started.
bool run_child(const ChildRequest& request, ChildResult* result, std::string* error);

/// What runs the jobs' children: run_child, or a test's stand-in.
using Runner = std::function<bool(const ChildRequest&, ChildResult*, std::string*)>;

/// Turns a child's captured bytes into the text `mode` asks for, setting `valid` as Strict
/// capture does; Discard and Drop leave the text empty.
void decode_capture(Capture mode, const std::string& bytes, std::string& text, bool& valid);

/// A signal as people read it: "signal 9 (Killed)".
std::string describe_signal(int signal);

/// Whether a program of this name is found along PATH as an executable file.
bool find_program(const std::string& name);

/// How many processors this program may run on: its affinity mask on Linux, the active
/// processors on Windows; at least 1.
int usable_processors();

}  // namespace tessalind
