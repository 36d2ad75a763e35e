/*
 * Sets up interrupt handling before any work starts, then exits with what run_batch returns for
 * the arguments.
 */
#include <iostream>
#include <string>
#include <vector>

#include "batch.h"
#include "console.h"
#include "subprocess.h"

int main(int argc, char** argv) {
  tessalind::stop_children_on_interrupt();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return tessalind::run_batch(arguments, std::cout, std::cin, tessalind::output_is_terminal());
}
