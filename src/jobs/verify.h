// Proving a written file's samples are its source's: the source's samples, as the conversion's
// own ffmpeg run hands them over, hashed in our process; the written file's read back or decoded
// and hashed the same way; the two compared.
#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "report.h"
#include "sha256.h"
#include "subprocess.h"
#include "wav_stream.h"

namespace tessalind {

/// How a job's output is compared with its source.
struct SampleCheck {
  std::string codec;    ///< the PCM both sides are hashed as: "pcm_s16le", "pcm_s24le"...
  std::string how;      ///< what the Verified line says of the comparison: "", " at 24 bits"...
  std::string decoder;  ///< the decoder the written file is read with; empty for ffmpeg's choice
  std::string source_filter;  ///< the filter the source's samples pass before they are hashed,
                              ///< as they pass it on their way into the written file
  bool pcm_wav = false;  ///< the written file is a WAV of `codec` PCM: its data chunk holds the
                         ///< samples as they are, read back without a decode
};

/// The SHA-256 of samples as raw PCM, and how many bytes they took.
struct SampleDigest {
  std::string sha256;  ///< 64 lower-case hex digits
  uint64_t bytes = 0;
};

/// Hashes samples as a child hands them over on its standard output.
struct SampleHasher {
  /// Takes the next piece of raw samples.
  void add_samples(std::string_view samples);
  /// What a child's standard output goes to when it writes a WAV stream (with_source_samples,
  /// sample_arguments): its samples hashed by this hasher, which must outlive the run.
  OutWatcher watcher();
  /// The digest of every sample taken; false, with *error set, when the hash failed or the
  /// stream was no WAV.
  bool finish(SampleDigest* digest, std::string* error);

  Sha256 hash;
  uint64_t bytes = 0;
  WavStreamReader stream;
};

/// Whether the written file's samples, read back or decoded, hash as the source's did
/// (`source`, handed over by the conversion run): the Verified line to print after the success
/// line in *verified, or false after reporting why not.
bool verify_output(const std::string& output_path, const SampleCheck& check,
                   const SampleDigest& source, const Runner& runner, std::string* verified,
                   Report& report);

/// The Verified line for samples whose hash was proven another way.
std::string verified_line(const SampleCheck& check, const std::string& hash);

/// The SHA-256, in hex, of every byte of the file, read in our process; false, with *error set,
/// when it cannot be read.
bool file_sha256(const std::string& path, std::string* hash, std::string* error);

/// A whole file's SHA-256, read in a thread of its own beside other work (the conversion that
/// reads the same file); the thread is waited for by take() or at the end of its life.
struct FileHash {
  FileHash() = default;
  ~FileHash();
  FileHash(const FileHash&) = delete;
  FileHash& operator=(const FileHash&) = delete;

  /// Starts reading the file.
  void start(const std::string& path);
  /// The hash, once the reading has ended; false, with *error set, when it failed or never
  /// started.
  bool take(std::string* hash, std::string* error);

 private:
  std::future<void> reading_;
  std::string hash_, error_ = "the file was not hashed";
  bool hashed_ = false;
};

/// Whether TESSALIND_VERIFY, as the environment gave it, leaves verification on.
bool verification_on(const std::optional<std::string>& setting);

/// The warning line for a TESSALIND_VERIFY that is neither 0 nor 1; empty for a good one or none.
std::string verify_setting_warning(const std::optional<std::string>& setting);

}  // namespace tessalind
