// A re-run that passes over what is done: whether the file at a source's first-choice output name
// already holds the source's samples, proven by the hash of the samples it keeps against the
// witness's hash of the source, and by reading or decoding it, never by its name or its date.
#pragma once

#include <string>

#include "convert.h"
#include "subprocess.h"

namespace tessalind {

/// What the file at the job's first-choice output name is to the job.
enum class ExistingOutput {
  None,       ///< nothing is there, or no file: the name is the free-name rule's to give
  Holds,      ///< a file that holds the source's samples, proven: the source is passed over
  NotProven,  ///< a file that does not prove out: it stays, and the source takes a free name
};

/// The job's first-choice output name: its source's stem with its target's extension, in the
/// folder outputs go to.
std::string first_choice_output(const Job& job);

/// Whether the file at the job's first-choice output name holds its source's samples; for
/// NotProven, *why says in a few words why not ("x.m4a differs from the source").
ExistingOutput existing_output(const Job& job, const Runner& runner, std::string* why);

}  // namespace tessalind
