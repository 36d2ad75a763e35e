#include "schedule.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "format.h"
#include "paths.h"
#include "settings.h"
#include "text.h"

namespace tessalind {
namespace {

// A job's tasks, offered to the workers that fall idle while it runs.
struct Offer {
  const std::vector<Task>* tasks = nullptr;
  std::size_t next = 0;     // the first not yet taken
  std::size_t running = 0;  // taken and not yet ended
};

// Which job runs next. A job waits for the one before it in its name group; otherwise the
// front worker takes the first job not yet started, and every other worker the costliest. A
// worker with no job to start takes the oldest task a running job offers; every worker but the
// front one takes a task before a new job, since the job that offers them is the longest.
struct Schedule {
  enum State : char { Waiting, Running, Done };
  std::mutex lock;
  std::condition_variable changed;
  std::vector<State> states;
  std::vector<std::size_t> group_before;  // the previous job of the same name group, or NONE
  std::vector<uint64_t> costs;
  std::size_t first_waiting = 0;
  std::size_t done = 0;
  std::list<Offer*> offers;  // oldest first, each with a task not yet taken
  int workers = 1;
  int busy = 0;  // workers running a job or a task
  std::size_t not_started = 0;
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
std::size_t pick(Schedule& schedule, Pick how) {
  while (schedule.first_waiting < schedule.states.size() &&
         schedule.states[schedule.first_waiting] != Schedule::Waiting)
    ++schedule.first_waiting;
  std::size_t chosen = Schedule::NONE;
  for (std::size_t i = schedule.first_waiting; i < schedule.states.size(); ++i) {
    if (!may_start(schedule, i)) continue;
    if (how == Pick::InOrder) return i;
    if (chosen == Schedule::NONE || schedule.costs[i] > schedule.costs[chosen]) chosen = i;
  }
  return chosen;
}

// Takes the next task of the offer, with the schedule locked: it leaves the list once its last
// task is taken.
std::size_t take_task(Schedule& schedule, Offer& offer) {
  const std::size_t task = offer.next++;
  ++offer.running;
  if (offer.next == offer.tasks->size()) schedule.offers.remove(&offer);
  return task;
}

// Runs one task of the offer with the schedule unlocked around it; a worker that had nothing to
// do is busy meanwhile (the job's own worker is busy with its job already).
void run_task(Schedule& schedule, std::unique_lock<std::mutex>& locked, Offer& offer,
              bool was_free) {
  const std::size_t task = take_task(schedule, offer);
  if (was_free) ++schedule.busy;
  locked.unlock();
  (*offer.tasks)[task]();
  locked.lock();
  if (was_free) --schedule.busy;
  --offer.running;
  schedule.changed.notify_all();
}

// The workers of the schedule, as its jobs see them.
struct ScheduleWorkers : Workers {
  explicit ScheduleWorkers(Schedule& schedule) : schedule(schedule) {}
  // A worker that will start a job not yet started is not idle, even before it has. While a
  // long job runs, the rest of the batch, done by the others, may leave some of them free: as
  // many as its cost leaves over, each other job counted whole.
  int idle_while(std::size_t job) override {
    std::lock_guard<std::mutex> locked(schedule.lock);
    const int64_t all = schedule.workers;
    const int64_t spoken_for =
        static_cast<int64_t>(schedule.busy) + static_cast<int64_t>(schedule.not_started);
    const int64_t idle_now = std::max<int64_t>(all - spoken_for, 0);
    const uint64_t own = job < schedule.costs.size() ? schedule.costs[job] : 0;
    if (own == 0) return static_cast<int>(idle_now);
    uint64_t rest = 0;
    for (std::size_t other = 0; other < schedule.states.size(); ++other)
      if (other != job && schedule.states[other] != Schedule::Done) rest += schedule.costs[other];
    const int64_t busy_with_rest = static_cast<int64_t>((rest + own - 1) / own);
    const int64_t left_free = std::max<int64_t>(all - 1 - busy_with_rest, 0);
    return static_cast<int>(std::max(idle_now, left_free));
  }
  // The job's own worker runs its tasks too, so that they end even with every other busy.
  void run(const std::vector<Task>& tasks) override {
    if (tasks.empty()) return;
    Offer offer{&tasks};
    std::unique_lock<std::mutex> locked(schedule.lock);
    schedule.offers.push_back(&offer);
    schedule.changed.notify_all();
    while (offer.next < tasks.size()) run_task(schedule, locked, offer, false);
    schedule.changed.wait(locked, [&] { return offer.running == 0; });
  }
  Schedule& schedule;
};

// Runs jobs and offered tasks until every job has ended.
void work(Schedule& schedule, Workers& workers, Pick how,
          const std::function<void(std::size_t, Workers&)>& job) {
  std::unique_lock<std::mutex> locked(schedule.lock);
  for (;;) {
    if (how == Pick::Costliest && !schedule.offers.empty()) {
      run_task(schedule, locked, *schedule.offers.front(), true);
      continue;
    }
    if (const std::size_t next = pick(schedule, how); next != Schedule::NONE) {
      schedule.states[next] = Schedule::Running;
      ++schedule.busy;
      --schedule.not_started;
      locked.unlock();
      job(next, workers);
      locked.lock();
      schedule.states[next] = Schedule::Done;
      --schedule.busy;
      ++schedule.done;
      schedule.changed.notify_all();
      continue;
    }
    if (!schedule.offers.empty()) {
      run_task(schedule, locked, *schedule.offers.front(), true);
      continue;
    }
    if (schedule.done == schedule.states.size()) return;
    schedule.changed.wait(locked);
  }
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
                   int workers, const std::function<void(std::size_t, Workers&)>& job) {
  Schedule schedule;
  plan(schedule, files);
  schedule.costs = costs;
  schedule.costs.resize(files.size());
  schedule.workers = workers;
  schedule.not_started = files.size();
  ScheduleWorkers shared(schedule);
  std::vector<std::thread> others;
  for (int i = 1; i < workers; ++i)
    others.emplace_back([&] { work(schedule, shared, Pick::Costliest, job); });
  work(schedule, shared, Pick::InOrder, job);
  for (std::thread& worker : others) worker.join();
}

}  // namespace tessalind
