// The test helpers that start programs: fork and exec, pipes read with poll.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads both pipes until every writer has closed them. A group that runs past the limit is
// killed, and what it wrote is read on for a little longer: a process that left the group
// (a service Wine started) may hold a pipe open for a while. Whether the group was killed.
bool read_both(pid_t group, int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[65536];
  bool killed = false;
  auto deadline = Clock::now() + std::chrono::seconds(RUN_LIMIT_SECONDS);
  while (open_count > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      if (killed) break;
      kill(-group, SIGKILL);
      kill(group, SIGKILL);  // the leader too, should its group never have been made
      killed = true;
      deadline = Clock::now() + std::chrono::seconds(10);
      continue;
    }
    if (poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000))) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, n);
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (pollfd& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  return killed;
}

}  // namespace

CommandRun run_command(const std::vector<std::string>& argv_in, const CommandOptions& options) {
  std::vector<std::string> argv = options.prefix;
  argv.insert(argv.end(), argv_in.begin(), argv_in.end());
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe(out_pipe) || pipe(err_pipe) || pipe(in_pipe)) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A group of its own, so that a hung run is killed with every process it started.
    setpgid(0, 0);
    if (options.input.empty()) {
      int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, 0);
    } else {
      dup2(in_pipe[0], 0);
    }
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]})
      close(fd);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);
  if (!options.input.empty()) {
    // Small inputs only: a pipe holds 64 KiB.
    ssize_t written = write(in_pipe[1], options.input.data(), options.input.size());
    (void)written;
  }
  close(in_pipe[1]);
  // Set on both sides of the fork, so that the group is there before either goes on.
  setpgid(pid, pid);
  CommandRun run;
  run.hung = read_both(pid, out_pipe[0], err_pipe[0], run.out, run.err);
  if (run.hung) kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

const char* windows_build_under_test() { return std::getenv("TESSALIND_WINDOWS_EXE"); }

// With the Windows build named, it runs under Wine in place of ours, so every whole-program
// test checks it the same way.
CommandRun run_tessalind(const std::vector<std::string>& arguments, const CommandOptions& options) {
  std::vector<std::string> argv = {TESSALIND_BINARY};
  if (const char* exe = windows_build_under_test()) {
    const char* wine = std::getenv("TESSALIND_WINE");
    argv = {wine ? wine : "wine", exe};
  }
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  CommandRun run = run_command(argv, options);
  std::string what = "tessalind";
  for (const std::string& argument : arguments) what += " " + argument;
  show_on_failure(what, whole_output(run));
  return run;
}

void make_audio(const fs::path& path, int sample_rate, const std::string& sample_format,
                int channels, double seconds, const std::vector<std::string>& extra_output_args) {
  // Different frequencies per channel, so a channel mix-up changes the samples.
  std::ostringstream graph;
  graph << "sine=frequency=440:sample_rate=" << sample_rate << ":duration=" << seconds;
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", graph.str()};
  std::ostringstream filter;
  if (channels > 1) {
    for (int c = 1; c < channels; ++c) {
      std::ostringstream more;
      more << "sine=frequency=" << 440 + 110 * c << ":sample_rate=" << sample_rate
           << ":duration=" << seconds;
      argv.insert(argv.end(), {"-f", "lavfi", "-i", more.str()});
    }
    for (int c = 0; c < channels; ++c) filter << "[" << c << ":a]";
    filter << "amerge=inputs=" << channels << "[a]";
    argv.insert(argv.end(), {"-filter_complex", filter.str(), "-map", "[a]"});
  }
  argv.insert(argv.end(), {"-c:a", sample_format});
  argv.insert(argv.end(), extra_output_args.begin(), extra_output_args.end());
  argv.insert(argv.end(), {"-y", path.string()});
  CommandRun run = run_command(argv);
  if (run.exit_status != 0)
    throw std::runtime_error("ffmpeg could not make " + path.string() + ": " + run.err);
}

std::string audio_md5(const fs::path& path) {
  CommandRun run = run_command({"ffmpeg", "-v", "error", "-i", "file:" + path.string(), "-map",
                                "0:a", "-c:a", "pcm_s32le", "-f", "md5", "-"});
  if (run.exit_status != 0) return "decode failed: " + run.err;
  return run.out;
}

nlohmann::json probe_report(const fs::path& path) {
  CommandRun run = run_command({"ffprobe", "-v", "quiet", "-print_format", "json", "-show_format",
                                "-show_streams", "file:" + path.string()});
  if (run.exit_status != 0) return nlohmann::json::object();
  return nlohmann::json::parse(run.out);
}

std::string first_picture_by_ffmpeg(const fs::path& path) {
  return run_command({"timeout", "120", "ffmpeg", "-v", "error", "-i", "file:" + path.string(),
                      "-map", "0:v:0", "-c", "copy", "-f", "data", "-"})
      .out;
}

nlohmann::json audio_stream(const fs::path& path) {
  nlohmann::json report = probe_report(path);
  for (const auto& stream : report.value("streams", nlohmann::json::array()))
    if (stream.value("codec_type", "") == "audio") return stream;
  return nlohmann::json::object();
}

void write_script(const fs::path& folder, const std::string& name, const std::string& body) {
  fs::create_directories(folder);
  write_bytes(folder / name, "#!/bin/sh\n" + body);
  fs::permissions(folder / name, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
}

std::string path_with(const fs::path& first) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  return first.empty() ? rest : first.string() + ":" + rest;
}

PathGuard::PathGuard(const std::string& value) {
  if (const char* old = std::getenv("PATH")) saved = old;
  setenv("PATH", value.c_str(), 1);
}

PathGuard::~PathGuard() {
  if (saved) setenv("PATH", saved->c_str(), 1);
  else unsetenv("PATH");
}

std::vector<std::string> tools_working_in(const fs::path& folder,
                                          const std::vector<std::string>& programs) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string cmdline = read_bytes(entry.path() / "cmdline");
    const std::string program = cmdline.substr(0, cmdline.find('\0'));
    const std::string name = program.substr(program.find_last_of("/\\") + 1);
    const bool tool = std::any_of(programs.begin(), programs.end(), [&](const std::string& p) {
      return name == p || name == p + ".exe";
    });
    if (tool && cmdline.find(folder.filename().string()) != std::string::npos)
      found.push_back(entry.path().filename().string());
  }
  return found;
}

// The mark is a Windows lock when the Windows build is under test: the helper must be the
// Windows one, which the build beside it made (TESSALIND_WINDOWS_HOLD_LOCK).
HeldMark::HeldMark(const fs::path& path) {
  std::vector<std::string> argv = {TESSALIND_HOLD_LOCK, path.string()};
  if (windows_build_under_test()) {
    const char* wine = std::getenv("TESSALIND_WINE");
    const char* helper = std::getenv("TESSALIND_WINDOWS_HOLD_LOCK");
    if (!helper) throw std::runtime_error("TESSALIND_WINDOWS_HOLD_LOCK is not set");
    argv = {wine ? wine : "wine", helper, path.string()};
  }
  // Close-on-exec, so that no program the test starts later holds the helper's pipes open.
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) close(fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  input = in_pipe[1];
  output = out_pipe[0];
  // Its line is the event waited for: it holds the mark once it has said so, or never will
  // when its output ends first.
  char c = 0;
  ssize_t n = 0;
  while ((n = read(output, &c, 1)) == 1 || (n < 0 && errno == EINTR)) {
    if (n != 1) continue;
    if (c == '\n') break;
    said += c;
  }
  holding = n == 1 && said.rfind("holding ", 0) == 0;
}

int HeldMark::release() {
  if (pid < 0) return -1;
  close(input);
  close(output);
  int status = 0;
  waitpid(pid, &status, 0);
  pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

HeldMark::~HeldMark() { release(); }
