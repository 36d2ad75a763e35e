#include "schedule.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "format.h"
#include "paths.h"
#include "settings.h"
#include "text.h"

namespace tessalind {
namespace {

// Which job runs next. A job waits for the one before it in its name group; otherwise the
// front worker takes the first job not yet started, and every other worker the costliest.
struct Schedule {
  enum State : char { Waiting, Running, Done };
  std::mutex lock;
  std::condition_variable changed;
  std::vector<State> states;
  std::vector<std::size_t> group_before;  // the previous job of the same name group, or NONE
  std::vector<uint64_t> costs;
  std::size_t first_waiting = 0;
  static constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
};

// How a worker picks among the jobs that may start.
enum class Pick { InOrder, Costliest };

void plan(Schedule& schedule, const std::vector<std::string>& files) {
  schedule.states.assign(files.size(), Schedule::Waiting);
  schedule.group_before.assign(files.size(), Schedule::NONE);
  std::map<std::string, std::size_t> last_of_group;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // A name of no format we read has no target: its group is its own name's.
    const Format* format = format_for_name(files[i]);
    const std::string target = format ? format->target : "";
    auto [last, fresh] = last_of_group.try_emplace(name_group(files[i], target), i);
    if (!fresh) {
      schedule.group_before[i] = last->second;
      last->second = i;
    }
  }
}

bool may_start(const Schedule& schedule, std::size_t job) {
  if (schedule.states[job] != Schedule::Waiting) return false;
  const std::size_t before = schedule.group_before[job];
  return before == Schedule::NONE || schedule.states[before] == Schedule::Done;
}

// The job this worker would start now; NONE when none may start yet.
std::size_t pick(const Schedule& schedule, Pick how) {
  std::size_t chosen = Schedule::NONE;
  for (std::size_t i = schedule.first_waiting; i < schedule.states.size(); ++i) {
    if (!may_start(schedule, i)) continue;
    if (how == Pick::InOrder) return i;
    if (chosen == Schedule::NONE || schedule.costs[i] > schedule.costs[chosen]) chosen = i;
  }
  return chosen;
}

// The next job to run, marked running; NONE when every job has started.
std::size_t take_next(Schedule& schedule, Pick how) {
  std::unique_lock<std::mutex> locked(schedule.lock);
  for (;;) {
    while (schedule.first_waiting < schedule.states.size() &&
           schedule.states[schedule.first_waiting] != Schedule::Waiting)
      ++schedule.first_waiting;
    if (schedule.first_waiting == schedule.states.size()) return Schedule::NONE;
    if (const std::size_t next = pick(schedule, how); next != Schedule::NONE) {
      schedule.states[next] = Schedule::Running;
      return next;
    }
    schedule.changed.wait(locked);
  }
}

void mark_done(Schedule& schedule, std::size_t job) {
  {
    std::lock_guard<std::mutex> locked(schedule.lock);
    schedule.states[job] = Schedule::Done;
  }
  schedule.changed.notify_all();
}

}  // namespace

int worker_count(const std::optional<std::string>& setting, int processors, std::size_t files) {
  std::optional<int> asked = setting ? parse_worker_count(*setting) : std::nullopt;
  const std::size_t wanted = static_cast<std::size_t>(std::max(asked.value_or(processors), 1));
  return static_cast<int>(std::max<std::size_t>(std::min(wanted, files), 1));
}

std::string name_group(const std::string& source, const std::string& target_extension) {
  const std::string name = last_component(source);
  std::string stem = to_lower(stem_of(name));
  // "a", "a_2" and "a_2_3" all draw on the names "a_<n>": one group.
  for (;;) {
    const std::size_t underscore = stem.rfind('_');
    if (underscore == std::string::npos || underscore + 1 == stem.size() ||
        stem.find_first_not_of("0123456789", underscore + 1) != std::string::npos)
      break;
    stem.erase(underscore);
  }
  const std::string folder = to_lower(source.substr(0, source.size() - name.size()));
  return folder + '\0' + stem + '\0' + target_extension;
}

void run_scheduled(const std::vector<std::string>& files, const std::vector<uint64_t>& costs,
                   int workers, const std::function<void(std::size_t)>& job) {
  Schedule schedule;
  plan(schedule, files);
  schedule.costs = costs;
  schedule.costs.resize(files.size());
  auto work = [&](Pick how) {
    for (std::size_t next; (next = take_next(schedule, how)) != Schedule::NONE;) {
      job(next);
      mark_done(schedule, next);
    }
  };
  std::vector<std::thread> others;
  for (int i = 1; i < workers; ++i) others.emplace_back(work, Pick::Costliest);
  work(Pick::InOrder);
  for (std::thread& worker : others) worker.join();
}

}  // namespace tessalind
