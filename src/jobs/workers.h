// The batch's workers as a job sees them: the ones with nothing to do may take the job's pieces.
#pragma once

#include <functional>
#include <vector>

namespace tessalind {

/// One piece of a job's work, run on whichever worker takes it.
using Task = std::function<void()>;

/// The workers of the batch a job runs in.
struct Workers {
  virtual ~Workers() = default;
  /// How many workers have nothing to do now.
  virtual int idle() = 0;
  /// Runs every task once, on this thread and on the workers that are idle or fall idle
  /// meanwhile; returns when each has ended.
  virtual void run(const std::vector<Task>& tasks) = 0;
};

/// A job with no batch around it: no worker is ever idle, and its tasks run one after the other
/// on its own thread.
struct NoWorkers : Workers {
  int idle() override { return 0; }
  void run(const std::vector<Task>& tasks) override {
    for (const Task& task : tasks) task();
  }
};

/// The workers of every job that runs alone.
inline NoWorkers NO_WORKERS;

}  // namespace tessalind
