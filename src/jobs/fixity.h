// A check that writes nothing: each file's samples read or decoded whole, and compared with the
// hash it carries of them where it carries one (the hash an M4A of ours keeps of the samples it
// was made from, a FLAC's STREAMINFO MD5, a WAV's "MD5 " chunk), so that an archive can be
// proven years after it was made.
#pragma once

#include "convert.h"
#include "report.h"
#include "subprocess.h"

namespace tessalind {

/// What the check of one file found.
enum class Fixity {
  Intact,     ///< every sample matches the hash the file carries of them
  Unhashed,   ///< read or decoded whole without an error, with no hash of its samples to compare
  Damaged,    ///< its samples differ from its hash, or it cannot be read or decoded whole
  Unchecked,  ///< it could not be checked at all: no format we read, a file that cannot be opened
};

/// Checks the job's file, whose facts read_facts has read, writing nothing; what it found, after
/// the lines that say so.
Fixity check_fixity(const Job& job, const Runner& runner, Report& report);

}  // namespace tessalind
