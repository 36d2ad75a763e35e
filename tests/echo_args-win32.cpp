// A child for the Windows runner's tests: writes back the arguments its C runtime parsed,
// each as UTF-8 ended by a NUL byte, then how many bytes standard input held; optional
// bulk output to both streams, a pause before the end and an exit code come from environment
// variables; so do ECHO_ENV, the name of a variable whose value it then reports on standard
// error, and ECHO_CTRL_C, the code to exit with on the Ctrl+C it then presses on its console.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

int ctrl_c_exit = 0;

BOOL WINAPI exit_on_event(DWORD) {
  std::fflush(stdout);
  ExitProcess(ctrl_c_exit);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Bytes as written: "\n" stays one byte on both streams.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::string reply;
  for (int i = 1; i < argc; ++i) reply += utf8(argv[i]) + '\0';
  size_t input = 0;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got)
    input += got;
  reply += "stdin:" + std::to_string(input);
  // Both streams at once, far past what a pipe holds, to show neither is left to fill up.
  if (const char* bulk = std::getenv("ECHO_BULK")) {
    const std::string line(1023, 'x');
    for (int i = 0, n = std::atoi(bulk); i < n; ++i) {
      std::fwrite((line + "\n").data(), 1, 1024, stderr);
      std::fwrite((line + "\n").data(), 1, 1024, stdout);
    }
  }
  std::fwrite(reply.data(), 1, reply.size(), stdout);
  std::fflush(stdout);
  if (const wchar_t* name = _wgetenv(L"ECHO_ENV")) {
    const wchar_t* value = _wgetenv(name);
    const std::string line = utf8(name) + (value ? "=" + utf8(value) : " is not set");
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  // As a user's Ctrl+C, the event goes to every process on the console.
  if (const char* code = std::getenv("ECHO_CTRL_C")) {
    ctrl_c_exit = std::atoi(code);
    SetConsoleCtrlHandler(exit_on_event, TRUE);
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  }
  if (const char* pause = std::getenv("ECHO_SLEEP_MS")) Sleep(std::atoi(pause));
  const char* code = std::getenv("ECHO_EXIT");
  return code ? std::atoi(code) : 0;
}
