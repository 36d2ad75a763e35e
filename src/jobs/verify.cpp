#include "verify.h"

#include <atomic>

#include "ffmpeg.h"
#include "file_io.h"
#include "text.h"
#include "wav_file.h"

namespace tessalind {
namespace {

// Enough of the hash for a reader to compare by eye with another tool's.
constexpr size_t SHOWN_DIGITS = 16;

void report_failure(const std::string& why, const std::string& details, Report& report) {
  report.line("  ❌ Verification failed: " + why);
  if (!details.empty()) report.lines("  Error details: " + details);
}

// The samples of a WAV of our writing are its data chunk's whole frames, byte for byte the raw
// PCM a decode would give: read back and hashed with no ffmpeg. A part of a frame after them (an
// original's, kept) is no sample.
bool hash_wav_samples(const std::string& path, SampleDigest* digest, std::string* error) {
  FileHandle file = NO_FILE;
  if (!open_file(path, false, &file, error)) return false;
  int64_t length = 0;
  std::optional<WavFile> wav;
  if (file_length(file, &length, error))
    wav = read_wav_file(file_reader(file), static_cast<uint64_t>(length));
  close_file(file);
  const RiffChunk* samples = wav ? wav->samples() : nullptr;
  if (!samples || !wav->fmt) {
    *error = "it holds no samples chunk";
    return false;
  }
  digest->bytes = samples->size - wav->partial_bytes;
  return sha256_of_file(path, samples->body(), digest->bytes, &digest->sha256, error);
}

// Runs the decode the request asks for, hashed as it arrives.
bool hash_run(ChildRequest request, const std::string& path, const Runner& runner,
              SampleDigest* digest, std::string* error) {
  SampleHasher hasher;
  request.watch_out = hasher.watcher();
  ChildResult run;
  if (!runner(request, &run, error)) return false;
  if (run.exit_status == 0) return hasher.finish(digest, error);
  *error = run.signal != 0 ? "ffmpeg was ended by " + describe_signal(run.signal)
                           : trim_white_space(ffmpeg_error_lines(log_with_paths(run.err, {path})));
  if (error->empty()) *error = "ffmpeg exited with status " + std::to_string(run.exit_status);
  return false;
}

// The written file decoded by ffmpeg onto its standard output, hashed as it arrives.
bool hash_decoded_samples(const std::string& path, const SampleCheck& check, const Runner& runner,
                          SampleDigest* digest, std::string* error) {
  return hash_run(
      {sample_arguments(path, check.codec, check.decoder), Capture::Drop, Capture::Lossy}, path,
      runner, digest, error);
}

// What the decode of one span gave.
struct SpanDecode {
  bool decoded = false;
  bool stopped = false;  // ended for another span's failure
  SampleDigest digest;
  std::string error;
};

// The written file's spans decoded at once, each hashed alone; a failed decode stops the
// others. The digest is of the whole when every span matches the source's.
std::vector<SpanDecode> decode_spans(const std::string& path, const SampleCheck& check,
                                     const Runner& runner, Workers& workers) {
  std::vector<SpanDecode> decodes(check.pieces.size());
  std::atomic<bool> stop = false;
  std::vector<Task> tasks;
  for (std::size_t k = 0; k < check.pieces.size(); ++k) {
    tasks.push_back([&, k] {
      if (stop) return;
      ChildRequest request{sample_piece_arguments(path, check.codec, check.decoder, check.pieces[k],
                                                  check.rate_hz, check.frames),
                           Capture::Drop, Capture::Lossy};
      request.stop = &stop;
      SpanDecode& decode = decodes[k];
      decode.decoded = hash_run(request, path, runner, &decode.digest, &decode.error);
      // The first to fail stops the others, which then fail for nothing of their own.
      if (!decode.decoded) decode.stopped = stop.exchange(true);
    });
  }
  workers.run(tasks);
  return decodes;
}

// The failure of a check in pieces: the first span that could not be decoded or differs.
bool spans_match(const std::string& path, const SampleCheck& check, const SampleDigest& source,
                 const Runner& runner, Workers& workers, SampleDigest* written, Report& report) {
  const std::vector<SpanDecode> decodes = decode_spans(path, check, runner, workers);
  for (std::size_t k = 0; k < decodes.size(); ++k) {
    if (!decodes[k].decoded) {
      if (decodes[k].stopped || decodes[k].error.empty()) continue;
      report_failure("the written file could not be decoded", decodes[k].error, report);
      return false;
    }
  }
  for (std::size_t k = 0; k < decodes.size(); ++k) {
    if (!decodes[k].decoded) continue;
    written->bytes += decodes[k].digest.bytes;
    if (decodes[k].digest.sha256 == source.piece_sha256[k]) continue;
    const SampleSpan span = check.pieces[k];
    report_samples_differ(check,
                          source.piece_sha256[k] + " (sample frames " +
                              grouped(static_cast<int64_t>(span.first)) + " to " +
                              grouped(static_cast<int64_t>(span.end)) + ")",
                          decodes[k].digest.sha256, report);
    return false;
  }
  // Each span the source's, and the spans end to end the stream: the whole is the source's.
  written->sha256 = source.sha256;
  return true;
}

}  // namespace

void SampleHasher::add_samples(std::string_view samples) {
  hash.add(samples);
  bytes += samples.size();
}

OutWatcher SampleHasher::watcher() {
  return [this](std::string_view piece) {
    return stream.add(piece, [this](std::string_view samples) { add_samples(samples); });
  };
}

bool SampleHasher::finish(SampleDigest* digest, std::string* error) {
  // Nothing at all is no stream to judge; a stream that began otherwise than a WAV is.
  if (!stream.add({}, nullptr)) {
    *error = "ffmpeg's samples did not come as a WAV stream";
    return false;
  }
  digest->bytes = bytes;
  return hash.finish(&digest->sha256, error);
}

bool verify_output(const std::string& output_path, const SampleCheck& check,
                   const SampleDigest& source, const Runner& runner, std::string* verified,
                   Report& report, Workers& workers) {
  SampleDigest written;
  std::string error;
  if (!check.pieces.empty() && source.piece_sha256.size() == check.pieces.size() &&
      !check.pcm_wav) {
    if (!spans_match(output_path, check, source, runner, workers, &written, report)) return false;
  } else if (check.pcm_wav ? !hash_wav_samples(output_path, &written, &error)
                           : !hash_decoded_samples(output_path, check, runner, &written, &error)) {
    report_failure(check.pcm_wav ? "the written file could not be read"
                                 : "the written file could not be decoded",
                   error, report);
    return false;
  }
  // Two hashes of nothing match, and prove nothing: a file with no sample is no copy of one.
  if (written.bytes == 0) {
    report_failure("the written file holds no sample to compare", "", report);
    return false;
  }
  // Nothing at all from the conversion's second output is no source to compare with.
  if (check.witness == WitnessKind::HandedOver && source.bytes == 0) {
    report_failure("the conversion gave no hash of the source's samples", "", report);
    return false;
  }
  if (written.sha256 == source.sha256) {
    *verified = verified_line(check, source);
    return true;
  }
  report_samples_differ(check, source.sha256, written.sha256, report);
  return false;
}

bool decoded_sample_digest(const std::string& path, const std::string& codec, const Runner& runner,
                           SampleDigest* digest, std::string* error) {
  return hash_run({sample_arguments(path, codec, ""), Capture::Drop, Capture::Lossy}, path, runner,
                  digest, error);
}

std::string verified_line(const SampleCheck& check, const SampleDigest& source) {
  return "  ✓ Verified: every sample matches the source" + check.how + source.said + " (SHA-256 " +
         source.sha256.substr(0, SHOWN_DIGITS) + "…)";
}

void report_samples_differ(const SampleCheck& check, const std::string& source,
                           const std::string& written, Report& report) {
  // A store's hash is of the samples the file was made from, not of a source in hand.
  if (check.witness == WitnessKind::StoredHash) {
    report_failure("the decoded samples differ from those this file was made from",
                   "kept SHA-256 " + source + ", decoded SHA-256 " + written, report);
    return;
  }
  report_failure("the written audio differs from the source",
                 "source SHA-256 " + source + ", written SHA-256 " + written, report);
}

bool file_sha256(const std::string& path, std::string* hash, std::string* error) {
  return sha256_of_file(path, 0, NO_LENGTH, hash, error);
}

bool verification_on(const std::optional<std::string>& setting) {
  return !setting || *setting != "0";
}

bool check_verify_setting(const std::optional<std::string>& setting, std::string* warning) {
  if (!setting || *setting == "0" || *setting == "1") return true;
  *warning = "Warning: TESSALIND_VERIFY=\"" + *setting +
             "\" is neither 0 nor 1 - every output is verified";
  return false;
}

}  // namespace tessalind
