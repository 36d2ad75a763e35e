// Child processes on POSIX systems: posix_spawnp, pipes read with poll, and a
// signal handler that takes the running child down with us.
#include "subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "text.h"

extern char** environ;

namespace tessalind {
namespace {

// The child being waited for, so that the interrupt handler can stop it.
volatile sig_atomic_t running_child = 0;

// The unfinished output to remove on an interrupt; the handler may only read a plain buffer.
char owned_output[4096];
volatile sig_atomic_t owns_output = 0;

// Whether a progress line stands on the terminal's current line.
volatile sig_atomic_t line_to_clear = 0;

void sleep_ms(long ms) {
  timespec delay = {0, ms * 1000000L};
  nanosleep(&delay, nullptr);
}

// Only async-signal-safe calls in here.
void stop_child_and_exit(int signal_number) {
  pid_t child = running_child;
  if (child > 0) {
    // TERM lets ffmpeg close its output; KILL if it takes longer than half a second.
    kill(child, SIGTERM);
    int status;
    bool ended = false;
    for (int i = 0; i < 50 && !ended; ++i) {
      if (waitpid(child, &status, WNOHANG) == child) ended = true;
      else sleep_ms(10);
    }
    if (!ended) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
  }
  // Half a file is no data, and a later run would take it for a result.
  if (owns_output) unlink(owned_output);
  // Back to the start of the progress line, erased, so the shell's prompt lands there.
  if (line_to_clear) {
    static const char clear[] = "\r\033[K";
    ssize_t ignored = write(STDOUT_FILENO, clear, sizeof clear - 1);
    (void)ignored;
  }
  _exit(128 + signal_number);
}

struct Pipe {
  int read_end = -1;
  int write_end = -1;
};

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool wants_pipe(Capture mode) { return mode != Capture::Discard; }

// posix_spawn's helpers return their error number rather than setting errno.
std::string call_failed(const char* call, int error) {
  return std::string(call) + ": " + std::strerror(error);
}

// Sets up one of the child's output streams: a pipe to read, or the null device.
// Gives the failing call's error text, or an empty text.
std::string plan_stream(posix_spawn_file_actions_t* actions, Capture mode, int target,
                        Pipe& pipe_fds) {
  if (!wants_pipe(mode)) {
    int error = posix_spawn_file_actions_addopen(actions, target, "/dev/null", O_WRONLY, 0);
    return error ? call_failed("posix_spawn_file_actions_addopen", error) : "";
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return call_failed("pipe2", errno);
  pipe_fds.read_end = fds[0];
  pipe_fds.write_end = fds[1];
  int error = posix_spawn_file_actions_adddup2(actions, pipe_fds.write_end, target);
  return error ? call_failed("posix_spawn_file_actions_adddup2", error) : "";
}

// ffmpeg reads keys from its standard input and takes "q" as an order to stop early with
// status 0: a key pressed in our console, or a pipe feeding us, would cut a conversion short
// and still look like success. The child gets the null device.
std::string plan_input(posix_spawn_file_actions_t* actions) {
  int error = posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  return error ? call_failed("posix_spawn_file_actions_addopen", error) : "";
}

// Reads both pipes until the child closes them, so neither can fill up and stall it.
void drain(Pipe& out, Pipe& err, std::string& out_bytes, std::string& err_bytes,
           const ErrWatcher& watch_err) {
  pollfd fds[2] = {{out.read_end, POLLIN, 0}, {err.read_end, POLLIN, 0}};
  std::string* sinks[2] = {&out_bytes, &err_bytes};
  char buffer[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
        if (i == 1 && watch_err) watch_err(std::string_view(buffer, static_cast<size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  out.read_end = err.read_end = -1;
}

int exit_status_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

sigset_t interrupt_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// The child starts with default signal handling and nothing blocked, whatever we have.
std::string plan_signals(posix_spawnattr_t* attributes) {
  sigset_t none, defaults = interrupt_signals();
  sigemptyset(&none);
  if (int error = posix_spawnattr_setsigmask(attributes, &none))
    return call_failed("posix_spawnattr_setsigmask", error);
  if (int error = posix_spawnattr_setsigdefault(attributes, &defaults))
    return call_failed("posix_spawnattr_setsigdefault", error);
  if (int error =
          posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF))
    return call_failed("posix_spawnattr_setflags", error);
  return "";
}

ChildResult failure(const std::string& message) {
  ChildResult result;
  result.error = message;
  return result;
}

// Spawns argv with the streams and signals planned; the child's pid, or 0 and the error text.
pid_t spawn(const std::vector<std::string>& argv, Capture out_mode, Capture err_mode, Pipe& out,
            Pipe& err, std::string& error) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (int e = posix_spawn_file_actions_init(&actions)) {
    error = call_failed("posix_spawn_file_actions_init", e);
    return 0;
  }
  if (int e = posix_spawnattr_init(&attributes)) {
    posix_spawn_file_actions_destroy(&actions);
    error = call_failed("posix_spawnattr_init", e);
    return 0;
  }
  error = plan_input(&actions);
  if (error.empty()) error = plan_stream(&actions, out_mode, STDOUT_FILENO, out);
  if (error.empty()) error = plan_stream(&actions, err_mode, STDERR_FILENO, err);
  if (error.empty()) error = plan_signals(&attributes);

  pid_t pid = 0;
  if (error.empty()) {
    // Block interrupts from spawn until the pid is recorded, so no child slips past the handler.
    sigset_t blocked = interrupt_signals(), previous;
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    if (int e = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ)) {
      error = argv[0] + ": " + std::strerror(e);
      pid = 0;
    } else {
      running_child = pid;
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close_fd(out.write_end);
  close_fd(err.write_end);
  if (pid == 0) {
    close_fd(out.read_end);
    close_fd(err.read_end);
  }
  return pid;
}

}  // namespace

ChildResult run_child(const std::vector<std::string>& argv, Capture out_mode, Capture err_mode,
                      const ErrWatcher& watch_err) {
  if (argv.empty()) return failure("no program given");
  // What we printed must be out before we wait: the interrupt handler ends the process with
  // _exit, which does not flush stdio, and the lines so far would be lost with it.
  std::cout.flush();
  Pipe out, err;
  std::string error;
  pid_t pid = spawn(argv, out_mode, err_mode, out, err, error);
  if (pid == 0) return failure(error);

  std::string out_bytes, err_bytes;
  drain(out, err, out_bytes, err_bytes, watch_err);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  running_child = 0;

  ChildResult result;
  result.started = true;
  result.exit_status = exit_status_of(status);
  decode_capture(out_mode, out_bytes, result.out, result.out_valid);
  decode_capture(err_mode, err_bytes, result.err, result.err_valid);
  return result;
}

bool find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return true;
    start = end + 1;
  }
  return false;
}

static_assert(sizeof(sigset_t) <= sizeof(HeldInterrupts::saved_mask));

HeldInterrupts::HeldInterrupts() {
  sigset_t blocked = interrupt_signals();
  sigprocmask(SIG_BLOCK, &blocked, reinterpret_cast<sigset_t*>(saved_mask));
}

HeldInterrupts::~HeldInterrupts() {
  sigprocmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(saved_mask), nullptr);
}

void remove_on_interrupt(const std::string& path) {
  HeldInterrupts held;
  owns_output = 0;
  // A path too long for the buffer is too long for the system to have created.
  if (path.size() >= sizeof owned_output) return;
  std::memcpy(owned_output, path.c_str(), path.size() + 1);
  owns_output = 1;
}

void forget_on_interrupt() { owns_output = 0; }

void clear_line_on_interrupt(bool clear) { line_to_clear = clear ? 1 : 0; }

void stop_children_on_interrupt() {
  struct sigaction action {};
  action.sa_handler = stop_child_and_exit;
  sigemptyset(&action.sa_mask);
  // While one signal is being handled, the other waits.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace tessalind
