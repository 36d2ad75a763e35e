// The printer: every job's block in batch order whatever order the jobs end in, and the
// progress line of the job in front alone.
#include "printer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace {

using namespace tessalind;

TEST(Printer, ShowsTheJobInFrontLiveAndTheBlocksBehindItWhenItEnds) {
  std::ostringstream out;
  Printer printer(out, false, 80);
  printer.begin({"[1/3] ", "[2/3] ", "[3/3] "});
  EXPECT_EQ(out.str(), "[1/3] ") << "the first mark opens the batch at once";

  printer.print(2, "third\n");
  printer.finish(2, "");
  printer.print(1, "second, ");
  EXPECT_EQ(out.str(), "[1/3] ") << "nothing of the jobs behind the front shows";
  printer.print(0, "first\n");
  EXPECT_EQ(out.str(), "[1/3] first\n") << "the job in front shows as it reports";
  printer.finish(0, "");
  EXPECT_EQ(out.str(), "[1/3] first\n[2/3] second, ")
      << "the next job takes the front with what it has said so far";
  printer.print(1, "still running\n");
  printer.finish(1, "");
  EXPECT_EQ(out.str(), "[1/3] first\n[2/3] second, still running\n[3/3] third\n");
}

TEST(Printer, ManyJobsFromManyThreadsComeOutInBatchOrder) {
  constexpr int jobs = 200;
  std::ostringstream out;
  Printer printer(out, false, 80);
  std::vector<std::string> marks, expected;
  for (int i = 0; i < jobs; ++i) marks.push_back("[" + std::to_string(i) + "] ");
  printer.begin(marks);
  std::string whole;
  for (int i = 0; i < jobs; ++i) whole += marks[i] + "a " + std::to_string(i) + "\nb\n";
  // Four threads, each ending its jobs from the last to the first.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = jobs - 1 - t; i >= 0; i -= 4) {
        printer.print(i, "a " + std::to_string(i) + "\n");
        printer.print(i, "b\n");
        printer.finish(i, "");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(out.str(), whole);
}

RunProgress at(double seconds, double started_ago) {
  RunProgress progress;
  progress.now.seconds = seconds;
  progress.total_seconds = 3912;
  progress.started = std::chrono::steady_clock::now() -
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(started_ago));
  return progress;
}

TEST(Printer, DrawsTheFrontJobsProgressOnATerminalAndErasesItBeforeTheNextLine) {
  std::ostringstream terminal;
  Printer printer(terminal, true, 60);
  printer.begin({"", ""});
  printer.progress(0, at(1, 0.1));
  EXPECT_EQ(terminal.str(), "") << "a run shorter than half a second shows nothing";
  printer.progress(1, at(31, 1));
  EXPECT_EQ(terminal.str(), "") << "a job behind the front shows no progress";
  printer.progress(0, at(31, 1));
  const std::string drawn = "\r" + progress_line({31.0, std::nullopt}, 3912, 60) + "\033[K";
  EXPECT_EQ(terminal.str(), drawn);
  printer.print(0, "done\n");
  EXPECT_EQ(terminal.str(), drawn + "\r\033[Kdone\n") << "erased before the next line";
  printer.progress(0, at(40, 1));
  printer.end_progress(0);
  EXPECT_EQ(terminal.str().substr(terminal.str().size() - 4), "\r\033[K");

  std::ostringstream pipe;
  Printer piped(pipe, false, 60);
  piped.begin({""});
  piped.progress(0, at(31, 1));
  piped.end_progress(0);
  EXPECT_EQ(pipe.str(), "") << "nothing of it reaches a pipe";
}

}  // namespace
