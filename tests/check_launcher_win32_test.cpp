// tessalind-check.exe against the echo child copied beside it as tessalind.exe: the child's C
// runtime parses from the launcher's command line exactly what it parses when started
// directly, it sees TESSALIND_CHECK=1 and the launcher's standard handles, Ctrl+C is the
// child's to answer, its exit code comes back, and a tessalind.exe anywhere but beside the
// launcher is never started.
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Both are built by CMake: the launcher at the top of the build folder, the echo child beside
// this test program.
fs::path beside_this_test(const fs::path& relative) {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return fs::path(self).parent_path() / relative;
}

std::string utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

// A new folder with a space and Japanese in its name, so that the launcher's own path must be
// quoted on its command line.
struct Folder {
  Folder() {
    static int made = 0;
    path =
        fs::temp_directory_path() / (L"tessalind-check " + std::to_wstring(GetCurrentProcessId()) +
                                     L"-" + std::to_wstring(++made) + L" \u8D77\u52D5");
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

struct Outcome {
  DWORD status = 0;
  std::string out, err;
};

std::string read_all(HANDLE pipe) {
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got) bytes.append(buffer, got);
  return bytes;
}

// Starts the program with exactly this command line, standard input holding `input` and both
// outputs read whole.
Outcome run_exactly(const fs::path& program, std::wstring command_line,
                    const std::string& input = "", const fs::path& cwd = {}, DWORD flags = 0) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
  EXPECT_TRUE(CreatePipe(&in_read, &in_write, &inherited, 0));
  EXPECT_TRUE(CreatePipe(&out_read, &out_write, &inherited, 0));
  EXPECT_TRUE(CreatePipe(&err_read, &err_write, &inherited, 0));
  for (HANDLE ours : {in_write, out_read, err_read})
    SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION child{};
  const BOOL started =
      CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                     cwd.empty() ? nullptr : cwd.c_str(), &startup, &child);
  const DWORD error = GetLastError();
  for (HANDLE theirs : {in_read, out_write, err_write}) CloseHandle(theirs);
  Outcome result;
  if (!started) {
    ADD_FAILURE() << program << " did not start: error " << error;
    for (HANDLE ours : {in_write, out_read, err_read}) CloseHandle(ours);
    return result;
  }
  std::thread err_reader([&] { result.err = read_all(err_read); });
  DWORD written = 0;
  if (!input.empty())
    WriteFile(in_write, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  CloseHandle(in_write);
  result.out = read_all(out_read);
  err_reader.join();
  WaitForSingleObject(child.hProcess, INFINITE);
  GetExitCodeProcess(child.hProcess, &result.status);
  for (HANDLE handle : {child.hProcess, child.hThread, out_read, err_read}) CloseHandle(handle);
  return result;
}

// The echo child's report: each argument its C runtime parsed, then "stdin:<bytes read>".
std::vector<std::string> echoed(const std::string& out) {
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t end; (end = out.find('\0', start)) != std::string::npos; start = end + 1)
    words.push_back(out.substr(start, end - start));
  words.push_back(out.substr(start));
  return words;
}

struct EnvGuard {
  EnvGuard(const wchar_t* name, const wchar_t* value) : name(name) {
    std::wstring old(32768, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, old.data(), static_cast<DWORD>(old.size()));
    if (length > 0) saved = old.substr(0, length);
    had = length > 0;
    SetEnvironmentVariableW(name, value);
  }
  ~EnvGuard() { SetEnvironmentVariableW(name, had ? saved.c_str() : nullptr); }
  const wchar_t* name;
  std::wstring saved;
  bool had = false;
};

struct CheckLauncher : testing::Test {
  void SetUp() override {
    fs::copy_file(beside_this_test(TESSALIND_CHECK_LAUNCHER), launcher);
    fs::copy_file(beside_this_test(L"echo_args.exe"), folder.path / L"tessalind.exe");
  }
  Folder folder;
  const fs::path launcher = folder.path / L"tessalind-check.exe";
  const fs::path echo = folder.path / L"tessalind.exe";
  EnvGuard no_check{L"TESSALIND_CHECK", nullptr};
  EnvGuard report_check{L"ECHO_ENV", L"TESSALIND_CHECK"};
};

// Quoting as Explorer writes it and quoting no one would: the launcher hands on the text after
// its own name untouched, so whatever the child's C runtime makes of it is what it makes of the
// same text given to it directly.
TEST_F(CheckLauncher, TheChildParsesTheArgumentsAsIfStartedDirectly) {
  const std::wstring tail =
      L"\"C:\\\u97F3\u697D \u30C6\u30B9\u30C8\\\u9001\u308B \u30D5\u30A1\u30A4\u30EB.wav\" "
      L"\"C:\\folder with space\\\\\" C:\\plain\\  \"\"  \"say \\\"hi\\\"\" a\\\\\\\"b "
      L"100% ^&|<> \"tab\there\" odd\"ly quo\"ted \"unclosed at the end";
  const std::vector<std::string> expected = {
      "C:\\\u97F3\u697D \u30C6\u30B9\u30C8\\\u9001\u308B \u30D5\u30A1\u30A4\u30EB.wav",
      "C:\\folder with space\\",
      "C:\\plain\\",
      "",
      "say \"hi\"",
      "a\\\"b",
      "100%",
      "^&|<>",
      "tab\there",
      "oddly quoted",
      "unclosed at the end",
      "stdin:5",
  };
  const Outcome direct = run_exactly(echo, L"\"" + echo.wstring() + L"\" " + tail, "input");
  EXPECT_EQ(echoed(direct.out), expected);
  EXPECT_EQ(direct.err, "TESSALIND_CHECK is not set");

  // The launcher's own name quoted, with a space and Japanese in it, and followed by a tab.
  const Outcome quoted =
      run_exactly(launcher, L"\"" + launcher.wstring() + L"\"\t " + tail, "input");
  EXPECT_EQ(quoted.status, 0u) << quoted.err;
  EXPECT_EQ(echoed(quoted.out), expected);
  EXPECT_EQ(quoted.err, "TESSALIND_CHECK=1");

  // Its name bare, as a console gives it, and ended by a tab.
  const Outcome bare = run_exactly(launcher, L"tessalind-check\t" + tail, "input");
  EXPECT_EQ(echoed(bare.out), expected);

  // Nothing after its name: the child has no arguments either.
  const Outcome none = run_exactly(launcher, L"\"" + launcher.wstring() + L"\"");
  EXPECT_EQ(echoed(none.out), std::vector<std::string>{"stdin:0"});
}

// The launcher's TESSALIND_CHECK=1 wins over one the user set otherwise, and the child's exit
// code, whatever it is, is the launcher's.
TEST_F(CheckLauncher, TheChildIsInCheckModeAndItsExitCodeComesBack) {
  EnvGuard check{L"TESSALIND_CHECK", L"0"};
  for (const wchar_t* code : {L"1", L"130", L"-1073741510"}) {
    EnvGuard exit_code{L"ECHO_EXIT", code};
    const Outcome result = run_exactly(launcher, L"\"" + launcher.wstring() + L"\" x");
    EXPECT_EQ(result.status, static_cast<DWORD>(std::stol(code))) << code;
    EXPECT_EQ(result.err, "TESSALIND_CHECK=1");
    EXPECT_EQ(echoed(result.out), (std::vector<std::string>{"x", "stdin:0"}));
  }
}

// Ctrl+C at the console reaches every process on it: tessalind.exe stops its work and ends as
// it decides, and the launcher, which lets it, waits for that end and hands its code on. The
// launcher gets a console of its own, without a window, so that the event stays there.
TEST_F(CheckLauncher, CtrlCIsTheProgramsToHandle) {
  EnvGuard ctrl_c{L"ECHO_CTRL_C", L"130"};
  // What the child would end with, later, had the event not reached it.
  EnvGuard pause{L"ECHO_SLEEP_MS", L"20000"};
  EnvGuard exit_code{L"ECHO_EXIT", L"7"};
  const Outcome direct =
      run_exactly(echo, L"\"" + echo.wstring() + L"\" x", "", {}, CREATE_NO_WINDOW);
  ASSERT_EQ(direct.status, 130u) << "this system delivers no Ctrl+C to the echo child itself";
  const Outcome launched =
      run_exactly(launcher, L"\"" + launcher.wstring() + L"\" x", "", {}, CREATE_NO_WINDOW);
  EXPECT_EQ(launched.status, 130u);
  EXPECT_EQ(echoed(launched.out), (std::vector<std::string>{"x", "stdin:0"}));
}

// With no tessalind.exe beside it, one in the current folder or on PATH, as a dropped folder
// could hold, is not started: the launcher says why on standard error and exits with 2.
TEST_F(CheckLauncher, OnlyTheProgramBesideItIsStarted) {
  Folder other;
  const fs::path planted = other.path / L"planted";
  fs::create_directories(planted);
  fs::rename(echo, planted / L"tessalind.exe");
  std::wstring path(32768, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
  EnvGuard on_path{L"PATH", (planted.wstring() + L";" + path).c_str()};

  const Outcome missing = run_exactly(launcher, L"\"" + launcher.wstring() + L"\" x", "", planted);
  EXPECT_EQ(missing.status, 2u);
  EXPECT_EQ(missing.out, "");
  // The folder as Windows spells it, with a space and Japanese in it.
  std::wstring folder_name(32768, L'\0');
  folder_name.resize(GetFullPathNameW(folder.path.c_str(), static_cast<DWORD>(folder_name.size()),
                                      folder_name.data(), nullptr));
  const std::string start =
      "tessalind-check: tessalind.exe cannot be started from " + utf8(folder_name) + ": ";
  EXPECT_EQ(missing.err.substr(0, start.size()), start) << missing.err;
  ASSERT_GT(missing.err.size(), start.size() + 1) << "no reason given: " << missing.err;
  EXPECT_EQ(missing.err.back(), '\n');
  EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;
}

}  // namespace
