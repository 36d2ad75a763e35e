// The schedule of a batch: how many jobs run at once, which must wait for another, and the
// workers that take them in batch order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "workers.h"

namespace tessalind {

/// How many files convert at once: the setting when it is a whole number from 1 up, else one
/// per processor; never more than there are files, never fewer than one.
int worker_count(const std::optional<std::string>& setting, int processors, std::size_t files);

/// The key shared by every job whose candidate output names can meet another's (same folder,
/// same stem but for "_n" endings, same target; letter case aside): such jobs run in batch
/// order, one after the other, so that each gets the name a one-by-one run gives it.
std::string name_group(const std::string& source, const std::string& target_extension);

/// Runs `job` for every file, by its index, on `workers` threads (this one among them). This
/// thread takes the jobs in batch order, so the block in front is never kept waiting; each other
/// worker takes the costliest job not yet started (`costs` by index; the first in batch order
/// among equals), so that a long file never starts last. A job waits for the one before it in
/// its name group. A running job may offer tasks (its pieces) to the workers through the Workers
/// it is given: a worker with no job to start takes them, and every worker but this one takes
/// them before a new job. Returns when every job has ended.
void run_scheduled(const std::vector<std::string>& files, const std::vector<uint64_t>& costs,
                   int workers, const std::function<void(std::size_t, Workers&)>& job);

}  // namespace tessalind
