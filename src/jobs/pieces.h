// A long job cut into pieces that the batch's idle workers code at once: where to cut, the
// piece files of ours beside the output, and the runs that stop together when one fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ffmpeg.h"
#include "progress.h"
#include "report.h"
#include "subprocess.h"
#include "workers.h"

namespace tessalind {

/// Every ALAC packet but the last holds this many frames; a piece starts on a multiple of it.
constexpr uint64_t ALAC_PACKET_FRAMES = 4096;

/// The fewest samples (frames times channels) a piece is worth its own ffmpeg for: about 11 s
/// of 96 kHz stereo, some 50 ms of one core's coding and as long again to check, against the
/// tens of milliseconds that one more ffmpeg takes to start.
constexpr uint64_t MIN_PIECE_SAMPLES = uint64_t{1} << 21;

/// The spans a job of `frames` frames of `channels` channels is coded in, by `workers` workers
/// (its own and the idle ones): as many as there are workers, each of MIN_PIECE_SAMPLES or
/// more, every one but the last a whole number of packets; none, for one pass, when fewer than
/// two pay.
std::vector<SampleSpan> plan_pieces(uint64_t frames, int channels, int workers);

/// The first frames of every span after the first: where a witness cuts its hashes.
std::vector<uint64_t> piece_starts(const std::vector<SampleSpan>& spans);

/// A job's piece files and their list, in its output's folder: each created as ours, marked as
/// being written and removed by an interrupt, as the output is, and removed when this ends.
struct PieceFiles {
  PieceFiles() = default;
  ~PieceFiles();
  PieceFiles(const PieceFiles&) = delete;
  PieceFiles& operator=(const PieceFiles&) = delete;

  /// Creates `count` piece files and the list that names them beside `output`; false, with
  /// *error set, when one cannot be made (those made are removed again).
  bool claim(const std::string& output, std::size_t count, std::string* error);
  /// Removes every file still held; false, with *error set, for one that cannot be.
  bool remove_all(std::string* error);

  std::vector<std::string> pieces;  ///< the pieces' paths, in order
  std::string list;                 ///< the concat list's path, which names them
};

/// How one piece's run went: whether its output is whole, else why not and ffmpeg's log.
struct PieceRun {
  bool started = false;  ///< its ffmpeg could start; when not, `why` says why
  bool done = false;
  /// Its ffmpeg failed before any sample went through (a build without the muxer asked for).
  bool nothing_through = false;
  std::string why;  ///< our own finding; empty when ffmpeg's log is all there is
  std::string log;  ///< ffmpeg's log, for a run that failed
};

/// One piece's work: given the flag that stops its child once another piece has failed, and
/// the watcher of its ffmpeg's statistics lines.
using PieceWork = std::function<PieceRun(std::size_t piece, const std::atomic<bool>& stop,
                                         const ErrWatcher& stats)>;

/// Runs every piece's work at once on the workers, showing their progress together as one
/// run of `total_seconds`; true when each is done, else the first failure's run in *failed
/// (every other child stopped as soon as it failed).
bool run_pieces(std::size_t count, const PieceWork& work, double total_seconds, Workers& workers,
                Report& report, PieceRun* failed);

}  // namespace tessalind
