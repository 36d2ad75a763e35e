/*
 * Reads and edits the cover pictures of audio files through TagLib, keeps texts to print when a
 * test fails, and gives the tests scratch folders, file access and a way into the program's own
 * runner. A kept text travels from show_on_failure into one list under a lock; a listener
 * registered with GoogleTest empties that list when a test starts and prints it when a failed one
 * ends. Built without TagLib, the picture functions do nothing or return an empty list.
 */
#include "test_support.h"

#include <algorithm>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "chunk_store.h"

#if TESSALIND_WITH_TAGLIB
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/wavfile.h>
#endif

void forget_kept_chunks(const fs::path& m4a) {
#if TESSALIND_WITH_TAGLIB
  TagLib::MP4::File file(m4a.string().c_str());
  // ASSERT_TRUE records the failure and returns from this function only, so the calling test runs
  // on unless it checks for the failure itself.
  ASSERT_TRUE(file.isValid());
  file.tag()->removeItem(tessalind::STORE_ATOM);
  ASSERT_TRUE(file.save());
#else
  (void)m4a;
#endif
}

std::vector<std::string> m4a_covers(const fs::path& m4a) {
  std::vector<std::string> covers;
#if TESSALIND_WITH_TAGLIB
  TagLib::MP4::File file(m4a.string().c_str(), false);
  // An unreadable file and one without covers both give an empty list; the caller cannot tell them
  // apart here.
  if (!file.isValid() || !file.tag()->contains("covr")) return covers;
  // Built from pointer and size, since image data holds zero bytes that would cut a C string
  // short.
  for (const TagLib::MP4::CoverArt& cover : file.tag()->item("covr").toCoverArtList())
    covers.emplace_back(cover.data().data(), cover.data().size());
#else
  (void)m4a;
#endif
  return covers;
}

void set_m4a_covr(const fs::path& m4a, const std::string& image, int data_type) {
#if TESSALIND_WITH_TAGLIB
  TagLib::MP4::File file(m4a.string().c_str());
  ASSERT_TRUE(file.isValid());
  TagLib::MP4::CoverArtList covers;
  covers.append(TagLib::MP4::CoverArt(static_cast<TagLib::MP4::CoverArt::Format>(data_type),
                                      TagLib::ByteVector(image.data(), image.size())));
  // setItem replaces the whole item, so covers the file had before are gone.
  file.tag()->setItem("covr", covers);
  ASSERT_TRUE(file.save());
#else
  (void)m4a;
  (void)image;
  (void)data_type;
#endif
}

std::vector<WavPicture> wav_id3_pictures(const fs::path& wav) {
  std::vector<WavPicture> pictures;
#if TESSALIND_WITH_TAGLIB
  TagLib::RIFF::WAV::File file(wav.string().c_str(), false);
  // ID3v2Tag() gives a tag object even when the file has none, so presence is asked for
  // separately.
  if (!file.isValid() || !file.hasID3v2Tag()) return pictures;
  for (const TagLib::ID3v2::Frame* frame : file.ID3v2Tag()->frameList("APIC")) {
    const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
    // TagLib may hold a frame with this ID as another class, when it could not parse it as a
    // picture; such a frame is passed over.
    if (!picture) continue;
    pictures.push_back({std::string(picture->picture().data(), picture->picture().size()),
                        picture->mimeType().to8Bit(true), static_cast<int>(picture->type())});
  }
#else
  (void)wav;
#endif
  return pictures;
}

namespace {

// What Wine's loader says, with its errors of memory shown, when a new Wine process finds the
// address of its shared user data page taken and dies before its program runs.
const char* const WINE_START_FAULT = "failed to map the shared user data";

/// The texts the test now running keeps for its failure; tests may run programs from threads.
struct ShownOnFailure {
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> texts;
};

ShownOnFailure& shown_on_failure() {
  // Built on first use, so it is ready for whoever calls first during static initialisation, and
  // its construction is safe between threads.
  static ShownOnFailure shown;
  return shown;
}

// Prints a failed test's kept texts, after its failures and before its verdict; forgets them
// at every test's start.
struct ShowKeptTextsOnFailure : testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    std::lock_guard<std::mutex> held(shown_on_failure().lock);
    shown_on_failure().texts.clear();
  }

  void OnTestEnd(const testing::TestInfo& test) override {
    // Held while printing too. The mutex is not recursive, so nothing called from here may use
    // show_on_failure.
    std::lock_guard<std::mutex> held(shown_on_failure().lock);
    if (!test.result()->Failed()) return;
    for (const auto& [what, text] : shown_on_failure().texts) {
      if (text.find(WINE_START_FAULT) == std::string::npos) continue;
      std::cout << "*** This test met a fault of Wine's, not of the program's: a Wine process "
                   "could not map its shared user data and died at its start (Wine's preloader, "
                   "package wine64-preloader, reserves that address).\n";
      // One notice is enough, however many of the texts carry the fault.
      break;
    }
    for (const auto& [what, text] : shown_on_failure().texts)
      std::cout << "=== " << what << "\n" << text << "=== end of " << what << "\n";
    std::cout << std::flush;
  }
};

[[maybe_unused]] const bool kept_texts_shown = [] {
  // Runs before main, as the initialiser of a variable that exists only for this effect.
  // GoogleTest takes ownership of the listener. It calls end events in reverse order of
  // registration, so a listener appended after the default printer prints before that printer's
  // verdict.
  testing::UnitTest::GetInstance()->listeners().Append(new ShowKeptTextsOnFailure);
  return true;
}();

}  // namespace

std::string whole_output(const CommandRun& run) {
  std::ostringstream text;
  text << "exit status " << run.exit_status;
  if (run.hung) text << ", killed as hung after " << RUN_LIMIT_SECONDS << " s";
  text << "\n--- standard output ---\n" << run.out;
  // Keeps the next heading on a line of its own: output "a" gains a line feed, "a\n" and empty
  // output do not.
  if (!run.out.empty() && run.out.back() != '\n') text << "\n";
  text << "--- standard error ---\n" << run.err;
  if (!run.err.empty() && run.err.back() != '\n') text << "\n";
  return text.str();
}

void show_on_failure(const std::string& what, const std::string& text) {
  std::lock_guard<std::mutex> held(shown_on_failure().lock);
  shown_on_failure().texts.emplace_back(what, text);
}

FileShownOnFailure::~FileShownOnFailure() {
  std::error_code ec;
  // The bytes are taken before the file is removed below. The error_code forms keep a file system
  // error from throwing out of a destructor.
  show_on_failure(
      what, fs::exists(file, ec) ? read_bytes(file) : "(no such file: " + file.string() + ")\n");
  if (remove) fs::remove(file, ec);
}

ScratchDir::ScratchDir() {
  // create_directory is false when the name is taken, so no two tests share a folder.
  static std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = fs::temp_directory_path() / ("tessalind-test-" + std::to_string(random()));
    // Only a taken name leads to another try; other errors, such as a missing parent folder, throw
    // at once.
    if (fs::create_directory(path)) return;
  }
  throw std::runtime_error("no scratch folder could be made");
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Tests take rights away from folders; give them back so everything goes.
  for (auto it = fs::recursive_directory_iterator(
           path, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Rights are added before the increment, which is when the iterator opens this folder to go
    // down into it. Links are left out because permissions follows them and would change a target
    // outside the scratch folder.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path, ignored);
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  // Reads to the end of the stream without asking for a size, so it also works on /proc files,
  // whose reported size is zero. A file that cannot be opened gives an empty string, which
  // tools_working_in relies on for /proc entries without a command line.
  all << in.rdbuf();
  return all.str();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           folder, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // is_regular_file follows links, hence the second check. Empty folders leave no trace in the
    // result.
    if (it->is_regular_file(ec) && !it->is_symlink(ec))
      files[it->path().string()] = read_bytes(it->path());
  }
  return files;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order; sorting makes the result comparable with a written
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  // "a\n\nb\n" gives "a", "", "b", and empty text gives no lines. A carriage return before the
  // line feed stays in the line.
  return lines;
}

Ran ran(const std::vector<std::string>& argv, tessalind::Capture out, tessalind::Capture err,
        const tessalind::ErrWatcher& watch_err) {
  Ran result;
  // Ran derives from ChildResult, so the runner fills that part of the result in place, with the
  // error text beside it.
  result.started = tessalind::run_child({argv, out, err, watch_err}, &result, &result.error);
  return result;
}
