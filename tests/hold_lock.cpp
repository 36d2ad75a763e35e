// Holds the program's own mark on a file, as a run still writing it does: "hold_lock PATH"
// takes the mark through the platform layer, says "holding PATH" on standard output once it
// has it, and holds it until its standard input closes. The Windows build takes a Windows lock,
// which is what the Windows program asks about under Wine.
#include <cstdio>
#include <string>

#include "file_io.h"
#include "output_lock.h"

#ifdef _WIN32
#include "text-win32.h"
#endif

namespace {

int hold(const std::string& path) {
  tessalind::FileHandle file = tessalind::NO_FILE;
  std::string error;
  if (!tessalind::open_file(path, true, &file, &error)) {
    std::fprintf(stderr, "hold_lock: cannot open %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  if (!tessalind::lock_output(file)) {
    std::fprintf(stderr, "hold_lock: cannot lock %s\n", path.c_str());
    return 1;
  }
  std::printf("holding %s\n", path.c_str());
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  tessalind::close_file(file);
  return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  return hold(tessalind::to_utf8(argv[1]));
}
#else
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  return hold(argv[1]);
}
#endif
