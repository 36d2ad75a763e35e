// The way back: the original WAV written again from the chunks its M4A keeps, around the
// samples ffmpeg decodes as raw PCM, and proven whole, the original's samples and, when nothing
// changed, the original's very bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "chunk_store.h"
#include "convert.h"
#include "report.h"
#include "subprocess.h"

namespace tessalind {

/// How a restored WAV's samples are written.
struct Restoration {
  RestoreChoices choices;       ///< what the restored file takes in place of the stored pieces
  std::string codec;            ///< the PCM ffmpeg decodes to, which the samples are hashed as
  int bits = 16;                ///< the width each sample takes in the file
  bool same_format = true;      ///< the samples are in the original's own format
  bool tags_edited = false;     ///< the M4A's tags changed after the conversion
  std::string source_format;    ///< the original's sample format, as a line names it
  uint64_t expected_bytes = 0;  ///< of the samples, as the probe counted them
};

/// The store of the original WAV's chunks the job's M4A keeps, as its facts read it; none without
/// one, or, after a line saying so, when it is damaged.
std::optional<ChunkStore> kept_store(const Job& job, Report& report);

/// How the original comes back from this M4A; none, after a line saying why, when it cannot.
std::optional<Restoration> plan_restoration(const Job& job, const ChunkStore& store,
                                            Report& report);

/// How the way back with the original's chunks ended.
enum class RestoreOutcome {
  Restored,    ///< the WAV is written, proven whole and its samples verified
  Failed,      ///< the job fails, after the lines that say why
  NotRebuilt,  ///< ffmpeg failed before any sample went through, after a line saying why; the
               ///< claimed output may hold our pieces, which the plain way back replaces
};

/// M4A to WAV when the M4A keeps the original's chunks: the WAV written from them around the
/// decoded samples, proven whole, its samples verified and its bytes compared with the
/// original's; the tag chunks written anew by the tag step when the tags were edited.
RestoreOutcome restore_original(const Job& job, const ChunkStore& store, const Restoration& plan,
                                const Runner& runner, Report& report);

}  // namespace tessalind
