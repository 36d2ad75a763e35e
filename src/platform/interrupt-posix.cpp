// Interrupts on POSIX systems: SIGINT, SIGTERM, SIGHUP and SIGPIPE are blocked in every thread
// and taken by one thread of their own, so the cleanup runs as ordinary code under the
// registry's lock.
#include "interrupt.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "console.h"

namespace tessalind {
namespace {

bool ignored(int signal_number) {
  struct sigaction action {};
  return sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

// A hang-up ignored from the start (nohup) stays ignored, by us and by the children, who inherit
// it: the run was meant to outlive its terminal. A blocked signal is taken by sigwait even when
// ignored, so it must not join the set.
sigset_t interrupt_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  if (!ignored(SIGHUP)) sigaddset(&set, SIGHUP);
  // Our own write to a closed pipe raises SIGPIPE on the writing thread alone, where it stays
  // blocked: the write fails instead and the printer stops us. A SIGPIPE sent to the process
  // comes here.
  sigaddset(&set, SIGPIPE);
  return set;
}

// Whether the child has ended; it stays a zombie for its own thread to reap.
bool has_ended(pid_t child) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid == child;
}

void sleep_ms(long ms) {
  timespec delay = {0, ms * 1000000L};
  nanosleep(&delay, nullptr);
}

}  // namespace

void stop_children_on_interrupt() {
  // Every thread started from here on inherits the block; children get their own mask back.
  sigset_t set = interrupt_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    for (;;) {
      int signal_number = 0;
      if (sigwait(&set, &signal_number) == 0) stop_everything_and_exit(128 + signal_number);
    }
  }).detach();
}

void stop_on_lost_console() { stop_everything_and_exit(128 + SIGPIPE); }

void stop_processes(const std::vector<ChildId>& children) {
  // TERM lets ffmpeg close its output; KILL what still runs after half a second.
  for (ChildId child : children) kill(static_cast<pid_t>(child), SIGTERM);
  for (int i = 0; i < 50; ++i) {
    bool all_ended = true;
    for (ChildId child : children) all_ended = all_ended && has_ended(static_cast<pid_t>(child));
    if (all_ended) break;
    sleep_ms(10);
  }
  for (ChildId child : children)
    if (!has_ended(static_cast<pid_t>(child))) kill(static_cast<pid_t>(child), SIGKILL);
  // Reaped here, as no thread of ours will reap them now: gone when we are.
  for (ChildId child : children) {
    int status = 0;
    while (waitpid(static_cast<pid_t>(child), &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace tessalind
