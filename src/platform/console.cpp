// What both consoles share: the blanks that erase a line.
#include "console.h"

#include <algorithm>

namespace tessalind {

std::string erased_line(int width) {
  return std::string("\r").append(static_cast<size_t>(std::max(0, width - 1)), ' ').append("\r");
}

void blank_terminal_line() { write_to_terminal_now(erased_line(terminal_columns())); }

}  // namespace tessalind
