// Child processes on POSIX systems: posix_spawnp and pipes read with poll, each child
// recorded for the interrupt's cleanup from its start to its reaping.
#include "subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "interrupt.h"
#include "text.h"

extern char** environ;

namespace tessalind {
namespace {

struct Pipe {
  int read_end = -1;
  int write_end = -1;
};

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool wants_pipe(Capture mode) { return mode != Capture::Discard; }

// posix_spawn's helpers return their error number rather than setting errno: true for none,
// else false with *error saying which call failed and why.
bool call_done(const char* call, int result, std::string* error) {
  if (result == 0) return true;
  *error = std::string(call) + ": " + std::strerror(result);
  return false;
}

// Sets up one of the child's output streams: a pipe to read, or the null device; false, with
// *error set, when it cannot.
bool plan_stream(posix_spawn_file_actions_t* actions, Capture mode, int target, Pipe& pipe_fds,
                 std::string* error) {
  if (!wants_pipe(mode))
    return call_done("posix_spawn_file_actions_addopen",
                     posix_spawn_file_actions_addopen(actions, target, "/dev/null", O_WRONLY, 0),
                     error);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return call_done("pipe2", errno, error);
  pipe_fds.read_end = fds[0];
  pipe_fds.write_end = fds[1];
  return call_done("posix_spawn_file_actions_adddup2",
                   posix_spawn_file_actions_adddup2(actions, pipe_fds.write_end, target), error);
}

// ffmpeg reads keys from its standard input and takes "q" as an order to stop early with
// status 0: a key pressed in our console, or a pipe feeding us, would cut a conversion short
// and still look like success. The child gets the null device.
bool plan_input(posix_spawn_file_actions_t* actions, std::string* error) {
  return call_done(
      "posix_spawn_file_actions_addopen",
      posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0), error);
}

// How often a child that may be stopped is looked at, in milliseconds.
constexpr int STOP_POLL_MS = 50;

// Kills the child once its stop flag is up; the pid is not reaped yet, so it is still ours.
void stop_if_asked(const std::atomic<bool>* stop, pid_t pid, bool& killed) {
  if (!stop || killed || !stop->load()) return;
  kill(pid, SIGKILL);
  killed = true;
}

// Reads both pipes until the child closes them, so neither can fill up and stall it.
void drain(Pipe& out, Pipe& err, std::string& out_bytes, std::string& err_bytes,
           const ChildRequest& request, pid_t pid) {
  const ErrWatcher& watch_err = request.watch_err;
  const OutWatcher& watch_out = request.watch_out;
  bool killed = false;
  pollfd fds[2] = {{out.read_end, POLLIN, 0}, {err.read_end, POLLIN, 0}};
  std::string* sinks[2] = {&out_bytes, &err_bytes};
  // Raw samples come through standard output at a hundred megabytes a second and more: large
  // reads keep the system calls few. A pipe gives at most what it holds, 64 KiB unless it was
  // made larger; every worker running a piece has a buffer of its own.
  static thread_local std::vector<char> storage(256 << 10);
  char* buffer = storage.data();
  bool out_wanted = true;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const int ready = poll(fds, 2, request.stop ? STOP_POLL_MS : -1);
    stop_if_asked(request.stop, pid, killed);
    // Once it is killed its output is of no use, and whatever it started may hold the pipes.
    if (killed) break;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, storage.size());
      if (n > 0) {
        const std::string_view piece(buffer, static_cast<size_t>(n));
        if (i == 0 && watch_out) out_wanted = watch_out(piece);
        else sinks[i]->append(piece);
        if (i == 1 && watch_err) watch_err(piece);
        // A watcher that wants no more closes the pipe: the child's next write fails, and it
        // ends rather than run on for nothing.
        if (!out_wanted) {
          close(fds[0].fd);
          fds[0].fd = -1;
          out_wanted = true;
        }
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  for (pollfd& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  out.read_end = err.read_end = -1;
}

int exit_status_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The child starts with default signal handling and nothing blocked, whatever we have.
bool plan_signals(posix_spawnattr_t* attributes, std::string* error) {
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  return call_done("posix_spawnattr_setsigmask", posix_spawnattr_setsigmask(attributes, &none),
                   error) &&
         call_done("posix_spawnattr_setsigdefault",
                   posix_spawnattr_setsigdefault(attributes, &defaults), error) &&
         call_done(
             "posix_spawnattr_setflags",
             posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
             error);
}

// Spawns argv with the streams and signals planned; the child's pid, or 0 with *error set.
pid_t spawn(const std::vector<std::string>& argv, Capture out_mode, Capture err_mode, Pipe& out,
            Pipe& err, std::string* error) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (!call_done("posix_spawn_file_actions_init", posix_spawn_file_actions_init(&actions), error))
    return 0;
  if (!call_done("posix_spawnattr_init", posix_spawnattr_init(&attributes), error)) {
    posix_spawn_file_actions_destroy(&actions);
    return 0;
  }
  const bool planned = plan_input(&actions, error) &&
                       plan_stream(&actions, out_mode, STDOUT_FILENO, out, error) &&
                       plan_stream(&actions, err_mode, STDERR_FILENO, err, error) &&
                       plan_signals(&attributes, error);

  pid_t pid = 0;
  if (planned) {
    // Started and recorded in one step, so no child slips past the interrupt's cleanup.
    HeldInterrupts held;
    if (int e = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ)) {
      *error = argv[0] + ": " + std::strerror(e);
      pid = 0;
    } else {
      watch_child(pid);
    }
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

// Waits for the child's end, then reaps it while the cleanup cannot be looking at it: a
// reaped pid may be reused at once, and the cleanup must never signal a stranger.
int wait_and_reap(pid_t pid) {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  HeldInterrupts held;
  forget_child(pid);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

bool run_child(const ChildRequest& request, ChildResult* result, std::string* error) {
  if (request.argv.empty()) {
    *error = "no program given";
    return false;
  }
  Pipe out, err;
  pid_t pid = spawn(request.argv, request.out, request.err, out, err, error);
  if (pid == 0) return false;

  std::string out_bytes, err_bytes;
  drain(out, err, out_bytes, err_bytes, request, pid);
  const int status = wait_and_reap(pid);

  *result = ChildResult();
  result->exit_status = exit_status_of(status);
  if (WIFSIGNALED(status)) result->signal = WTERMSIG(status);
  decode_capture(request.out, out_bytes, result->out, result->out_valid);
  decode_capture(request.err, err_bytes, result->err, result->err_valid);
  return true;
}

std::string describe_signal(int signal) {
  std::string text = std::string("signal ").append(std::to_string(signal));
  // The thread-safe description: strsignal may share one buffer between threads.
  if (const char* name = sigdescr_np(signal)) text.append(" (").append(name).append(")");
  return text;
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

int usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace tessalind
