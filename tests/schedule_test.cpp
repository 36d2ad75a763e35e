// The schedule of a batch: the worker count, the name groups that keep names as a one-by-one
// run gives them, and the order jobs start in.
#include "schedule.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "paths.h"
#include "settings.h"

namespace {

using namespace tessalind;

// ---------------------------------------------------------------- the worker count

TEST(WorkerCount, ASettingOfOneUpIsTakenAndAnythingElseGivesOnePerProcessor) {
  struct Case {
    std::optional<std::string> setting;
    int processors;
    std::size_t files;
    int workers;
    bool warned;
  };
  const Case cases[] = {
      {std::nullopt, 8, 500, 8, false},  // one per processor by default
      {std::nullopt, 8, 3, 3, false},    // never more than there are files
      {std::nullopt, 0, 5, 1, false},    // never fewer than one
      {"1", 8, 500, 1, false},           // strictly one after another
      {"3", 2, 500, 3, false},           // more than the processors, when asked
      {"16", 2, 4, 4, false},
      {"007", 2, 500, 7, false},
      {"0", 2, 500, 2, true},
      {"-2", 2, 500, 2, true},
      {"+2", 2, 500, 2, true},
      {"2.5", 2, 500, 2, true},
      {" 2", 2, 500, 2, true},
      {"2 ", 2, 500, 2, true},
      {"", 2, 500, 2, true},
      {"two", 2, 500, 2, true},
      {"99999999999999999999", 2, 500, 2, true},
  };
  for (const Case& c : cases) {
    const std::string shown = c.setting ? "\"" + *c.setting + "\"" : "unset";
    EXPECT_EQ(worker_count(c.setting, c.processors, c.files), c.workers) << shown;
    std::string warning;
    EXPECT_EQ(check_worker_setting(c.setting, &warning), !c.warned) << shown;
    if (c.warned) {
      EXPECT_EQ(warning, "Warning: TESSALIND_JOBS=\"" + *c.setting +
                             "\" is not a whole number from 1 up - using one worker per processor");
    } else {
      EXPECT_EQ(warning, "") << shown;
    }
  }
}

TEST(NameGroup, JobsWhoseCandidateNamesCanMeetShareAGroup) {
  const std::string m4a = ".m4a", wav = ".wav";
  auto group = [](const std::string& source, const std::string& target) {
    return name_group(normal_path(source), target);
  };
  // a.m4a, a_2.m4a, ... and a_2.m4a, a_2_2.m4a, ...: one group.
  EXPECT_EQ(group("d/a.wav", m4a), group("d/a_2.wav", m4a));
  EXPECT_EQ(group("d/a.wav", m4a), group("d/a_2_3.wav", m4a));
  EXPECT_EQ(group("d/a.WAV", m4a), group("d/A.wav", m4a));
  EXPECT_EQ(group("d/a.b.wav", m4a), group("d/a.b_10.wav", m4a));
  // Names that never meet run side by side.
  EXPECT_NE(group("d/a.wav", m4a), group("d/b.wav", m4a));
  EXPECT_NE(group("d/a.wav", m4a), group("e/a.wav", m4a));
  EXPECT_NE(group("d/a.wav", m4a), group("d/a.m4a", wav));
  EXPECT_NE(group("d/a.wav", m4a), group("d/a_.wav", m4a));
  EXPECT_NE(group("d/a.wav", m4a), group("d/a_x2.wav", m4a));
  EXPECT_NE(group("d/a.wav", m4a), group("d/ab_2.wav", m4a));
}

// ---------------------------------------------------------------- the order jobs start in

// Which jobs started, in order, and what each saw done when it started.
struct Starts {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::size_t> order;
  std::set<std::size_t> done;
  std::map<std::size_t, std::set<std::size_t>> done_at_start;

  void start(std::size_t job) {
    std::lock_guard<std::mutex> locked(lock);
    order.push_back(job);
    done_at_start[job] = done;
    changed.notify_all();
  }
  void finish(std::size_t job) {
    std::lock_guard<std::mutex> locked(lock);
    done.insert(job);
    changed.notify_all();
  }
  // Waits until the job has started; false after `limit` without it (a minute: only a schedule
  // that never starts it gives that).
  bool wait_for_start(std::size_t job, std::chrono::milliseconds limit = std::chrono::minutes(1)) {
    std::unique_lock<std::mutex> locked(lock);
    return changed.wait_for(
        locked, limit, [&] { return std::find(order.begin(), order.end(), job) != order.end(); });
  }
};

// A long file last in batch order starts at once on the second worker, while the first keeps
// to batch order; under first-come order it would start only after the others.
TEST(Schedule, OneWorkerKeepsBatchOrderAndTheOthersTakeTheCostliestFirst) {
  const std::vector<std::string> files = {"d/a.wav", "d/b.wav", "d/c.wav", "d/d.wav", "d/long.wav"};
  Starts starts;
  bool long_started_while_others_ran = true;
  run_scheduled(files, {10, 10, 10, 10, 900}, 2, [&](std::size_t job, Workers&) {
    starts.start(job);
    if (job != 4) long_started_while_others_ran &= starts.wait_for_start(4);
    starts.finish(job);
  });
  EXPECT_TRUE(long_started_while_others_ran);
  ASSERT_EQ(starts.order.size(), files.size());
  EXPECT_EQ(std::set<std::size_t>(starts.order.begin(), starts.order.begin() + 2),
            (std::set<std::size_t>{0, 4}));
  // The short ones in batch order after it.
  EXPECT_EQ(std::vector<std::size_t>(starts.order.begin() + 2, starts.order.end()),
            (std::vector<std::size_t>{1, 2, 3}));
}

// The costliest job that would meet another's name waits for it to end, not merely to start:
// the first job gives it a second to start beside it, which only a schedule that lets the two
// overlap takes.
TEST(Schedule, TheCostliestJobStillWaitsForTheOneBeforeItInItsNameGroup) {
  const std::vector<std::string> files = {"d/a.wav", "d/a_2.wav", "d/z.wav"};
  for (int workers : {2, 3}) {
    Starts starts;
    bool overlapped = false;
    run_scheduled(files, {1, 900, 50}, workers, [&](std::size_t job, Workers&) {
      starts.start(job);
      if (job == 0) overlapped = starts.wait_for_start(1, std::chrono::seconds(1));
      starts.finish(job);
    });
    ASSERT_EQ(starts.order.size(), files.size());
    EXPECT_FALSE(overlapped) << workers << " workers";
    EXPECT_EQ(starts.done_at_start[1].count(0), 1u) << workers << " workers";
  }
}

// A name of no format we read (a caller's own list) is a group of its own, and runs.
TEST(Schedule, ANameOfNoFormatRunsInAGroupOfItsOwn) {
  const std::vector<std::string> files = {"d/notes.txt", "d/a.wav", "d/notes"};
  Starts starts;
  run_scheduled(files, {}, 2, [&](std::size_t job, Workers&) {
    starts.start(job);
    starts.finish(job);
  });
  EXPECT_EQ(std::set<std::size_t>(starts.order.begin(), starts.order.end()),
            (std::set<std::size_t>{0, 1, 2}));
}

// A running job's tasks go to the workers with nothing to do: a lone job's four tasks run at
// once on four workers (each waits, a second at most, for the others to have started), every one
// exactly once, and the job goes on only when each has ended; with one worker they run in turn
// on the job's own.
TEST(Schedule, AJobsTasksRunOnTheIdleWorkersEachOnce) {
  for (const int workers : {1, 4}) {
    std::mutex lock;
    std::condition_variable changed;
    int started = 0, ended = 0;
    std::vector<int> runs(4, 0);
    bool all_at_once = true;
    int idle_seen = 0;
    int ended_when_back = 0;
    run_scheduled({"d/long.wav"}, {}, workers, [&](std::size_t, Workers& others) {
      // No job is left to start: every other worker is idle from the first, started or not.
      idle_seen = others.idle_while(0);
      std::vector<Task> tasks;
      for (int t = 0; t < 4; ++t) {
        tasks.push_back([&, t] {
          std::unique_lock<std::mutex> held(lock);
          ++runs[t];
          ++started;
          changed.notify_all();
          if (workers > 1)
            all_at_once &=
                changed.wait_for(held, std::chrono::seconds(1), [&] { return started == 4; });
          ++ended;
        });
      }
      others.run(tasks);
      ended_when_back = ended;
    });
    EXPECT_EQ(runs, (std::vector<int>{1, 1, 1, 1})) << workers;
    EXPECT_EQ(ended_when_back, 4) << workers;
    EXPECT_EQ(idle_seen, workers - 1) << workers;
    if (workers > 1) {
      EXPECT_TRUE(all_at_once);
    }
  }
}

// A worker that will start a job not yet started is not idle: the first of three jobs on four
// workers sees one idle worker, however far the others have got, and the last to start, with the
// first two done, three.
TEST(Schedule, OnlyWorkersLeftWithoutAJobAreIdle) {
  Starts starts;
  std::vector<int> idle(3, -1);
  std::atomic<int> finished = 0;
  run_scheduled({"d/a.wav", "d/b.wav", "d/c.wav"}, {1, 1, 1}, 4,
                [&](std::size_t job, Workers& others) {
                  if (job == 2) {
                    for (int i = 0; i < 6000 && finished < 2; ++i)
                      std::this_thread::sleep_for(std::chrono::milliseconds(10));
                  }
                  idle[job] = others.idle_while(job);
                  starts.start(job);
                  if (job == 1) starts.wait_for_start(0);
                  ++finished;
                  starts.finish(job);
                });
  EXPECT_EQ(idle[0], 1);
  EXPECT_EQ(idle[2], 3);
}

// While a long job runs, the short ones beside it are done by the other workers long before it
// ends: it counts the workers they leave free though every worker is busy when it starts, and a
// short job counts none.
TEST(Schedule, ALongJobCountsTheWorkersTheShortOnesLeaveFree) {
  Starts starts;
  std::vector<int> idle(5, -1);
  run_scheduled({"d/a.wav", "d/b.wav", "d/c.wav", "d/d.wav", "d/long.wav"}, {10, 10, 10, 10, 1000},
                4, [&](std::size_t job, Workers& others) {
                  // The first short job counts before any job can have ended; the long one with
                  // three short ones started and none of the others ended but the first.
                  if (job == 0) {
                    idle[job] = others.idle_while(job);
                    starts.start(job);
                  } else if (job == 4) {
                    for (std::size_t other : {0, 1, 2}) starts.wait_for_start(other);
                    idle[job] = others.idle_while(job);
                    starts.start(job);
                  } else {
                    starts.start(job);
                    starts.wait_for_start(4);
                  }
                  starts.finish(job);
                });
  // The long job: 4 workers, its own one, and 40 of the others' cost against its 1000 keeps one.
  EXPECT_EQ(idle[4], 2);
  EXPECT_EQ(idle[0], 0);
}

}  // namespace
