#include "interrupt.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <mutex>

#include "console.h"
#include "paths.h"

namespace tessalind {
namespace {

// One lock for the registry and for everything that must be one step to the cleanup. It is
// recursive: a printer that holds it to print a block lets go of the block's output under it.
std::recursive_mutex& interrupt_lock() {
  static std::recursive_mutex lock;
  return lock;
}

// An output not yet reported done, with the open file that marks it as being written: the mark
// is exactly as long-lived as the output's place here.
struct Output {
  std::string path;
  MadeFile made;
};

struct Registry {
  std::vector<ChildId> children;
  std::vector<Output> outputs;
  std::vector<std::string> folders;  // made for outputs, in the order they were made
  bool line_to_clear = false;
};

Registry& registry() {
  static Registry held;
  return held;
}

// The latest record of the path: a file made there before may still be recorded, reported
// done by no printer (a caller of the jobs alone), while its name went to a later one.
std::vector<Output>::iterator recorded(const std::string& path) {
  std::vector<Output>& outputs = registry().outputs;
  auto found = std::find_if(outputs.rbegin(), outputs.rend(),
                            [&](const Output& output) { return output.path == path; });
  return found == outputs.rend() ? outputs.end() : std::prev(found.base());
}

template <typename T>
void erase_one(std::vector<T>& items, const T& item) {
  auto found = std::find(items.begin(), items.end(), item);
  if (found != items.end()) items.erase(found);
}

}  // namespace

HeldInterrupts::HeldInterrupts() { interrupt_lock().lock(); }

HeldInterrupts::~HeldInterrupts() { interrupt_lock().unlock(); }

void watch_child(ChildId child) {
  HeldInterrupts held;
  registry().children.push_back(child);
}

void forget_child(ChildId child) {
  HeldInterrupts held;
  erase_one(registry().children, child);
}

void remove_on_interrupt(const std::string& path, const MadeFile& made) {
  HeldInterrupts held;
  registry().outputs.push_back({path, made});
}

void forget_on_interrupt(const std::string& path) {
  HeldInterrupts held;
  std::vector<Output>& outputs = registry().outputs;
  auto found = recorded(path);
  if (found == outputs.end()) return;
  let_go(&found->made);
  outputs.erase(found);
}

bool remove_recorded(const std::string& path, std::string* error) {
  HeldInterrupts held;
  auto found = recorded(path);
  if (found == registry().outputs.end()) {
    *error = "cannot remove " + path + ": it is not a file of this run's";
    return false;
  }
  if (!remove_made_file(found->made, path, error)) return false;
  forget_on_interrupt(path);
  return true;
}

void remove_folder_on_interrupt(const std::string& path) {
  HeldInterrupts held;
  registry().folders.push_back(path);
}

bool recorded_is_at_its_path(const std::string& path) {
  HeldInterrupts held;
  auto found = recorded(path);
  return found == registry().outputs.end() || is_made_file_at(found->made, path);
}

void clear_line_on_interrupt(bool clear) {
  HeldInterrupts held;
  registry().line_to_clear = clear;
}

void stop_if_console_gone(std::ostream& out) {
  if (out) return;
  // Both systems' C libraries give EPIPE for a pipe whose reader has gone. A program started
  // with no console at all (from a shortcut, with standard output closed) fails its writes
  // otherwise; its files are converted all the same, as before there was this check.
  if (errno == EPIPE) stop_on_lost_console();
  out.clear();
}

void stop_everything_and_exit(int status) {
  // Never let go: no job prints, starts a child or claims a name after this point.
  interrupt_lock().lock();
  Registry& held = registry();
  stop_processes(held.children);
  // Half a file is no data, and a later run would take it for a result; a finished file whose
  // success was never printed would be one the console did not tell of.
  std::string ignored;
  // Each mark is let go after its file is gone, here rather than as the process ends: on
  // Windows a file deleted while a handle of ours is open goes only when that handle closes,
  // which the system may do after our exit is seen.
  for (Output& output : held.outputs) {
    remove_made_file(output.made, output.path, &ignored);
    let_go(&output.made);
  }
  // A folder made for an output that is gone now holds nothing of anyone's; one that holds a
  // file reported done, or anything else, stays.
  for (auto folder = held.folders.rbegin(); folder != held.folders.rend(); ++folder)
    remove_empty_folder(*folder, &ignored);
  if (held.line_to_clear) blank_terminal_line();
  restore_console();
  std::_Exit(status);
}

}  // namespace tessalind
