#include "verify.h"

#include "ffmpeg.h"
#include "text.h"

namespace tessalind {
namespace {

constexpr size_t SHA256_HEX_DIGITS = 64;
// Enough of the hash for a reader to compare by eye with another tool's.
constexpr size_t SHOWN_DIGITS = 16;

void report_failure(const std::string& why, const std::string& details, Report& report) {
  report.line("  ❌ Verification failed: " + why);
  if (!details.empty()) report.line("  Error details: " + details);
}

// The SHA-256 in the hash muxer's "SHA256=…" line, whatever it hashed; none without one.
std::optional<std::string> read_sha256_line(const std::string& muxer_output) {
  const std::string prefix = "SHA256=";
  const size_t at = muxer_output.find(prefix);
  if (at == std::string::npos) return std::nullopt;
  std::string hash = muxer_output.substr(at + prefix.size(), SHA256_HEX_DIGITS);
  if (hash.size() != SHA256_HEX_DIGITS ||
      hash.find_first_not_of("0123456789abcdef") != std::string::npos)
    return std::nullopt;
  return hash;
}

// The SHA-256 of every byte of a file, from the output of file_hash_arguments' run.
std::optional<std::string> read_file_hash(const std::string& muxer_output) {
  return read_sha256_line(muxer_output);
}

}  // namespace

std::optional<std::string> read_sample_hash(const std::string& muxer_output) {
  return read_sha256_line(muxer_output);
}

std::string without_sample_hash(const std::string& text) {
  std::string kept;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(at, 7, "SHA256=") != 0) kept.append(text, at, end - at);
    at = end;
  }
  return kept;
}

bool verify_output(const std::string& output_path, const SampleCheck& check,
                   const std::string& run_out, const Runner& runner, std::string* verified,
                   Report& report) {
  const std::optional<std::string> source = read_sample_hash(run_out);
  // The conversion ran without its hash output's result: nothing to compare with is no pass.
  if (!source) {
    report_failure("the conversion gave no hash of the source's samples", "", report);
    return false;
  }
  ChildResult run;
  std::string error;
  if (!runner({sample_hash_arguments(output_path, check.codec, check.decoder),
               Capture::Strict,
               Capture::Lossy,
               {}},
              &run, &error)) {
    report_failure("the written file could not be decoded", error, report);
    return false;
  }
  const std::optional<std::string> written =
      run.exit_status == 0 ? read_sample_hash(run.out) : std::nullopt;
  if (!written) {
    std::string details = run.signal != 0 ? "ffmpeg was ended by " + describe_signal(run.signal)
                                          : trim_white_space(ffmpeg_error_lines(run.err));
    report_failure("the written file could not be decoded", details, report);
    return false;
  }
  if (*written != *source) {
    report_failure("the written audio differs from the source",
                   "source SHA-256 " + *source + ", written SHA-256 " + *written, report);
    return false;
  }
  *verified = verified_line(check, *source);
  return true;
}

std::string verified_line(const SampleCheck& check, const std::string& hash) {
  return "  ✓ Verified: every sample matches the source" + check.how + " (SHA-256 " +
         hash.substr(0, SHOWN_DIGITS) + "…)";
}

bool file_sha256(const std::string& path, const Runner& runner, std::string* hash,
                 std::string* error) {
  ChildResult run;
  if (!runner({file_hash_arguments(path), Capture::Strict, Capture::Lossy, {}}, &run, error))
    return false;
  std::optional<std::string> read = run.exit_status == 0 ? read_file_hash(run.out) : std::nullopt;
  if (read) {
    *hash = *read;
    return true;
  }
  *error = run.signal != 0 ? "ffmpeg was ended by " + describe_signal(run.signal)
                           : trim_white_space(ffmpeg_error_lines(run.err));
  if (error->empty()) *error = "ffmpeg gave no hash";
  return false;
}

bool verification_on(const std::optional<std::string>& setting) {
  return !setting || *setting != "0";
}

std::string verify_setting_warning(const std::optional<std::string>& setting) {
  if (!setting || *setting == "0" || *setting == "1") return "";
  return "Warning: TESSALIND_VERIFY=\"" + *setting +
         "\" is neither 0 nor 1 - every output is verified";
}

}  // namespace tessalind
