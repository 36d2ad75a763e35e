// The batch driver: the console dialogue around gathering input files and converting them
// one by one.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace tessalind {

/// The whole run, from the tool check to the closing pause read from `in`; the exit status.
/// When `out` is a terminal, progress lines are drawn in place while files convert.
int run_batch(const std::vector<std::string>& arguments, std::ostream& out, std::istream& in,
              bool out_is_terminal = false);

}  // namespace tessalind
