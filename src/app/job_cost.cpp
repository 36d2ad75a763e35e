#include "job_cost.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "format.h"
#include "output_check.h"
#include "paths.h"
#include "wav_format.h"

namespace tessalind {
namespace {

std::optional<uint64_t> wav_samples(const std::string& path) {
  const std::optional<WavSampleFormat> format = read_wav_sample_format(path);
  if (!format) return std::nullopt;
  return static_cast<uint64_t>(format->sample_frames) * static_cast<uint64_t>(format->channels);
}

// An M4A's sample tables count its frames, whatever its codec packs them into.
std::optional<uint64_t> mp4_samples(const std::string& path) {
  OutputFacts facts;
  std::string error;
  if (!read_output_facts(path, &facts, &error) || facts.channels <= 0) return std::nullopt;
  return static_cast<uint64_t>(facts.sample_frames) * static_cast<uint64_t>(facts.channels);
}

uint64_t size_as_samples(const std::string& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(file_system_path(path), ec);
  return ec ? 0 : static_cast<uint64_t>(size / 2);
}

}  // namespace

uint64_t expected_samples(const std::string& path) {
  const Format* format = format_for_name(path);
  std::optional<uint64_t> samples;
  if (format && std::string(format->codec) == "pcm") samples = wav_samples(path);
  else if (format && std::string(format->codec) == "alac") samples = mp4_samples(path);
  return samples.value_or(size_as_samples(path));
}

}  // namespace tessalind
