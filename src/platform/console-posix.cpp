// The console on POSIX systems: isatty, the terminal's window size and write(2).
#include "console.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace tessalind {

bool output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

int terminal_columns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// A terminal here takes the bytes as they are: UTF-8 in, UTF-8 shown.
void prepare_console() {}

void restore_console() {}

void write_to_terminal_now(const std::string& text) {
  ssize_t ignored = write(STDOUT_FILENO, text.data(), text.size());
  (void)ignored;
}

}  // namespace tessalind
