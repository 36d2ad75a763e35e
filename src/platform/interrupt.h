// What an interrupt does: the running children and the outputs not yet reported done, and
// the cleanup that stops the one and removes the other before the program ends.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "file_io.h"
#include "paths.h"

namespace tessalind {

/// A running child as the system names it: a pid, or a process handle on Windows.
using ChildId = std::intptr_t;

/// From now on SIGINT, SIGTERM, SIGHUP and SIGPIPE (on Windows Ctrl+C, Ctrl+Break and the
/// console going away) stop every running child, remove every output not yet reported done and
/// end the program with 128 + the signal. Call it before any other thread starts.
void stop_children_on_interrupt();

/// Holds the cleanup back for its life, so that what is done under it (a child started and
/// recorded, a file created and recorded, a job's block printed and its output let go) is one
/// step to an interrupt. Several may be held at once by one thread.
struct HeldInterrupts {
  HeldInterrupts();
  ~HeldInterrupts();
  HeldInterrupts(const HeldInterrupts&) = delete;
  HeldInterrupts& operator=(const HeldInterrupts&) = delete;
};

/// An interrupt stops this child until forget_child; call with interrupts held from its start.
void watch_child(ChildId child);

/// The child has ended and is no longer the interrupt's to stop.
void forget_child(ChildId child);

/// An interrupt removes this file of ours until forget_on_interrupt, and `made`, which holds it
/// and its mark (paths.h), is kept until then; call with interrupts held from its creation.
void remove_on_interrupt(const std::string& path, const MadeFile& made);

/// The file is reported done, or removed already: an interrupt leaves it, and its mark is let go,
/// so that other runs may take it.
void forget_on_interrupt(const std::string& path);

/// Removes the recorded file of ours now, wherever its folder has been moved (remove_made_file),
/// and forgets it once it is gone; false, with *error set, when it cannot be removed: it stays
/// recorded and marked, for an interrupt to try again.
bool remove_recorded(const std::string& path, std::string* error);

/// An interrupt removes this folder the run made for outputs, when it is empty by then (after the
/// files of ours are removed), the folders made last first; call with interrupts held from its
/// making.
void remove_folder_on_interrupt(const std::string& path);

/// Whether the recorded file of ours is still the one at its path: false once its folder has
/// been moved or removed.
bool recorded_is_at_its_path(const std::string& path);

/// While set, an interrupt first blanks the terminal's current line, where a progress line is
/// drawn, so the terminal is left at the start of an empty line.
void clear_line_on_interrupt(bool clear);

/// The cleanup: every watched child stopped, every recorded file removed, the progress line
/// blanked and the console restored; then the process ends with `status`. Called by the
/// platform's signal or console-event plumbing.
[[noreturn]] void stop_everything_and_exit(int status);

/// The console took no more of our text (its reader gone): the cleanup, then exit 141.
[[noreturn]] void stop_on_lost_console();

/// After a write and flush to the console: a reader that has gone (a broken pipe) stops the
/// run as stop_on_lost_console does; any other failure is forgotten and the run goes on.
void stop_if_console_gone(std::ostream& out);

/// Stops these children and waits, briefly, for them to end (the platform's part of the
/// cleanup).
void stop_processes(const std::vector<ChildId>& children);

}  // namespace tessalind
