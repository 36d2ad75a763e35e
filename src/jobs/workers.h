// The batch's workers as a job sees them: the ones with nothing to do may take the job's pieces.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace tessalind {

/// One piece of a job's work, run on whichever worker takes it.
using Task = std::function<void()>;

/// The workers of the batch a job runs in.
struct Workers {
  virtual ~Workers() = default;
  /// How many workers will have nothing to do while the job runs: those with nothing to start
  /// now, or, where more, those the rest of the batch leaves free, by its cost against the job's.
  virtual int idle_while(std::size_t job) = 0;
  /// Runs every task once, on this thread and on the workers that are idle or fall idle
  /// meanwhile; returns when each has ended.
  virtual void run(const std::vector<Task>& tasks) = 0;
};

/// A job with no batch around it: no worker is ever idle, and its tasks run one after the other
/// on its own thread.
struct NoWorkers : Workers {
  int idle_while(std::size_t) override { return 0; }
  void run(const std::vector<Task>& tasks) override {
    for (const Task& task : tasks) task();
  }
};

/// The workers of every job that runs alone.
inline NoWorkers NO_WORKERS;

}  // namespace tessalind
