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
  // The second argument tells whether the output is a terminal and the third is its width in
  // columns. With false, only the jobs' own text may appear.
  Printer printer(out, false, 80);
  // A job's number is the index of its mark here, and that index also fixes its place in the
  // output.
  printer.begin({"[1/3] ", "[2/3] ", "[3/3] "});
  EXPECT_EQ(out.str(), "[1/3] ") << "the first mark opens the batch at once";

  // The last job ends first, so its block has to be kept until jobs 0 and 1 have both finished.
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
  // Ending job 1 brings out all of job 2 at once: it finished long ago, and no further call would
  // come to show it.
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
  // The expected text is built in index order with both lines of a job together, so a line of
  // another job in between would fail the comparison.
  for (int i = 0; i < jobs; ++i) whole += marks[i] + "a " + std::to_string(i) + "\nb\n";
  // Four threads, each ending its jobs from the last to the first.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread's number is captured by value, because the loop goes on to change it while the
    // thread runs.
    threads.emplace_back([&, t] {
      // Thread 0 takes jobs 199, 195 and so on down to 3, and thread 3 takes 196 down to 0.
      // Together they cover each job once. Job 0 comes last in its thread, so many blocks are
      // likely to be waiting by then.
      for (int i = jobs - 1 - t; i >= 0; i -= 4) {
        printer.print(i, "a " + std::to_string(i) + "\n");
        printer.print(i, "b\n");
        printer.finish(i, "");
      }
    });
  }
  // The stream is read only after all threads have ended, so the test needs no lock for it.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(out.str(), whole);
}

RunProgress at(double seconds, double started_ago) {
  RunProgress progress;
  progress.now.seconds = seconds;
  progress.total_seconds = 3912;
  // The start is set back from the present moment, so a test can have a run of any age without
  // waiting. The cast is needed because the steady clock counts whole ticks and does not take a
  // fractional duration by itself.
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
  const std::string drawn = redrawn_progress_line(at(31, 1), 60);
  EXPECT_EQ(terminal.str(), drawn);
  printer.print(0, "done\n");
  EXPECT_EQ(terminal.str(), drawn + erased_line(60) + "done\n") << "erased before the next line";
  // After a printed line the progress may be drawn again, and this time end_progress has to erase
  // it with no text following. So only the end of the output is compared.
  printer.progress(0, at(40, 1));
  printer.end_progress(0);
  const std::string erased = erased_line(60);
  EXPECT_EQ(terminal.str().substr(terminal.str().size() - erased.size()), erased);

  std::ostringstream pipe;
  Printer piped(pipe, false, 60);
  piped.begin({""});
  piped.progress(0, at(31, 1));
  piped.end_progress(0);
  EXPECT_EQ(pipe.str(), "") << "nothing of it reaches a pipe";
}

// A terminal `width` columns wide after the bytes (ASCII): rows of cells, a carriage return
// back to the row's start, a line feed to the start of the next row.
struct Screen {
  explicit Screen(int width) : width(static_cast<size_t>(width)) {}
  void feed(const std::string& bytes) {
    for (char c : bytes) {
      // The column goes back to 0 in both cases, but only a line feed opens a new row. After a
      // carriage return the old cells stay until they are written over: "abc", a return and "X"
      // show "Xbc".
      if (c == '\r' || c == '\n') {
        column = 0;
        if (c == '\n') rows.emplace_back();
        continue;
      }
      std::string& row = rows.back();
      // Columns count from 0, so at a width of 30 a character put at column 29 sets the mark. The
      // screen does not wrap by itself; it only remembers that a real one might have.
      if (column + 1 >= width) reached_last_column = true;
      if (row.size() <= column) row.resize(column + 1, ' ');
      row[column++] = c;
    }
  }
  // What the rows show: trailing blanks look as no text at all.
  std::vector<std::string> shown() const {
    std::vector<std::string> text;
    // For a row of blanks the search finds nothing and returns npos; adding 1 wraps it to 0, so
    // the row comes out empty.
    for (const std::string& row : rows)
      text.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
    return text;
  }
  size_t width;
  // There is one row from the start, so feed() always has a last row to write to. Text that ends
  // in a line feed leaves an empty row at the end, which is the "" in the expected rows.
  std::vector<std::string> rows{""};
  size_t column = 0;
  bool reached_last_column = false;
};

TEST(Printer, LeavesNothingOfItsProgressLinesOnATerminalOfAnyWidth) {
  for (int width : {200, 80, 30}) {
    std::ostringstream terminal;
    Printer printer(terminal, true, width);
    printer.begin({"[1/1] "});
    printer.print(0, "Converting\n");
    RunProgress long_line = at(31, 1), short_line = at(1956, 1);
    long_line.now.speed = 596.0;
    printer.progress(0, long_line);
    // The second line is drawn over the first with no text in between, so any longer tail of the
    // first would stay visible on the screen.
    printer.progress(0, short_line);
    printer.end_progress(0);
    printer.print(0, "  ok\n");
    // No end_progress follows this time, so the next print has to erase the line itself.
    printer.progress(0, long_line);
    printer.print(0, "  done\n");
    Screen screen(width);
    screen.feed(terminal.str());
    EXPECT_EQ(screen.shown(), (std::vector<std::string>{"[1/1] Converting", "  ok", "  done", ""}))
        << width;
    EXPECT_FALSE(screen.reached_last_column) << width << ": past the last column, a line wraps";
    EXPECT_EQ(terminal.str().find('\033'), std::string::npos)
        << width << ": a console that does not take escape sequences shows them as text";
  }
}

}  // namespace
