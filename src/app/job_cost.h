// What a job will cost before it starts, read from its source's header: the batch starts the
// costliest first, so that no long file is left to run alone at the end.
#pragma once

#include <cstdint>
#include <string>

namespace tessalind {

/// The samples (frames times channels) the source holds, as its header or sample tables give
/// them; for a file neither tells of, its size in bytes over two, as 16-bit samples would be.
uint64_t expected_samples(const std::string& path);

}  // namespace tessalind
