// Interrupts on Windows: a console control handler, which the system runs in a thread of its
// own, does the cleanup.
#include "interrupt.h"

#include <windows.h>

#include <string>

#include "console.h"

namespace tessalind {
namespace {

// Ctrl+C ends us as SIGINT does on POSIX systems; Ctrl+Break, closing the window, logging off
// and shutting down as SIGTERM does.
constexpr int EXIT_ON_CTRL_C = 128 + 2;
constexpr int EXIT_ON_OTHER_EVENT = 128 + 15;

BOOL WINAPI stop_on_event(DWORD event) {
  stop_everything_and_exit(event == CTRL_C_EVENT ? EXIT_ON_CTRL_C : EXIT_ON_OTHER_EVENT);
}

}  // namespace

void stop_children_on_interrupt() { SetConsoleCtrlHandler(stop_on_event, TRUE); }

void stop_processes(const std::vector<ChildId>& children) {
  for (ChildId child : children) TerminateProcess(reinterpret_cast<HANDLE>(child), 1);
  for (ChildId child : children) WaitForSingleObject(reinterpret_cast<HANDLE>(child), 5000);
}

void blank_terminal_line() {
  // Blanks over the line rather than an escape sequence, which an old console shows as it is.
  const std::string blank = "\r" + std::string(terminal_columns() - 1, ' ') + "\r";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), blank.data(), static_cast<DWORD>(blank.size()),
            &written, nullptr);
}

}  // namespace tessalind
