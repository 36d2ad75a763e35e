// The batch's input files: the paths its arguments name and the WAV and M4A files found
// directly inside named folders, put in batch order with each file once.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tessalind {

/// The WAV and M4A files named by the arguments or found directly inside named folders, in
/// their normal form, but those another run is still writing; each folder scanned and each path
/// skipped is told on `out`.
std::vector<std::string> gather_input_files(const std::vector<std::string>& arguments,
                                            std::ostream& out);

/// The files in batch order, their paths sorted, each file once however many names it was
/// found under.
std::vector<std::string> in_batch_order(std::vector<std::string> files);

}  // namespace tessalind
