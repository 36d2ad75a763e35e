// Shared by the tests: scratch folders, running programs, making and reading audio files.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "subprocess.h"

namespace fs = std::filesystem;

/// A fresh folder under the system's temporary folder, removed with everything in it.
struct ScratchDir {
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  fs::path path;
  fs::path operator/(const std::string& name) const { return path / name; }
};

struct CommandRun {
  int exit_status = -1;  ///< exit code, or 128 + signal
  std::string out;
  std::string err;
  bool hung = false;  ///< still running after RUN_LIMIT_SECONDS, so killed with its children
};

/// How long one run of a program may take here before the test kills it, and every process it
/// started, as hung: far past the slowest run (a 4 GiB conversion, about a minute), and short
/// of ctest's limit for a test, so that a hang fails with the program's output.
constexpr int RUN_LIMIT_SECONDS = 480;

/// The run as a failure shows it: how it ended, then both of its streams whole.
std::string whole_output(const CommandRun& run);

/// Keeps a text that a failure of the test now running shows: run_tessalind keeps each run's
/// whole output, and a test the program's transcript written elsewhere. When the test fails,
/// every text it kept is printed after its failures, each under `what`.
void show_on_failure(const std::string& what, const std::string& text);

struct CommandOptions {
  std::string cwd;                         ///< empty: ours
  std::map<std::string, std::string> env;  ///< set or replaced in the child's environment
  std::string input;                       ///< standard input; /dev/null when empty
  std::vector<std::string> prefix;         ///< put before argv (setpriv and the like)
};

/// Keeps a file's bytes, as they are when the guard goes, for show_on_failure: the output of a
/// program that a test started on its own, with its standard output in that file. A file
/// outside the test's scratch folder is removed then, when `remove` says so.
struct FileShownOnFailure {
  FileShownOnFailure(std::string what, fs::path file, bool remove = false)
      : what(std::move(what)), file(std::move(file)), remove(remove) {}
  ~FileShownOnFailure();
  FileShownOnFailure(const FileShownOnFailure&) = delete;
  FileShownOnFailure& operator=(const FileShownOnFailure&) = delete;
  std::string what;
  fs::path file;
  bool remove;
};

/// Runs argv without a shell, standard input from CommandOptions::input or /dev/null, in a
/// process group of its own that is killed when it runs past RUN_LIMIT_SECONDS.
CommandRun run_command(const std::vector<std::string>& argv, const CommandOptions& options = {});

/// The Windows tessalind.exe the whole-program tests run under Wine instead of the Linux
/// build (TESSALIND_WINDOWS_EXE), or null.
const char* windows_build_under_test();

/// Runs the built tessalind with the arguments; its whole output is shown if the test fails.
CommandRun run_tessalind(const std::vector<std::string>& arguments,
                         const CommandOptions& options = {});

/// Writes a WAV (or any format ffmpeg picks by the name) of a sine tone.
void make_audio(const fs::path& path, int sample_rate, const std::string& sample_format,
                int channels, double seconds = 0.5,
                const std::vector<std::string>& extra_output_args = {});

/// Takes out of an M4A file the original WAV's chunks the way in kept, so that it converts back
/// as an M4A of another making does.
void forget_kept_chunks(const fs::path& m4a);

/// The images of an M4A file's "covr" atom, in order, as TagLib reads them.
std::vector<std::string> m4a_covers(const fs::path& m4a);

/// Sets an M4A file's "covr" atom to this one image with this data type (13 JPEG, 14 PNG, 12
/// GIF, 27 BMP, 0 none), through TagLib: what ffmpeg cannot write.
void set_m4a_covr(const fs::path& m4a, const std::string& image, int data_type);

/// An attached picture of an ID3v2 tag.
struct WavPicture {
  std::string image;
  std::string mime_type;
  int type = -1;  ///< the picture type; 3 is the front cover
};

/// The attached pictures of a WAV file's ID3v2 tag, in order, as TagLib's WAV reader reads them.
std::vector<WavPicture> wav_id3_pictures(const fs::path& wav);

/// The first picture stream's bytes as ffmpeg demuxes them: a "covr" image of an M4A, an
/// ID3v2 picture of a WAV.
std::string first_picture_by_ffmpeg(const fs::path& path);

/// md5 of the first audio stream decoded to 32-bit PCM, so no low bit hides.
std::string audio_md5(const fs::path& path);

/// ffprobe's JSON report of the file (format and streams).
nlohmann::json probe_report(const fs::path& path);

/// The first audio stream of probe_report.
nlohmann::json audio_stream(const fs::path& path);

/// The whole file's bytes.
std::string read_bytes(const fs::path& path);

/// Writes bytes to a file, replacing it.
void write_bytes(const fs::path& path, const std::string& bytes);

/// Every regular file below the folder with its bytes, to show nothing was changed.
std::map<std::string, std::string> snapshot(const fs::path& folder);

/// The names directly in the folder, sorted.
std::vector<std::string> names_in(const fs::path& folder);

/// Writes an executable shell script named `name` into `folder`.
void write_script(const fs::path& folder, const std::string& name, const std::string& body);

/// A PATH value that finds the real ffmpeg and ffprobe after `first` (when not empty).
std::string path_with(const fs::path& first);

/// Sets this process's PATH for the life of the guard, for code that runs programs in-process.
struct PathGuard {
  explicit PathGuard(const std::string& value);
  ~PathGuard();
  PathGuard(const PathGuard&) = delete;
  PathGuard& operator=(const PathGuard&) = delete;
  std::optional<std::string> saved;
};

/// Makes a folder the working directory for the life of the guard.
struct CwdGuard {
  explicit CwdGuard(const fs::path& folder) : saved(fs::current_path()) {
    fs::current_path(folder);
  }
  ~CwdGuard() { fs::current_path(saved); }
  CwdGuard(const CwdGuard&) = delete;
  CwdGuard& operator=(const CwdGuard&) = delete;
  fs::path saved;
};

/// The pids of the processes of these programs ("ffmpeg" or "ffmpeg.exe" for "ffmpeg")
/// running now whose command line names the folder, in either system's separators.
std::vector<std::string> tools_working_in(const fs::path& folder,
                                          const std::vector<std::string>& programs = {"ffmpeg",
                                                                                      "ffprobe"});

/// Another run's mark on a file, as a run still writing it holds it: the hold_lock helper
/// (the Windows one under Wine when the Windows build is under test) started on the path. It
/// holds the mark from the constructor's return, when `holding` is true, until release().
struct HeldMark {
  explicit HeldMark(const fs::path& path);
  ~HeldMark();
  HeldMark(const HeldMark&) = delete;
  HeldMark& operator=(const HeldMark&) = delete;
  /// Closes the helper's input and waits for it to end, and with it the mark; its exit status.
  int release();
  bool holding = false;  ///< the helper said it holds the mark
  std::string said;      ///< what it said on standard output before that
  int pid = -1;
  int input = -1;
  int output = -1;
};

/// What the program's runner did with one child, its failure to start included.
struct Ran : tessalind::ChildResult {
  bool started = false;
  std::string error;  ///< why it could not be started
};

/// Runs argv through the program's own runner.
Ran ran(const std::vector<std::string>& argv, tessalind::Capture out, tessalind::Capture err,
        const tessalind::ErrWatcher& watch_err = {});

/// Splits text into lines at LF (a final LF ends the last line rather than starting one).
std::vector<std::string> split_lines(const std::string& text);
