#include <string>
#include <vector>

#include "main.h"
#include "text-win32.h"

// Windows hands the arguments over as UTF-16; inside they are UTF-8 like every other text.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(tessalind::to_utf8(argv[i]));
  return tessalind::run_from_console(arguments);
}
