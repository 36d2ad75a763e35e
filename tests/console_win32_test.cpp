// Our UTF-8 text on its way to a Windows console: handed over as UTF-16 in whole characters,
// one call per line or flushed piece, since a console decodes no character split between writes.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "console-win32.h"
#include "console.h"
#include "printer.h"
#include "progress.h"
#include "text-win32.h"
#include "text.h"

namespace {

using namespace tessalind;

// A console that keeps each call's text.
struct Calls {
  std::vector<std::wstring> texts;
  bool refuse = false;
  // The returned function keeps a pointer to this object, so a Calls must outlive the
  // ConsoleBuffer it feeds; the tests declare it first, which destroys it last.
  ConsoleWriter writer() {
    return [this](std::wstring_view text) {
      // The text is copied, as a view may not outlast the call, and it is recorded even when the
      // call is then refused.
      texts.emplace_back(text);
      return !refuse;
    };
  }
};

// What the program writes: some bytes, then a flush or not; `by_byte` puts them one at a time,
// as the C runtime's unbuffered stdout did.
struct Write {
  std::string bytes;
  bool flush = false;
  bool by_byte = false;
};

struct ConsoleCase {
  const char* what;
  std::vector<Write> writes;
  // Compared as a whole list, so text that is right but split or joined differently fails the
  // case.
  std::vector<std::wstring> calls;
};

TEST(ConsoleBuffer, HandsOverWholeCharactersOneCallPerLineOrFlushedPiece) {
  // In the BMP case, F0, 9F and 8E are each flushed and give no call; B5 completes U+1F3B5, which
  // goes out with its line end. Waiting is only for bytes that can still become a character: no
  // character starts E0 80, so that pair gives two U+FFFD at once.
  const std::vector<ConsoleCase> cases = {
      {"a line written in pieces goes out at its end",
       {{"  "}, {"\u2705"}, {" ALAC conversion successful!\n"}},
       {L"  \u2705 ALAC conversion successful!\n"}},
      {"one byte at a time",
       {{"Converting: 録音.wav\n", false, true}},
       {L"Converting: 録音.wav\n"}},
      {"several lines in one write",
       {{"WAV \u21C4 ALAC\n  \u274C failed\n"}},
       {L"WAV \u21C4 ALAC\n  \u274C failed\n"}},
      {"a flushed piece without a line end, as the progress line",
       {{"\r  [####----]  50%", true}},
       {L"\r  [####----]  50%"}},
      {"a character cut between two flushed pieces waits for its last byte",
       {{"Converting: 録\xE9\x9F", true}, {"\xB3.wav\n"}},
       {L"Converting: 録", L"音.wav\n"}},
      {"a character outside the BMP cut after each byte: one call, the surrogate pair whole",
       {{"\xF0", true}, {"\x9F", true}, {"\x8E", true}, {"\xB5\n", true}},
       {L"\U0001F3B5\n"}},
      {"bytes nothing can complete show now as U+FFFD",
       {{"\xFF", true},
        {"\xE0\x80", true},
        {"\xE3"
         "A\n"}},
       {L"\uFFFD", L"\uFFFD\uFFFD", L"\uFFFDA\n"}},
      {"a flush with nothing new writes nothing", {{"line\n", true}, {"", true}}, {L"line\n"}},
  };
  for (const ConsoleCase& c : cases) {
    Calls console;
    ConsoleBuffer buffer(console.writer());
    std::ostream out(&buffer);
    for (const Write& write : c.writes) {
      if (write.by_byte) {
        // put() passes single characters to the buffer, where << inserts the string as a block.
        for (char byte : write.bytes) out.put(byte);
      } else {
        out << write.bytes;
      }
      if (write.flush) out.flush();
    }
    EXPECT_TRUE(out.good()) << c.what;
    // Checked while the buffer still exists, so text that went out only on its destruction would
    // be missed here.
    EXPECT_EQ(console.texts, c.calls) << c.what;
  }
}

TEST(ConsoleBuffer, AConsoleThatRefusesTheTextFailsTheStream) {
  // One text ends its line and the other does not, so the second has only the flush to send it.
  for (const std::string& text : {std::string("a line\n"), std::string("\r  [###---]")}) {
    Calls console;
    console.refuse = true;
    ConsoleBuffer buffer(console.writer());
    std::ostream out(&buffer);
    out << text << std::flush;
    EXPECT_FALSE(out.good()) << text;
  }
}

TEST(ConsoleBuffer, EachPieceThePrinterSendsIsOneCall) {
  Calls console;
  ConsoleBuffer buffer(console.writer());
  std::ostream out(&buffer);
  Printer printer(out, true, 60);
  printer.begin({"[1/1] "});
  printer.print(0, "Converting: 録音.wav\n  Executing ALAC conversion...\n");
  RunProgress progress;
  progress.now.seconds = 31;
  progress.total_seconds = 3912;
  progress.started = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  printer.progress(0, progress);
  printer.print(0, "  \u2705 ALAC conversion successful!\n");
  // The progress line is erased in a call of its own before the next text. Both helpers need the
  // width given to the Printer, 60, or the expected strings differ.
  const std::vector<std::wstring> calls = {
      L"[1/1] ",
      L"Converting: 録音.wav\n  Executing ALAC conversion...\n",
      to_utf16(redrawn_progress_line(progress, 60)),
      to_utf16(erased_line(60)),
      L"  \u2705 ALAC conversion successful!\n",
  };
  EXPECT_EQ(console.texts, calls);
}

}  // namespace
