// Child processes on Windows: CreateProcessW with a command line quoted for the child's C
// runtime, both output pipes read through overlapped I/O in the calling thread, every child in
// a job object that dies with us and recorded for the interrupt's cleanup.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "interrupt.h"
#include "paths-win32.h"
#include "paths.h"
#include "subprocess.h"
#include "text-win32.h"
#include "text.h"

namespace tessalind {
namespace {

// Held from making a child's inheritable pipe ends until they are closed again after its
// start: a child started meanwhile by another thread would inherit them and keep our pipes
// open to its own end, so that a reader would wait for the wrong child.
std::mutex& inheritance_lock() {
  static std::mutex lock;
  return lock;
}

HANDLE children_job = nullptr;  // closes, and so kills every child, when we end

// The quoting the C runtime's argument parser undoes: backslashes are literal except before
// a quote, where each pair gives one and a lone one escapes the quote.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    line += c;
    backslashes = 0;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::string own_folder() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  const size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? "." : to_utf8(path.substr(0, separator));
}

// The folders to look in, in order: ours, where Windows users put ffmpeg.exe beside the
// program, then PATH. Not the current folder, which CreateProcessW would try second: a
// dropped folder could hold an ffmpeg.exe of anyone's making.
std::vector<std::string> program_folders() {
  std::vector<std::string> folders = {own_folder()};
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring wide(size, L'\0');
  wide.resize(GetEnvironmentVariableW(L"PATH", wide.data(), size));
  const std::string path = to_utf8(wide);
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    std::string folder = path.substr(start, end - start);
    if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"')
      folder = folder.substr(1, folder.size() - 2);
    if (!folder.empty()) folders.push_back(folder);
    start = end + 1;
  }
  return folders;
}

// The full path of the program that runs for `name`; none when there is none. A name without
// an extension means the ".exe".
std::optional<std::string> locate_program(const std::string& name) {
  std::string file = name;
  if (last_component(name).find('.') == std::string::npos) file += ".exe";
  if (name.find_first_of("\\/:") != std::string::npos)
    return is_regular_file(file) ? std::optional(file) : std::nullopt;
  for (const std::string& folder : program_folders()) {
    const std::string candidate = join_path(folder, file);
    if (is_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// Every child goes into one job that kills what is in it when its last handle closes: ours,
// when we end in any way, so no ffmpeg outlives us.
HANDLE job_for_children() {
  if (children_job) return children_job;
  children_job = CreateJobObjectW(nullptr, nullptr);
  if (!children_job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(children_job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return children_job;
}

/// One of the child's output streams as we read it: the server end of a named pipe.
struct Reader {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  HANDLE event = nullptr;
  OVERLAPPED overlapped{};
  // Raw samples come through standard output at a hundred megabytes a second and more: large
  // reads keep the calls (each a round trip to Wine's server) few. Sized when its pipe is made:
  // a stream not read needs none, standard error far less.
  std::vector<char> buffer;
  std::string bytes;
  bool open = false;
};

void close_handle(HANDLE& handle) {
  if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
}

const SECURITY_ATTRIBUTES* inheritable() {
  static SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, TRUE};
  return &attributes;
}

HANDLE open_null(DWORD access) {
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     const_cast<SECURITY_ATTRIBUTES*>(inheritable()), OPEN_EXISTING, 0, nullptr);
}

// The child's standard input, the null device; false, with *error set, when it cannot be opened.
bool plan_input(HANDLE* child_end, std::string* error) {
  *child_end = open_null(GENERIC_READ);
  if (*child_end != INVALID_HANDLE_VALUE) return true;
  *error = "NUL: " + windows_error_text(GetLastError());
  return false;
}

// The child's end of one output stream: the null device, or a pipe whose other end `reader`
// holds; false, with *error set, when it cannot be made.
bool plan_stream(Capture mode, Reader& reader, HANDLE* child_end, std::string* error) {
  if (mode == Capture::Discard) {
    *child_end = open_null(GENERIC_WRITE);
    if (*child_end != INVALID_HANDLE_VALUE) return true;
    *error = "NUL: " + windows_error_text(GetLastError());
    return false;
  }
  static std::atomic<unsigned> serial = 0;
  const std::wstring name = L"\\\\.\\pipe\\tessalind-" + std::to_wstring(GetCurrentProcessId()) +
                            L"-" + std::to_wstring(++serial);
  reader.pipe = CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, static_cast<DWORD>(reader.buffer.size()), 0, nullptr);
  if (reader.pipe == INVALID_HANDLE_VALUE) {
    *error = "CreateNamedPipe: " + windows_error_text(GetLastError());
    return false;
  }
  reader.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  *child_end =
      CreateFileW(name.c_str(), GENERIC_WRITE, 0, const_cast<SECURITY_ATTRIBUTES*>(inheritable()),
                  OPEN_EXISTING, 0, nullptr);
  if (*child_end == INVALID_HANDLE_VALUE || !reader.event) {
    *error = "pipe: " + windows_error_text(GetLastError());
    return false;
  }
  reader.open = true;
  return true;
}

// What became of a read just asked for.
enum class Read { Done, Pending, Closed };

// Asks for the next piece; a read that finds the piece waiting is done at once, else the event
// fires when it is there or the pipe has closed. ReadFile resets the event itself.
Read start_read(Reader& reader, DWORD* got) {
  reader.overlapped = OVERLAPPED{};
  reader.overlapped.hEvent = reader.event;
  if (ReadFile(reader.pipe, reader.buffer.data(), static_cast<DWORD>(reader.buffer.size()), got,
               &reader.overlapped))
    return Read::Done;
  return GetLastError() == ERROR_IO_PENDING ? Read::Pending : Read::Closed;
}

// Hands a piece on to its watchers or keeps it; false when the reader is closed for good. A
// watcher that wants no more closes the pipe: the child's next write fails, and it ends rather
// than run on for nothing.
bool take_piece(Reader& reader, bool is_out, DWORD got, const ErrWatcher& watch_err,
                const OutWatcher& watch_out) {
  const std::string_view piece(reader.buffer.data(), got);
  bool wanted = true;
  if (is_out && watch_out) wanted = watch_out(piece);
  else reader.bytes.append(piece);
  if (!is_out && watch_err && got > 0) watch_err(piece);
  if (wanted) return true;
  reader.open = false;
  close_handle(reader.pipe);
  return false;
}

// Reads on while pieces are waiting, until a read must wait for its event. Each call is a round
// trip to Wine's server, so a piece that is there already is taken without a wait for the event
// that says so; a few in a row at most, so that the other pipe is read as well.
void read_on(Reader& reader, bool is_out, const ErrWatcher& watch_err,
             const OutWatcher& watch_out) {
  constexpr int AT_MOST_IN_A_ROW = 16;
  for (int i = 0; reader.open; ++i) {
    DWORD got = 0;
    const Read read = start_read(reader, &got);
    if (read == Read::Closed) reader.open = false;
    // The last of a row is left to the event, which a read done at once also sets.
    if (read != Read::Done || i == AT_MOST_IN_A_ROW) return;
    if (!take_piece(reader, is_out, got, watch_err, watch_out)) return;
  }
}

// Cancels a read in flight and waits for it to be done with the reader's buffer.
void stop_reading(Reader& reader) {
  if (!reader.open) return;
  DWORD got = 0;
  if (CancelIoEx(reader.pipe, &reader.overlapped) || GetLastError() != ERROR_NOT_FOUND)
    GetOverlappedResult(reader.pipe, &reader.overlapped, &got, TRUE);
  reader.open = false;
}

// How often a child that may be stopped is looked at, in milliseconds.
constexpr DWORD STOP_POLL_MS = 50;

// Ends the child once its stop flag is up; its handle is still open, so it is still ours.
void stop_if_asked(const std::atomic<bool>* stop, HANDLE process, bool& killed) {
  if (!stop || killed || !stop->load()) return;
  TerminateProcess(process, 1);
  killed = true;
}

// Reads both pipes until the child closes them, so neither can fill up and stall it.
void drain(Reader* readers[2], const ChildRequest& request, HANDLE process) {
  const ErrWatcher& watch_err = request.watch_err;
  const OutWatcher& watch_out = request.watch_out;
  bool killed = false;
  for (int i = 0; i < 2; ++i) {
    if (readers[i]->open) read_on(*readers[i], i == 0, watch_err, watch_out);
  }
  for (;;) {
    HANDLE events[2];
    int waiting[2];
    DWORD count = 0;
    for (int i = 0; i < 2; ++i) {
      if (!readers[i]->open) continue;
      events[count] = readers[i]->event;
      waiting[count++] = i;
    }
    if (count == 0) return;
    const DWORD which =
        WaitForMultipleObjects(count, events, FALSE, request.stop ? STOP_POLL_MS : INFINITE);
    stop_if_asked(request.stop, process, killed);
    // Once it is ended its output is of no use, and whatever it started may hold the pipes.
    if (killed) {
      for (int r = 0; r < 2; ++r) stop_reading(*readers[r]);
      return;
    }
    if (which == WAIT_TIMEOUT) continue;
    if (which >= WAIT_OBJECT_0 + count) return;
    const int i = waiting[which - WAIT_OBJECT_0];
    Reader& reader = *readers[i];
    DWORD got = 0;
    if (!GetOverlappedResult(reader.pipe, &reader.overlapped, &got, FALSE)) {
      reader.open = false;  // ERROR_BROKEN_PIPE: the child closed its end
      continue;
    }
    if (take_piece(reader, i == 0, got, watch_err, watch_out))
      read_on(reader, i == 0, watch_err, watch_out);
  }
}

// Starts the child suspended, puts it in the job, records it for the interrupt's cleanup and
// lets it run, all while no interrupt can act.
bool start(const std::string& program, std::wstring& command_line, STARTUPINFOW& startup,
           PROCESS_INFORMATION& process, std::string* error) {
  HeldInterrupts held;
  if (!CreateProcessW(windows_path(program).c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED, nullptr, nullptr, &startup, &process)) {
    *error = program + ": " + windows_error_text(GetLastError());
    return false;
  }
  if (HANDLE job = job_for_children()) AssignProcessToJobObject(job, process.hProcess);
  watch_child(reinterpret_cast<ChildId>(process.hProcess));
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  return true;
}

}  // namespace

bool run_child(const ChildRequest& request, ChildResult* result, std::string* error) {
  const std::vector<std::string>& argv = request.argv;
  if (argv.empty()) {
    *error = "no program given";
    return false;
  }
  const std::optional<std::string> found = locate_program(argv[0]);
  if (!found) {
    *error = argv[0] + ": program not found";
    return false;
  }
  const std::string& program = *found;
  std::wstring command_line;
  append_quoted(command_line, to_utf16(program));
  for (size_t i = 1; i < argv.size(); ++i) append_quoted(command_line, to_utf16(argv[i]));

  // ffmpeg reads keys from its standard input and takes "q" as an order to stop early with
  // status 0, so the child reads from the null device.
  Reader out, err;
  std::unique_lock<std::mutex> inheriting(inheritance_lock());
  HANDLE input = INVALID_HANDLE_VALUE, child_out = INVALID_HANDLE_VALUE,
         child_err = INVALID_HANDLE_VALUE;
  if (request.out != Capture::Discard) out.buffer.resize(1 << 20);
  if (request.err != Capture::Discard) err.buffer.resize(64 << 10);
  const bool planned = plan_input(&input, error) &&
                       plan_stream(request.out, out, &child_out, error) &&
                       plan_stream(request.err, err, &child_err, error);

  PROCESS_INFORMATION process{};
  bool started = false;
  if (planned) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = child_out;
    startup.hStdError = child_err;
    started = start(program, command_line, startup, process, error);
  }
  // Only the child may hold its ends now, so that its exit closes the pipes.
  close_handle(input);
  close_handle(child_out);
  close_handle(child_err);
  inheriting.unlock();
  if (!started) {
    for (Reader* reader : {&out, &err}) {
      close_handle(reader->pipe);
      if (reader->event) CloseHandle(reader->event);
    }
    return false;
  }

  Reader* readers[2] = {&out, &err};
  drain(readers, request, process.hProcess);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  {
    // Closed while the cleanup cannot be looking at it.
    HeldInterrupts held;
    forget_child(reinterpret_cast<ChildId>(process.hProcess));
    CloseHandle(process.hProcess);
  }
  for (Reader* reader : readers) {
    close_handle(reader->pipe);
    if (reader->event) CloseHandle(reader->event);
  }

  *result = ChildResult();
  result->exit_status = static_cast<int>(code);
  decode_capture(request.out, out.bytes, result->out, result->out_valid);
  decode_capture(request.err, err.bytes, result->err, result->err_valid);
  return true;
}

// Windows ends programs with exit codes, never signals; this names what a test asks of it.
std::string describe_signal(int signal) {
  return std::string("signal ").append(std::to_string(signal));
}

bool find_program(const std::string& name) { return locate_program(name).has_value(); }

int usable_processors() {
  const DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return active > 0 ? static_cast<int>(active) : 1;
}

}  // namespace tessalind
