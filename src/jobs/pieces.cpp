#include "pieces.h"

#include <algorithm>
#include <mutex>

#include "file_io.h"
#include "interrupt.h"
#include "paths.h"

namespace tessalind {

std::vector<SampleSpan> plan_pieces(uint64_t frames, int channels, int workers) {
  if (channels <= 0 || workers < 2) return {};
  const uint64_t packets = (frames + ALAC_PACKET_FRAMES - 1) / ALAC_PACKET_FRAMES;
  const uint64_t samples = frames * static_cast<uint64_t>(channels);
  const uint64_t worth = samples / MIN_PIECE_SAMPLES;
  const uint64_t count = std::min({static_cast<uint64_t>(workers), worth, packets});
  if (count < 2) return {};
  std::vector<SampleSpan> spans;
  for (uint64_t k = 0; k < count; ++k) {
    const uint64_t first = packets * k / count * ALAC_PACKET_FRAMES;
    const uint64_t end = k + 1 == count ? frames : packets * (k + 1) / count * ALAC_PACKET_FRAMES;
    spans.push_back({first, end});
  }
  return spans;
}

std::vector<uint64_t> piece_starts(const std::vector<SampleSpan>& spans) {
  std::vector<uint64_t> starts;
  for (std::size_t k = 1; k < spans.size(); ++k) starts.push_back(spans[k].first);
  return starts;
}

namespace {

// Creates a file of ours at the first free one of NAME, NAME-2, ... + `ending` in the folder,
// recorded for the interrupt's cleanup; its path, or empty with *error set.
std::string claim_file(const std::string& folder, const std::string& name, const char* ending,
                       std::string* error) {
  for (int n = 1;; ++n) {
    std::string numbered = name;
    if (n > 1) numbered.append("-").append(std::to_string(n));
    const std::string path = join_path(folder, numbered.append(ending));
    HeldInterrupts held;
    MadeFile made;
    switch (create_new_file(path, &made, error)) {
      case Creation::Created:
        remove_on_interrupt(path, made);
        return path;
      case Creation::Failed:
        return "";
      case Creation::Exists:
        break;
    }
  }
}

// Writes the text into the empty file of ours at the path.
bool write_text(const std::string& path, const std::string& text, std::string* error) {
  FileHandle file = NO_FILE;
  if (!open_file(path, true, &file, error)) return false;
  const bool written = write_exactly(file, 0, text.data(), text.size(), error);
  close_file(file);
  return written;
}

std::string folder_of(const std::string& path) {
  const std::string name = last_component(path);
  return path.substr(0, path.size() - name.size());
}

}  // namespace

PieceFiles::~PieceFiles() {
  std::string error;
  remove_all(&error);
}

bool PieceFiles::claim(const std::string& output, std::size_t count, std::string* error) {
  // Names of our own alone, never the source's: the list names them, and no name of a user's
  // may break its lines. The leading dot and ".part" keep them out of sight and out of every
  // gathering of sources.
  const std::string folder = folder_of(output);
  for (std::size_t k = 0; k < count; ++k) {
    std::string path =
        claim_file(folder, ".tessalind-piece-" + std::to_string(k + 1), ".part", error);
    if (path.empty()) {
      std::string ignored;
      remove_all(&ignored);
      return false;
    }
    pieces.push_back(path);
  }
  list = claim_file(folder, ".tessalind-pieces", ".txt", error);
  std::vector<std::string> entries;
  for (const std::string& piece : pieces) entries.push_back(piece_list_entry(piece));
  if (list.empty() || !write_text(list, piece_list(entries), error)) {
    std::string ignored;
    remove_all(&ignored);
    return false;
  }
  return true;
}

bool PieceFiles::remove_all(std::string* error) {
  bool removed = true;
  std::vector<std::string> all = pieces;
  if (!list.empty()) all.push_back(list);
  for (const std::string& path : all)
    if (!remove_recorded(path, error)) removed = false;
  pieces.clear();
  list.clear();
  return removed;
}

namespace {

// The pieces' progress shown as one run's: their positions added up, and their speeds.
struct JointProgress {
  JointProgress(std::size_t count, double total_seconds, Report& report)
      : positions(count), speeds(count), report(report) {
    shown.total_seconds = total_seconds;
    shown.started = std::chrono::steady_clock::now();
  }
  void update(std::size_t piece, const FfmpegProgress& now) {
    std::lock_guard<std::mutex> held(lock);
    if (now.seconds) positions[piece] = *now.seconds;
    if (now.speed) speeds[piece] = *now.speed;
    double position = 0, speed = 0;
    for (std::size_t k = 0; k < positions.size(); ++k) {
      position += positions[k];
      speed += speeds[k];
    }
    shown.now.seconds = position;
    shown.now.speed = speed;
    report.progress(shown);
  }
  std::mutex lock;
  std::vector<double> positions, speeds;
  RunProgress shown;
  Report& report;
};

}  // namespace

bool run_pieces(std::size_t count, const PieceWork& work, double total_seconds, Workers& workers,
                Report& report, PieceRun* failed) {
  std::atomic<bool> stop = false;
  std::mutex lock;
  JointProgress progress(count, total_seconds, report);
  std::vector<Task> tasks;
  for (std::size_t k = 0; k < count; ++k) {
    tasks.push_back([&, k] {
      // A piece not yet begun when another failed is not begun at all.
      if (stop) return;
      StatsReader stats;
      ErrWatcher watch = [&, k](std::string_view bytes) {
        if (std::optional<FfmpegProgress> now = read_stats(stats, bytes)) progress.update(k, *now);
      };
      PieceRun run = work(k, stop, total_seconds > 0 ? watch : ErrWatcher{});
      // The first to fail is the job's news; the others were stopped for it.
      std::lock_guard<std::mutex> held(lock);
      if (!run.done && !stop.exchange(true)) *failed = std::move(run);
    });
  }
  workers.run(tasks);
  report.end_progress();
  return !stop;
}

}  // namespace tessalind
