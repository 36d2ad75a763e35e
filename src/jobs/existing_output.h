// A re-run that passes over what is done: whether a file at a source's output names (its first
// choice, or the next free names an earlier run gave) already holds the source's samples, proven
// by the hash of the samples it keeps against the witness's hash of the source, and by reading
// or decoding it, never by its name or its date.
#pragma once

#include <string>

#include "convert.h"
#include "subprocess.h"

namespace tessalind {

/// What the files at the job's output names are to the job.
enum class ExistingOutput {
  None,       ///< nothing is at the first-choice name: the name is the free-name rule's to give
  Holds,      ///< a file there holds the source's samples, proven: the source is passed over
  NotProven,  ///< none there proves out: they stay, and the source takes a free name
};

/// Whether a file at the names the free-name rule gives the job's output (its first choice, then
/// its _2, _3... up to the first name at which nothing is) holds its source's samples: Holds with
/// *holder set to its path; NotProven with *why saying in a few words why the first choice does
/// not ("x.m4a differs from the source").
ExistingOutput existing_output(const Job& job, const Runner& runner, std::string* holder,
                               std::string* why);

}  // namespace tessalind
