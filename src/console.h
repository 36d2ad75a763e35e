// What the program's standard output is: a terminal to draw on, or a file or pipe.
#pragma once

namespace tessalind {

/// Whether standard output is a terminal, where a line can be redrawn in place.
bool output_is_terminal();

/// The terminal's width in columns; 80 when it does not say.
int terminal_columns();

}  // namespace tessalind
