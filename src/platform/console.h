// What the program's standard output is: a terminal to draw on, or a file or pipe; and how our
// UTF-8 text reaches a terminal.
#pragma once

#include <string>

namespace tessalind {

/// Whether standard output is a terminal, where a line can be redrawn in place.
bool output_is_terminal();

/// The terminal's width in columns; 80 when it does not say.
int terminal_columns();

/// Readies the console for our UTF-8 text; on Windows, std::cout on a console writes through a
/// ConsoleBuffer, and std::cout anywhere writes "\n" as one byte.
void prepare_console();

/// Gives the console back as it was before prepare_console.
void restore_console();

/// Writes UTF-8 text to the terminal at once, past any stream buffer.
void write_to_terminal_now(const std::string& text);

/// The text that erases a line drawn `width` columns wide: blanks over it, and back to the start
/// of the line. No escape sequence: every console takes it as it is.
std::string erased_line(int width);

/// Blanks the terminal's current line straight through the system, past any stream buffer.
void blank_terminal_line();

}  // namespace tessalind
