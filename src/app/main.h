// The program as the console starts it: its arguments in, its exit status out.
#pragma once

#include <string>
#include <vector>

namespace tessalind {

/// Runs the batch on the arguments (UTF-8, the program's name left out) with the console as it
/// is and the settings the environment gives; the exit status.
int run_from_console(const std::vector<std::string>& arguments);

}  // namespace tessalind
