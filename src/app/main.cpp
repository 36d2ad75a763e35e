#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "batch.h"
#include "console.h"
#include "interrupt.h"
#include "subprocess.h"
#include "text.h"

namespace {

int run(const std::vector<std::string>& arguments) {
  // Before any thread starts, so that every thread leaves interrupts to the cleanup.
  tessalind::stop_children_on_interrupt();
  tessalind::prepare_console();
  tessalind::BatchOptions options;
  options.out_is_terminal = tessalind::output_is_terminal();
  options.columns = tessalind::terminal_columns();
  if (const char* workers = std::getenv("TESSALIND_JOBS")) options.workers_setting = workers;
  if (const char* verify = std::getenv("TESSALIND_VERIFY")) options.verify_setting = verify;
  if (const char* subfolders = std::getenv("TESSALIND_SUBFOLDERS"))
    options.subfolders_setting = subfolders;
  options.processors = tessalind::usable_processors();
  int status = tessalind::run_batch(arguments, std::cout, std::cin, options);
  // Out through the console's stream buffer before restore_console takes it away.
  std::cout.flush();
  // A reader gone after the jobs (at the summary or the pause) ends the run as one gone during
  // them; every output was told of by then, so none is removed.
  tessalind::stop_if_console_gone(std::cout);
  tessalind::restore_console();
  return status;
}

}  // namespace

#ifdef _WIN32
// Windows hands the arguments over as UTF-16; inside they are UTF-8 like every other text.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(tessalind::to_utf8(argv[i]));
  return run(arguments);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
