// The program on a terminal: a progress line while a long file converts, drawn in place and
// gone afterwards; on a pipe the transcript stays exactly as it is.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "test_support.h"
#include "transcript.h"

namespace {

using Clock = std::chrono::steady_clock;

// What a terminal shows after the bytes: carriage return and line feed are the only controls
// our program writes.
struct Screen {
  Lines lines{""};
  size_t column = 0;
  size_t widest = 0;  // the longest line ever drawn, in columns

  void feed(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      char c = bytes[i];
      if (c == '\r') {
        column = 0;
      } else if (c == '\n') {
        lines.emplace_back();
        column = 0;
      } else {
        std::string& line = lines.back();
        size_t at = byte_at(line, column);
        // Continuation bytes of a character join the one before; a new character takes a
        // column, replacing what stood there.
        if ((c & 0xC0) == 0x80) {
          line.insert(line.begin() + static_cast<long>(at), c);
          continue;
        }
        size_t end = byte_at(line, column + 1);
        line.replace(at, end - at, 1, c);
        ++column;
        widest = std::max(widest, column);
      }
    }
  }

  // The lines as they look: blanks at the end of a line look as no text at all.
  Lines shown() const {
    Lines text;
    for (const std::string& line : lines)
      text.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    return text;
  }

  // The byte where column `column` of the line starts (its end when the line is shorter).
  static size_t byte_at(const std::string& line, size_t column) {
    size_t seen = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      if ((line[i] & 0xC0) == 0x80) continue;
      if (seen++ == column) return i;
    }
    return line.size();
  }
};

struct TerminalRun {
  std::string bytes;  // everything the program wrote to the terminal
  int status = -1;
};

// Runs the program with the slave side of a pseudo-terminal `columns` wide as its standard
// output and error, standard input from /dev/null; `interrupt` sends SIGINT once a progress
// line has been drawn.
TerminalRun run_on_terminal(const std::vector<std::string>& arguments, unsigned short columns,
                            bool interrupt = false) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 40;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master);
    close(slave);
    // Two workers: the file is coded in two pieces at once, whose progress shows as one line;
    // on every core of a large machine it is done before a line is worth drawing.
    setenv("TESSALIND_JOBS", "2", 1);
    std::vector<char*> argv = {const_cast<char*>(TESSALIND_BINARY)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(slave);
  TerminalRun run;
  bool sent = false;
  char buffer[4096];
  // A run past the limit has hung: it is killed, and fails with what it drew.
  const auto deadline = Clock::now() + std::chrono::seconds(RUN_LIMIT_SECONDS);
  for (;;) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      run.bytes += "\n[killed as hung after " + std::to_string(RUN_LIMIT_SECONDS) + " s]\n";
      break;
    }
    pollfd fd = {master, POLLIN, 0};
    if (poll(&fd, 1, 100) < 0 && errno != EINTR) break;
    if (fd.revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;  // EIO once the program and its children have closed the terminal
      run.bytes.append(buffer, static_cast<size_t>(n));
    }
    if (interrupt && !sent && run.bytes.find("\r  [") != std::string::npos) {
      kill(pid, SIGINT);
      sent = true;
    }
  }
  close(master);
  waitpid(pid, &run.status, 0);
  std::string what = "tessalind on a terminal " + std::to_string(columns) + " columns wide";
  for (const std::string& argument : arguments) what += " " + argument;
  show_on_failure(what, "status " + std::to_string(run.status) + "\n" + run.bytes + "\n");
  return run;
}

// A file that takes ffmpeg's ALAC encoder a few seconds: long enough for the progress line.
struct LongFile {
  ScratchDir dir;
  fs::path wav = dir / "long.wav";
  LongFile() {
    CommandRun made = run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                   "anoisesrc=sample_rate=96000:duration=240:color=pink", "-ac",
                                   "2", "-c:a", "pcm_s24le", wav.string()});
    if (made.exit_status != 0) throw std::runtime_error(made.err);
  }
  void clear_outputs() {
    for (const auto& entry : fs::directory_iterator(dir.path))
      if (entry.path().extension() == ".m4a") fs::remove(entry.path());
  }
};

Lines plain_transcript() {
  return banner() + Lines{"Processing 1 files:", "  WAV → ALAC: 1 files", ""} +
         mark(1, 1, wav_job("long.wav", "long.m4a"), "96000Hz, 24-bit") + summary(1, 0);
}

TEST(Terminal, AProgressLineIsDrawnInPlaceFitsAndIsGoneAfterwards) {
  LongFile file;
  const unsigned short columns = 60;
  TerminalRun run = run_on_terminal({file.wav.string()}, columns);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.bytes;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_NE(run.bytes.find("\r  ["), std::string::npos) << "no progress line:\n" << run.bytes;
  EXPECT_NE(run.bytes.find(" / 4:00"), std::string::npos) << run.bytes;

  Screen screen;
  screen.feed(run.bytes);
  EXPECT_EQ(run.bytes.find('\033'), std::string::npos)
      << "a console that does not take escape sequences shows them as text:\n"
      << run.bytes;
  // What follows a carriage return up to the next control is a drawing of the progress line,
  // its blanks included, or the blanks that erase it (the terminal's own CR before LF is
  // followed by nothing). Each stops short of the last column, so none can wrap.
  size_t drawn = 0;
  for (size_t at = run.bytes.find('\r'); at != std::string::npos;
       at = run.bytes.find('\r', at + 1)) {
    const std::string piece = run.bytes.substr(at, run.bytes.find_first_of("\r\n", at + 1) - at);
    Screen line;
    line.feed(piece);
    EXPECT_LT(line.widest, columns) << piece;
    if (piece.compare(0, 4, "\r  [") == 0) ++drawn;
  }
  EXPECT_GT(drawn, 0u);
  // The terminal turns each line feed into CR LF, which leaves the screen the same. Nothing of
  // a progress line is left beside the lines written over it.
  Lines expected = plain_transcript();
  EXPECT_EQ(normalised(screen.shown()), expected) << run.bytes;
}

TEST(Terminal, AnInterruptDuringProgressLeavesAnEmptyLineAtTheLeftMargin) {
  LongFile file;
  TerminalRun run = run_on_terminal({file.wav.string()}, 80, true);
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 130);
  Screen screen;
  screen.feed(run.bytes);
  EXPECT_EQ(screen.column, 0u);
  EXPECT_EQ(screen.shown().back(), "") << run.bytes;
  EXPECT_EQ(screen.shown()[screen.lines.size() - 2], "  Executing ALAC conversion...");
  EXPECT_EQ(run.bytes.find('\033'), std::string::npos) << run.bytes;
}

TEST(Terminal, OnAPipeTheTranscriptIsByteForByteAsBefore) {
  LongFile file;
  CommandRun run = run_tessalind({file.wav.string()});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(transcript(run.out), plain_transcript());
  EXPECT_TRUE(run.out.ends_with("\n" + PAUSE)) << run.out;  // no line end after the pause
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
  EXPECT_EQ(run.out.find('\033'), std::string::npos);
}

}  // namespace
