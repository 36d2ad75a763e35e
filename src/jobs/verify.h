// Proving a written file's samples are its source's: the source hashed in the conversion's own
// ffmpeg run, the written file decoded and hashed after it, the two compared.
#pragma once

#include <optional>
#include <string>

#include "report.h"
#include "subprocess.h"

namespace tessalind {

/// How a job's output is compared with its source.
struct SampleCheck {
  std::string codec;    ///< the PCM both sides are hashed as: "pcm_s16le", "pcm_s24le"...
  std::string how;      ///< what the Verified line says of the comparison: "", " at 24 bits"...
  std::string decoder;  ///< the decoder the written file is read with; empty for ffmpeg's choice
  std::string source_filter;  ///< the filter the source's samples pass before they are hashed,
                              ///< as they pass it on their way into the written file
};

/// The SHA-256, in hex, of the samples ffmpeg's hash muxer hashed ("SHA256=…"); none when it
/// wrote none. The hash of a whole file is file_sha256's.
std::optional<std::string> read_sample_hash(const std::string& muxer_output);

/// The text without the hash muxer's "SHA256=…" line, which is no error.
std::string without_sample_hash(const std::string& text);

/// Whether the written file's samples, decoded, hash as the source's did in the conversion run
/// (whose standard output is `run_out`): the Verified line to print after the success line in
/// *verified, or false after reporting why not.
bool verify_output(const std::string& output_path, const SampleCheck& check,
                   const std::string& run_out, const Runner& runner, std::string* verified,
                   Report& report);

/// The Verified line for samples whose hash was proven another way.
std::string verified_line(const SampleCheck& check, const std::string& hash);

/// The SHA-256, in hex, of every byte of the file; false, with *error set, when ffmpeg cannot
/// read it.
bool file_sha256(const std::string& path, const Runner& runner, std::string* hash,
                 std::string* error);

/// Whether TESSALIND_VERIFY, as the environment gave it, leaves verification on.
bool verification_on(const std::optional<std::string>& setting);

/// The warning line for a TESSALIND_VERIFY that is neither 0 nor 1; empty for a good one or none.
std::string verify_setting_warning(const std::optional<std::string>& setting);

}  // namespace tessalind
