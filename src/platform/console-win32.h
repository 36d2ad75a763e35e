// How our UTF-8 text reaches a Windows console: whole characters, in one call each.
#pragma once

#include <functional>
#include <streambuf>
#include <string>
#include <string_view>

namespace tessalind {

/// Hands UTF-16 text to the console in one call; false when the console refused it.
using ConsoleWriter = std::function<bool(std::wstring_view)>;

/// UTF-8 text on its way to a Windows console, which decodes no character split between two
/// writes: gathered, and at each flush and each line end handed to the writer as UTF-16 in one
/// call, an incomplete character at the end kept for the bytes that complete it.
struct ConsoleBuffer : std::streambuf {
  /// Text goes out through `write`.
  explicit ConsoleBuffer(ConsoleWriter write);

 protected:
  int overflow(int c) override;
  std::streamsize xsputn(const char* bytes, std::streamsize size) override;
  int sync() override;

 private:
  bool hand_over();

  ConsoleWriter write_;
  std::string pending_;
};

}  // namespace tessalind
