// What the program's standard output is: a terminal to draw on, or a file or pipe; and how our
// UTF-8 text reaches a terminal.
#pragma once

#include <string>

#ifdef _WIN32
#include <functional>
#include <streambuf>
#include <string_view>
#endif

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

#ifdef _WIN32
/// Hands UTF-16 text to the console in one call; false when the console refused it.
using ConsoleWriter = std::function<bool(std::wstring_view)>;

/// UTF-8 text on its way to a Windows console, which decodes no character split between two
/// writes: gathered, and at each flush and each line end handed to the writer as UTF-16 in one
/// call, an incomplete character at the end kept for the bytes that complete it.
struct ConsoleBuffer : std::streambuf {
  /// Text goes out through `write`.
  explicit ConsoleBuffer(ConsoleWriter write);

 protected:
  int overflow(int c) override;
  std::streamsize xsputn(const char* bytes, std::streamsize size) override;
  int sync() override;

 private:
  bool hand_over();

  ConsoleWriter write_;
  std::string pending_;
};
#endif

}  // namespace tessalind
