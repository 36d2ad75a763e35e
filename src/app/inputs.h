// The batch's input files: the paths its arguments name and the files of the formats we read
// found inside named folders (directly, or in every subfolder too when asked), put in batch
// order with each file once.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tessalind {

/// One file the batch takes: its path, and where it lies below the folder it was found in.
struct InputFile {
  std::string path;   ///< in its normal form
  std::string below;  ///< the folders between the named folder and the file; empty for a file
                      ///< named itself or found directly in a named folder
  bool operator==(const InputFile&) const = default;
};

/// The files of the formats we read named by the arguments or found directly inside named
/// folders, and with `subfolders` inside every folder below them but `passed_over` (the folder
/// outputs go to, which holds no sources), in their normal form, but those another run is still
/// writing; each folder scanned and each path skipped is told on `out`.
std::vector<InputFile> gather_input_files(const std::vector<std::string>& arguments,
                                          std::ostream& out, bool subfolders = false,
                                          const std::optional<std::string>& passed_over = {});

/// The files in batch order, their paths sorted, each file once however many names it was
/// found under (the first of them, as the arguments gave it).
std::vector<InputFile> in_batch_order(std::vector<InputFile> files);

}  // namespace tessalind
