// The batch's input files: the paths its arguments name and the files of the formats we read
// found inside named folders (directly, or in every subfolder too when asked), put in batch
// order with each file once.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tessalind {

/// The files of the formats we read named by the arguments or found directly inside named
/// folders, and with `subfolders` inside every folder below them, in their normal form, but those
/// another run is still writing; each folder scanned and each path skipped is told on `out`.
std::vector<std::string> gather_input_files(const std::vector<std::string>& arguments,
                                            std::ostream& out, bool subfolders = false);

/// The files in batch order, their paths sorted, each file once however many names it was
/// found under.
std::vector<std::string> in_batch_order(std::vector<std::string> files);

}  // namespace tessalind
