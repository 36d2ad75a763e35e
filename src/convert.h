// The two conversion jobs: WAV to ALAC and M4A to WAV, each telling its steps to a stream.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "probe.h"

namespace tessalind {

/// The output path after success, none after failure.
using ConversionResult = std::optional<std::string>;

/// Converts a WAV file into an ALAC ".m4a" file beside it; a success is an output proven whole.
/// When `out` is a terminal, a progress line stands under each run while it lasts.
ConversionResult wav_to_alac(const std::string& path, const ProbeResult& source, std::ostream& out,
                             bool out_is_terminal = false);

/// Converts an M4A file into a PCM ".wav" file beside it; a success is an output proven whole.
/// When `out` is a terminal, a progress line stands under each run while it lasts.
ConversionResult alac_to_wav(const std::string& path, const ProbeResult& source, std::ostream& out,
                             bool out_is_terminal = false);

}  // namespace tessalind
