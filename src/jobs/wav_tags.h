// Carrying an M4A file's tags and cover into an ID3v2 chunk of its WAV copy, as ffmpeg's WAV
// writer has no place for most of them.
#pragma once

#include <string>
#include <vector>

#include "convert.h"
#include "report.h"
#include "tag_editor.h"

namespace tessalind {

/// The tag step of an M4A-to-WAV job: writes the M4A's mapped atoms and first cover (up to
/// 16 MiB) into the WAV as ID3v2 frames, with its lines, and reports nothing when the M4A has
/// neither; false when writing the WAV failed, so that it may be damaged. `utf16_atoms` are text
/// atoms our own reader found in UTF-16, which the tag library passes over.
bool run_wav_tag_step(const std::string& m4a_path, const std::string& wav_path, Report& report,
                      const std::vector<M4aAtom>& utf16_atoms = {});

/// The text atoms in UTF-16 that the job's M4A holds, as its facts read them.
std::vector<M4aAtom> utf16_atoms_of(const Job& job);

}  // namespace tessalind
