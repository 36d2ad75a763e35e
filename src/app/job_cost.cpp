/*
 * Turns a path into a sample count. The format looked up from the file's name gives the container,
 * the container picks the reader, and frames times channels is the answer. A reader that fails or
 * finds no usable count gives nullopt, and then half the file's size stands in.
 */
#include "job_cost.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "aiff.h"
#include "flac_stream.h"
#include "format.h"
#include "output_check.h"
#include "paths.h"
#include "wav_format.h"

namespace tessalind {
namespace {

std::optional<uint64_t> wav_samples(const std::string& path) {
  const std::optional<WavSampleFormat> format = read_wav_sample_format(path);
  if (!format) return std::nullopt;
  // Both factors are widened before they are multiplied, so a product past 32 bits survives:
  // 1,500,000,000 frames of 4 channels give 6,000,000,000.
  return static_cast<uint64_t>(format->sample_frames) * static_cast<uint64_t>(format->channels);
}

// An M4A's sample tables count its frames, whatever its codec packs them into.
std::optional<uint64_t> mp4_samples(const std::string& path) {
  OutputFacts facts;
  std::string error;
  if (!read_output_facts(path, &facts, &error) || facts.channels <= 0) return std::nullopt;
  return static_cast<uint64_t>(facts.sample_frames) * static_cast<uint64_t>(facts.channels);
}

// An encoder that did not know the length writes 0 frames: such a file counts by its size.
std::optional<uint64_t> flac_samples(const std::string& path) {
  const std::optional<FlacStreamInfo> info = read_flac_stream_info(path);
  if (!info || info->sample_frames == 0) return std::nullopt;
  return info->sample_frames * static_cast<uint64_t>(info->channels);
}

std::optional<uint64_t> aiff_samples(const std::string& path) {
  const std::optional<AiffFacts> facts = read_aiff(path);
  // Each count can be absent on its own, and a negative channel count would wrap to a huge one in
  // the cast below.
  if (!facts || !facts->channels || !facts->sample_frames || *facts->channels <= 0)
    return std::nullopt;
  return static_cast<uint64_t>(*facts->sample_frames) * static_cast<uint64_t>(*facts->channels);
}

uint64_t size_as_samples(const std::string& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(file_system_path(path), ec);
  // A size that cannot be read counts as 0, the lowest cost; 1,001 bytes count as 500 samples.
  return ec ? 0 : static_cast<uint64_t>(size / 2);
}

std::optional<uint64_t> samples_by_header(const std::string& path, Container container) {
  switch (container) {
    case Container::Riff:
      return wav_samples(path);
    case Container::Mp4:
      return mp4_samples(path);
    case Container::Flac:
      return flac_samples(path);
    case Container::Iff:
      return aiff_samples(path);
  }
  return std::nullopt;
}

}  // namespace

uint64_t expected_samples(const std::string& path) {
  const Format* format = format_for_name(path);
  std::optional<uint64_t> samples;
  if (format) samples = samples_by_header(path, format->container);
  // Only nullopt falls back to the size: a WAV header that gives 0 frames keeps its 0.
  return samples.value_or(size_as_samples(path));
}

}  // namespace tessalind
