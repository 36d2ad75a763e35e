#include "main.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "batch.h"
#include "console.h"
#include "interrupt.h"
#include "subprocess.h"

namespace tessalind {

int run_from_console(const std::vector<std::string>& arguments) {
  // Before any thread starts, so that every thread leaves interrupts to the cleanup.
  stop_children_on_interrupt();
  prepare_console();
  BatchOptions options;
  options.out_is_terminal = output_is_terminal();
  options.columns = terminal_columns();
  if (const char* workers = std::getenv("TESSALIND_JOBS")) options.workers_setting = workers;
  if (const char* verify = std::getenv("TESSALIND_VERIFY")) options.verify_setting = verify;
  if (const char* subfolders = std::getenv("TESSALIND_SUBFOLDERS"))
    options.subfolders_setting = subfolders;
  if (const char* output = std::getenv("TESSALIND_OUTPUT")) options.output_setting = output;
  if (const char* existing = std::getenv("TESSALIND_EXISTING")) options.existing_setting = existing;
  if (const char* check = std::getenv("TESSALIND_CHECK")) options.check_setting = check;
  options.processors = usable_processors();
  int status = run_batch(arguments, std::cout, std::cin, options);
  // Out through the console's stream buffer before restore_console takes it away.
  std::cout.flush();
  // A reader gone after the jobs (at the summary or the pause) ends the run as one gone during
  // them; every output was told of by then, so none is removed.
  stop_if_console_gone(std::cout);
  restore_console();
  return status;
}

}  // namespace tessalind
