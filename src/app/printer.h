// The one writer of the console while jobs run: each job's block in batch order, whatever
// order the jobs end in.
#pragma once

#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "report.h"

namespace tessalind {

/// Shows the jobs' blocks in batch order: the job in front as it reports, the blocks of jobs
/// that ended behind it as soon as it ends. A write the console refuses ends the run
/// (stop_on_lost_console). Safe to call from any thread.
struct Printer {
  /// Prints to `out`; on a terminal of `columns` columns the job in front shows its progress.
  Printer(std::ostream& out, bool terminal, int columns);

  /// Starts the batch: job i's block opens with opening[i], the first shown at once.
  void begin(const std::vector<std::string>& opening);

  /// A piece of job `job`'s block.
  void print(std::size_t job, const std::string& text);

  /// Where job `job`'s ffmpeg stands; drawn when it is the job in front, on a terminal.
  void progress(std::size_t job, const RunProgress& progress);

  /// Job `job`'s ffmpeg run has ended.
  void end_progress(std::size_t job);

  /// Job `job` has ended; `output`, when not empty, stays for an interrupt to remove until the
  /// job's block has been printed.
  void finish(std::size_t job, const std::string& output);

 private:
  struct Block {
    std::string pending;  // what is not shown yet
    std::string output;
    bool finished = false;
  };
  void write(const std::string& text);
  void send(const std::string& bytes);
  void erase_progress();
  void advance();

  std::ostream& out_;
  const bool terminal_;
  const int columns_;
  std::mutex lock_;
  std::vector<Block> blocks_;
  std::size_t front_ = 0;
  bool progress_shown_ = false;
};

/// One job's report, through the printer.
struct JobReport : Report {
  JobReport(Printer& printer, std::size_t job) : printer(printer), job(job) {}
  void print(const std::string& text) override { printer.print(job, text); }
  void progress(const RunProgress& now) override { printer.progress(job, now); }
  void end_progress() override { printer.end_progress(job); }
  Printer& printer;
  const std::size_t job;
};

}  // namespace tessalind
