// Running a program as a child process: no shell, its output read while it runs.
#pragma once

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

/// What a child did: how it ended and what it wrote.
struct ChildResult {
  bool started = false;  ///< false: the child could not be started; `error` says why
  std::string error;
  int exit_status = -1;   ///< exit code, or 128 + signal number when a signal ended it
  std::string out;        ///< captured standard output, line ends turned into LF
  std::string err;        ///< captured standard error, likewise
  bool out_valid = true;  ///< false when Strict capture met ill-formed UTF-8
  bool err_valid = true;  ///< likewise for standard error
};

/// Runs argv (argv[0] looked up along PATH, no shell, standard input from the null device)
/// to its end and gives back what it did.
ChildResult run_child(const std::vector<std::string>& argv, Capture out, Capture err);

/// Called with each piece of a child's standard error as it arrives, before any decoding.
using ErrWatcher = std::function<void(std::string_view)>;

/// run_child, with the child's standard error shown to `watch_err` while it runs (when it is
/// captured or dropped, not discarded).
ChildResult run_child(const std::vector<std::string>& argv, Capture out, Capture err,
                      const ErrWatcher& watch_err);

/// Turns a child's captured bytes into the text `mode` asks for, setting `valid` as Strict
/// capture does; Discard and Drop leave the text empty.
void decode_capture(Capture mode, const std::string& bytes, std::string& text, bool& valid);

/// Whether a program of this name is found along PATH as an executable file.
bool find_program(const std::string& name);

/// From now on SIGINT and SIGTERM stop the running child and end this process at once.
void stop_children_on_interrupt();

/// Until forget_on_interrupt, an interrupt also removes this file: the unfinished output a job
/// owns. Call it with interrupts held back (HeldInterrupts) from the file's creation on.
void remove_on_interrupt(const std::string& path);

/// From now on an interrupt removes no file.
void forget_on_interrupt();

/// While set, an interrupt first clears the terminal's current line, where a progress line is
/// drawn, so the terminal is left at the start of an empty line.
void clear_line_on_interrupt(bool clear);

/// Holds SIGINT and SIGTERM back for its life, so that a file can be created and registered
/// for removal in one step; an interrupt that came meanwhile acts when it ends.
struct HeldInterrupts {
  HeldInterrupts();
  ~HeldInterrupts();
  HeldInterrupts(const HeldInterrupts&) = delete;
  HeldInterrupts& operator=(const HeldInterrupts&) = delete;
  unsigned long saved_mask[16];  ///< the signal mask to restore (room for a sigset_t)
};

}  // namespace tessalind
