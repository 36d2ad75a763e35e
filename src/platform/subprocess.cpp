// What both platforms' runners share: the decoding of what was read.
#include "subprocess.h"

#include "text.h"

namespace tessalind {

void decode_capture(Capture mode, const std::string& bytes, std::string& text, bool& valid) {
  if (mode == Capture::Strict) {
    valid = is_valid_utf8(bytes);
    text = valid ? normalize_line_ends(bytes) : std::string();
  } else if (mode == Capture::Lossy) {
    text = normalize_line_ends(drop_invalid_utf8(bytes));
  }
}

}  // namespace tessalind
