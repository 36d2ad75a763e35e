#include "job_cost.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "format.h"
#include "paths.h"
#include "source_facts.h"

namespace tessalind {
namespace {

// The samples the source's own header counts (frames times channels), by the one reader of its
// format; none where it does not count them (a FLAC of unknown length, compressed samples).
std::optional<uint64_t> samples_by_header(const std::string& path, Container container) {
  const std::optional<SourceFacts> facts = read_source_facts(path, container, FactsDepth::Header);
  if (!facts || !facts->sample_frames || facts->channels <= 0) return std::nullopt;
  return *facts->sample_frames * static_cast<uint64_t>(facts->channels);
}

uint64_t size_as_samples(const std::string& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(file_system_path(path), ec);
  // A size that cannot be read counts as 0, the lowest cost; 1,001 bytes count as 500 samples.
  return ec ? 0 : static_cast<uint64_t>(size / 2);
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
