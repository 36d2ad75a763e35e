// What the program's standard output is: a terminal to draw on, or a file or pipe.
#pragma once

namespace tessalind {

/// Whether standard output is a terminal, where a line can be redrawn in place.
bool output_is_terminal();

/// The terminal's width in columns; 80 when it does not say.
int terminal_columns();

/// Readies the console for our UTF-8 text; on Windows it sets the console's output code page
/// to UTF-8 and standard output to bytes as they are written.
void prepare_console();

/// Gives the console back as it was before prepare_console.
void restore_console();

}  // namespace tessalind
