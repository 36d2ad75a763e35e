#include <string>
#include <vector>

#include "batch.h"
#include "media_tools.h"

int main(int argc, char** argv) {
  stop_children_on_interrupt();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return run_batch(arguments);
}
