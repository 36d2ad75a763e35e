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
// first job not yet started goes first.
struct Schedule {
  enum State : char { Waiting, Running, Done };
  std::mutex lock;
  std::condition_variable changed;
  std::vector<State> states;
  std::vector<std::size_t> group_before;  // the previous job of the same name group, or NONE
  std::size_t first_waiting = 0;
  static constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
};

void plan(Schedule& schedule, const std::vector<std::string>& files) {
  schedule.states.assign(files.size(), Schedule::Waiting);
  schedule.group_before.assign(files.size(), Schedule::NONE);
  std::map<std::string, std::size_t> last_of_group;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Format* format = format_for_name(files[i]);
    auto [last, fresh] = last_of_group.try_emplace(name_group(files[i], format->target), i);
    if (!fresh) {
      schedule.group_before[i] = last->second;
      last->second = i;
    }
  }
}

// The next job to run, marked running; NONE when every job has started.
std::size_t take_next(Schedule& schedule) {
  std::unique_lock<std::mutex> locked(schedule.lock);
  for (;;) {
    while (schedule.first_waiting < schedule.states.size() &&
           schedule.states[schedule.first_waiting] != Schedule::Waiting)
      ++schedule.first_waiting;
    if (schedule.first_waiting == schedule.states.size()) return Schedule::NONE;
    for (std::size_t i = schedule.first_waiting; i < schedule.states.size(); ++i) {
      if (schedule.states[i] != Schedule::Waiting) continue;
      const std::size_t before = schedule.group_before[i];
      if (before != Schedule::NONE && schedule.states[before] != Schedule::Done) continue;
      schedule.states[i] = Schedule::Running;
      return i;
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

void run_scheduled(const std::vector<std::string>& files, int workers,
                   const std::function<void(std::size_t)>& job) {
  Schedule schedule;
  plan(schedule, files);
  auto work = [&] {
    for (std::size_t next; (next = take_next(schedule)) != Schedule::NONE;) {
      job(next);
      mark_done(schedule, next);
    }
  };
  std::vector<std::thread> others;
  for (int i = 1; i < workers; ++i) others.emplace_back(work);
  work();
  for (std::thread& worker : others) worker.join();
}

}  // namespace tessalind
