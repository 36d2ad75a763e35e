// Interrupts on Windows: a console control handler, which the system runs in a thread of its
// own, does the cleanup.
#include "interrupt.h"

#include <windows.h>

#include <string>

#include "console.h"

namespace tessalind {
namespace {

// The codes a shell shows for the POSIX build's signals: Ctrl+C ends us as SIGINT does,
// Ctrl+Break as SIGTERM does, the console going away (its window closed, the user logging off,
// the system shutting down) as SIGHUP does, and a write to a closed pipe as SIGPIPE does.
constexpr int EXIT_ON_CTRL_C = 128 + 2;
constexpr int EXIT_ON_CTRL_BREAK = 128 + 15;
constexpr int EXIT_ON_HANG_UP = 128 + 1;
constexpr int EXIT_ON_LOST_CONSOLE = 128 + 13;

BOOL WINAPI stop_on_event(DWORD event) {
  if (event == CTRL_C_EVENT) stop_everything_and_exit(EXIT_ON_CTRL_C);
  if (event == CTRL_BREAK_EVENT) stop_everything_and_exit(EXIT_ON_CTRL_BREAK);
  // CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT.
  stop_everything_and_exit(EXIT_ON_HANG_UP);
}

}  // namespace

void stop_children_on_interrupt() { SetConsoleCtrlHandler(stop_on_event, TRUE); }

void stop_on_lost_console() { stop_everything_and_exit(EXIT_ON_LOST_CONSOLE); }

void stop_processes(const std::vector<ChildId>& children) {
  for (ChildId child : children) TerminateProcess(reinterpret_cast<HANDLE>(child), 1);
  for (ChildId child : children) WaitForSingleObject(reinterpret_cast<HANDLE>(child), 5000);
}

}  // namespace tessalind
