// The console on Windows: its mode, its width, and its output code page set to UTF-8 for the
// length of the run.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "console.h"

namespace tessalind {
namespace {

UINT saved_output_code_page = 0;
DWORD saved_output_mode = 0;
bool console_prepared = false;

HANDLE output_handle() { return GetStdHandle(STD_OUTPUT_HANDLE); }

}  // namespace

bool output_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(output_handle(), &mode) != 0;
}

int terminal_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(output_handle(), &info)) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return columns;
  }
  return 80;
}

void prepare_console() {
  // "\n" stays one byte, as on every other system; a file or pipe gets the same UTF-8 bytes a
  // terminal does.
  _setmode(_fileno(stdout), _O_BINARY);
  if (!output_is_terminal()) return;
  saved_output_code_page = GetConsoleOutputCP();
  SetConsoleOutputCP(CP_UTF8);
  // The progress line is redrawn with "\r" and the erase-line sequence.
  GetConsoleMode(output_handle(), &saved_output_mode);
  SetConsoleMode(output_handle(),
                 saved_output_mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  console_prepared = true;
  std::atexit(restore_console);
}

// No flush in here: the interrupt handler calls it from its own thread while ours may hold
// the stream's lock.
void restore_console() {
  if (!console_prepared) return;
  SetConsoleOutputCP(saved_output_code_page);
  SetConsoleMode(output_handle(), saved_output_mode);
  console_prepared = false;
}

}  // namespace tessalind
