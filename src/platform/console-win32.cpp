// The console on Windows: whether there is one, its width, and our UTF-8 text written to it as
// UTF-16.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>

#include "console-win32.h"
#include "console.h"
#include "text-win32.h"
#include "text.h"

namespace tessalind {
namespace {

std::streambuf* saved_buffer = nullptr;

HANDLE output_handle() { return GetStdHandle(STD_OUTPUT_HANDLE); }

// A console shows a character only when one write holds all of it, and then whatever its output
// code page: the text goes out as UTF-16, the console's own form.
bool write_to_console(std::wstring_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteConsoleW(output_handle(), text.data(), static_cast<DWORD>(text.size()), &written,
                       nullptr) ||
        written == 0)
      return false;
    text.remove_prefix(std::min<size_t>(written, text.size()));
  }
  return true;
}

// How many bytes a UTF-8 sequence with this first byte has; 0 when none starts with it.
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Where a character cut short at the end of the text starts: the bytes there could still be
// completed by the next ones. The text's size when it ends on a whole character, or on bytes
// that nothing could complete (those show as U+FFFD now rather than never).
size_t incomplete_end(std::string_view text) {
  for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const size_t start = text.size() - back;
    const unsigned char byte = static_cast<unsigned char>(text[start]);
    if ((byte & 0xC0) == 0x80) continue;
    if (sequence_length(byte) <= back) return text.size();
    size_t end = start;
    return next_code_point(text, &end) < 0 && end == text.size() ? start : text.size();
  }
  return text.size();
}

}  // namespace

ConsoleBuffer::ConsoleBuffer(ConsoleWriter write) : write_(std::move(write)) {}

int ConsoleBuffer::overflow(int c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_ += traits_type::to_char_type(c);
  if (c == '\n' && !hand_over()) return traits_type::eof();
  return c;
}

// A line end sends the text at once, so that what a line says is on the screen even when no
// flush follows it.
std::streamsize ConsoleBuffer::xsputn(const char* bytes, std::streamsize size) {
  pending_.append(bytes, static_cast<size_t>(size));
  if (std::memchr(bytes, '\n', static_cast<size_t>(size)) && !hand_over()) return 0;
  return size;
}

int ConsoleBuffer::sync() { return hand_over() ? 0 : -1; }

bool ConsoleBuffer::hand_over() {
  const size_t whole = incomplete_end(pending_);
  if (whole == 0) return true;
  const bool written = write_(to_utf16(std::string_view(pending_).substr(0, whole)));
  pending_.erase(0, whole);
  return written;
}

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
  // terminal shows.
  _setmode(_fileno(stdout), _O_BINARY);
  if (!output_is_terminal() || saved_buffer) return;
  // Never destroyed: a thread may still be writing through it while the program ends.
  static ConsoleBuffer* const whole_characters = new ConsoleBuffer(write_to_console);
  saved_buffer = std::cout.rdbuf(whole_characters);
  std::atexit(restore_console);
}

// No flush in here: the interrupt handler calls it from its own thread while ours may be
// writing.
void restore_console() {
  if (!saved_buffer) return;
  std::cout.rdbuf(saved_buffer);
  saved_buffer = nullptr;
}

void write_to_terminal_now(const std::string& text) { write_to_console(to_utf16(text)); }

}  // namespace tessalind
