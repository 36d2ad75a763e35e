/*
 * Passes the arguments on unchanged, without the program's name.
 */
#include <string>
#include <vector>

#include "main.h"

int main(int argc, char** argv) {
  return tessalind::run_from_console(std::vector<std::string>(argv + 1, argv + argc));
}
