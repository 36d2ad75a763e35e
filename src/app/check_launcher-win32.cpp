// tessalind-check.exe, the program behind the "Tessalind – check" Send To entry: it starts the
// tessalind.exe beside it with TESSALIND_CHECK=1 set, so that the files sent to it are checked
// and nothing is written. A shortcut cannot set a variable, and a cmd.exe in between would read
// the paths again by rules of its own (%, ^, &); this hands tessalind.exe its own command line's
// arguments as they came, character for character, and hands its exit code back.
//
// Windows calls alone, no C++ library: a std::wstring would bring some 200 KB of the C++ runtime
// along, ten times this program's own code.
#include <windows.h>

#include <stdlib.h>

namespace {

// What tessalind.exe itself exits with when it cannot start its work.
constexpr int CANNOT_START = 2;

// The longest path and the longest command line Windows takes, with the NUL that ends them.
constexpr DWORD LONGEST = 32768;

// Text built up in a fixed buffer; a piece that does not fit marks it as too long.
struct Text {
  wchar_t chars[LONGEST];
  DWORD length = 0;
  bool fits = true;

  void add(const wchar_t* text, DWORD count) {
    if (!fits || count >= LONGEST - length) {
      fits = false;
      return;
    }
    CopyMemory(chars + length, text, count * sizeof(wchar_t));
    length += count;
    chars[length] = L'\0';
  }
  void add(const wchar_t* text) { add(text, lstrlenW(text)); }
};

// Static: at 64 KiB each they are more than a stack frame should hold.
Text self, folder, program, command_line;

void write_error(const wchar_t* text, DWORD length) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0, written = 0;
  if (GetConsoleMode(err, &mode)) {
    WriteConsoleW(err, text, length, &written, nullptr);
    return;
  }
  // A pipe or a file gets UTF-8, as the program's own output is; three bytes at most for
  // each UTF-16 unit.
  static char bytes[3 * LONGEST];
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), bytes,
                                       static_cast<int>(sizeof bytes), nullptr, nullptr);
  if (size > 0) WriteFile(err, bytes, static_cast<DWORD>(size), &written, nullptr);
}

void write_error(const wchar_t* text) { write_error(text, lstrlenW(text)); }

// A window Explorer opened for the Send To entry closes with this program: at a console, the
// line that says why nothing was checked stays until Enter, as tessalind.exe's own lines do.
void keep_the_window_open() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (in == nullptr || in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) return;
  write_error(L"Press Enter to exit...");
  wchar_t typed[256];
  DWORD read = 0;
  ReadConsoleW(in, typed, 256, &read, nullptr);
}

// "tessalind-check: tessalind.exe cannot be started from C:\…: <what Windows says>".
int cannot_start(DWORD error) {
  write_error(L"tessalind-check: tessalind.exe cannot be started from ");
  write_error(folder.chars, folder.length);
  write_error(L": ");
  wchar_t* message = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  // Windows ends its message with a full stop and a line break; the line ends with neither.
  while (length > 0 && (message[length - 1] == L'\r' || message[length - 1] == L'\n' ||
                        message[length - 1] == L' ' || message[length - 1] == L'.'))
    --length;
  if (length > 0) {
    write_error(message, length);
  } else {
    wchar_t number[16];
    write_error(L"error ");
    write_error(_ultow(error, number, 10));
  }
  LocalFree(message);
  write_error(L"\n");
  keep_the_window_open();
  return CANNOT_START;
}

// The command line after the program's name, as CommandLineToArgvW and the C runtime find
// that name: a quoted one ends at the next quote, an unquoted one at the first space or tab.
const wchar_t* arguments_of(const wchar_t* line) {
  if (*line == L'"') {
    ++line;
    while (*line && *line != L'"') ++line;
    if (*line) ++line;
  } else {
    while (*line && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

// Ctrl+C, Ctrl+Break and the console closing reach tessalind.exe too, which stops its work,
// removes its unfinished files and decides how it ends. After Ctrl+C or Ctrl+Break this one
// waits on for that end; when the console closes, Windows ends this one as the handler
// returns, and the program goes on with its own handler.
BOOL WINAPI wait_for_the_program(DWORD) { return TRUE; }

}  // namespace

int wmain(int, wchar_t**) {
  self.length = GetModuleFileNameW(nullptr, self.chars, LONGEST);
  if (self.length == 0 || self.length >= LONGEST) return cannot_start(GetLastError());
  DWORD slash = self.length;
  while (slash > 0 && self.chars[slash - 1] != L'\\' && self.chars[slash - 1] != L'/') --slash;
  folder.add(self.chars, slash > 0 ? slash - 1 : 0);
  // Only the program beside this one: the current folder, perhaps the folder sent, could hold a
  // tessalind.exe of anyone's making, and PATH is not ours to trust either.
  program.add(folder.chars, folder.length);
  program.add(L"\\tessalind.exe");
  if (slash == 0 || !program.fits) return cannot_start(ERROR_BAD_PATHNAME);

  command_line.add(L"\"");
  command_line.add(program.chars, program.length);
  command_line.add(L"\"");
  const wchar_t* arguments = arguments_of(GetCommandLineW());
  if (*arguments) {
    command_line.add(L" ");
    command_line.add(arguments);
  }
  if (!command_line.fits) return cannot_start(ERROR_FILENAME_EXCED_RANGE);

  SetEnvironmentVariableW(L"TESSALIND_CHECK", L"1");
  // A handler, not SetConsoleCtrlHandler(nullptr, TRUE): that flag would pass to the child and
  // leave it deaf to Ctrl+C.
  SetConsoleCtrlHandler(wait_for_the_program, TRUE);

  // The console, standard input, output and error pass to the child as they are; no other
  // handle does.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(program.chars, command_line.chars, nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &child))
    return cannot_start(GetLastError());
  CloseHandle(child.hThread);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = CANNOT_START;
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(child.hProcess);
  return static_cast<int>(status);
}
