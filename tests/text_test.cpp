// Text conversions and the repair of tag text read in the wrong character set.
#include "text.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shift_jis_table.h"

namespace {

using namespace tessalind;

// The two markers that make fix_encoding try the repair.
const std::string MARKER_A = "\u00EF\u00BF\u00BD";        // "ï¿½"
// Both markers consist of characters up to U+00FF, so each character can stand for one byte. Here
// these are 0xC3 0xAF 0xC2 0xBD, which decode as Shift_JIS by themselves. MARKER_A gives 0xEF 0xBF
// 0xBD, where 0xEF starts no pair, so it decodes only if a lead byte before it takes 0xEF as its
// second byte.
const std::string MARKER_B = "\u00C3\u00AF\u00C2\u00BD";  // "Ã¯Â½"
// A half-width katakana byte maps to the byte plus 0xFEC0: 0xC3 gives U+FF83 and 0xAF gives
// U+FF6F.
const std::string MARKER_B_DECODED =
    "\uFF83\uFF6F\uFF82\uFF7D";  // its four bytes as half-width katakana

// A case whose expected text equals its input says that the repair was refused. It is refused as a
// whole: one byte that does not decode leaves even the marker as it was.
struct FixCase {
  const char* what;
  std::string input;
  std::string expected;
};

// The expected texts follow from taking each character as one byte and decoding the bytes as
// Shift_JIS. U+0083 and "e" become 0x83 0x65, the pair for U+30C6. The same garbled katakana
// without a marker must come back untouched, as must any input with a character above U+00FF,
// which has no byte to stand for.
TEST(FixEncoding, RepairsOnlyWhatDecodesStrictly) {
  const std::vector<FixCase> cases = {
      {"empty", "", ""},
      {"no marker, however garbled", "\u0083e\u0083X\u0083g \u00C3\u00A9",
       "\u0083e\u0083X\u0083g \u00C3\u00A9"},
      {"first marker after ASCII: 0xEF begins nothing", "abc" + MARKER_A, "abc" + MARKER_A},
      {"first marker at the start", MARKER_A, MARKER_A},
      {"0xE9 0xEF is one pair, 0xBF 0xBD katakana", "\u00E9" + MARKER_A, "\u9D06\uFF7F\uFF7D"},
      {"second marker alone", MARKER_B, MARKER_B_DECODED},
      {"wave dash, not full-width tilde", MARKER_B + "\u0081\u0060", MARKER_B_DECODED + "\u301C"},
      {"the other five pairs JIS X 0208 names differently from code page 932",
       MARKER_B + "\u0081\u0061\u0081\u007C\u0081\u0091\u0081\u0092\u0081\u00CA",
       MARKER_B_DECODED + "\u2016\u2212\u00A2\u00A3\u00AC"},
      {"backslash and tilde stay ASCII", MARKER_B + "\\~", MARKER_B_DECODED + "\\~"},
      {"katakana text behind the marker", MARKER_B + "\u0083e\u0083X\u0083g",
       MARKER_B_DECODED + "\u30C6\u30B9\u30C8"},
      {"first and last kanji of level 2", MARKER_B + "\u0098\u009F\u00EA\u00A4",
       MARKER_B_DECODED + "\u5F0C\u7199"},
      {"NEC row 13 (circled digit)", MARKER_B + "\u0087\u0040", MARKER_B + "\u0087\u0040"},
      {"IBM extension row", MARKER_B + "\u00ED\u0040", MARKER_B + "\u00ED\u0040"},
      {"IBM extension row at 0xFA", MARKER_B + "\u00FA\u0040", MARKER_B + "\u00FA\u0040"},
      {"user-defined area", MARKER_B + "\u00F0\u0040", MARKER_B + "\u00F0\u0040"},
      {"lead byte 0xEB", MARKER_B + "\u00EB\u0040", MARKER_B + "\u00EB\u0040"},
      {"byte 0x80", MARKER_B + "\u0080", MARKER_B + "\u0080"},
      {"no-break space (0xA0)", MARKER_B + " \u00A0", MARKER_B + " \u00A0"},
      {"no-break space before the marker", "\u00A0" + MARKER_B, "\u00A0" + MARKER_B},
      {"byte 0xFF", MARKER_B + "\u00FF", MARKER_B + "\u00FF"},
      {"second byte 0x7F", MARKER_B + "\u0081\u007F", MARKER_B + "\u0081\u007F"},
      {"second byte 0xFD", MARKER_B + "\u0081\u00FD", MARKER_B + "\u0081\u00FD"},
      {"second byte below 0x40", MARKER_B + "\u0081\u0030", MARKER_B + "\u0081\u0030"},
      {"empty cell of row 2", MARKER_B + "\u0081\u00AD", MARKER_B + "\u0081\u00AD"},
      {"empty cell of row 47", MARKER_B + "\u0098\u0073", MARKER_B + "\u0098\u0073"},
      {"first byte at the end", MARKER_B + "\u00E9", MARKER_B + "\u00E9"},
      {"character above U+00FF", MARKER_B + "\u6F22", MARKER_B + "\u6F22"},
  };
  for (const FixCase& c : cases) {
    // The label goes into the failure message because many of these inputs hold control characters
    // that print as nothing useful.
    EXPECT_EQ(fix_encoding(c.input), c.expected) << c.what;
  }
}

// The count is that of JIS X 0208: 524 non-kanji, 2965 kanji of level 1 and 3390 of level 2 make
// 6879. Vendor extensions added to the table would break it.
TEST(ShiftJisTable, HoldsJisX0208WithItsOwnNamesForSixPairs) {
  EXPECT_EQ(SHIFT_JIS_PAIR_COUNT, 6879u);
  // These are the first cell, the full-width backslash, the six pairs where code page 932 chooses
  // other characters (U+FF5E instead of U+301C for 0x8160, for example), the first kanji of level
  // 1 and the last of level 2.
  const std::vector<std::pair<uint16_t, uint16_t>> landmarks = {
      {0x8140, 0x3000}, {0x815F, 0xFF3C}, {0x8160, 0x301C}, {0x8161, 0x2016}, {0x817C, 0x2212},
      {0x8191, 0x00A2}, {0x8192, 0x00A3}, {0x81CA, 0x00AC}, {0x889F, 0x4E9C}, {0xEAA4, 0x7199},
  };
  for (auto [code, code_point] : landmarks) {
    const ShiftJisPair* end = SHIFT_JIS_PAIRS + SHIFT_JIS_PAIR_COUNT;
    // A linear search finds the code even in an unsorted table, so this test does not depend on
    // the order that the next one checks.
    const ShiftJisPair* found =
        std::find_if(SHIFT_JIS_PAIRS, end, [&](const ShiftJisPair& p) { return p.code == code; });
    // This has to be an ASSERT: if the code is absent, found equals end, and the next line would
    // read past the table.
    ASSERT_NE(found, end) << std::hex << code;
    EXPECT_EQ(found->code_point, code_point) << std::hex << code;
  }
}

TEST(ShiftJisTable, IsSortedWithoutRepeatsSoLookupsFindEveryPair) {
  std::set<uint16_t> code_points;
  for (size_t i = 0; i < SHIFT_JIS_PAIR_COUNT; ++i) {
    // The first entry has no predecessor, and i - 1 would wrap around at zero because size_t is
    // unsigned.
    if (i > 0) {
      // Strictly less, so one comparison rules out both a wrong order and a repeated code.
      EXPECT_LT(SHIFT_JIS_PAIRS[i - 1].code, SHIFT_JIS_PAIRS[i].code) << i;
    }
    code_points.insert(SHIFT_JIS_PAIRS[i].code_point);
  }
  // The set drops duplicates, so equal sizes mean that no two codes share a character and the
  // table can be read backwards without ambiguity.
  EXPECT_EQ(code_points.size(), SHIFT_JIS_PAIR_COUNT);
}

// Every byte pair that begins with a lead byte decodes exactly when the table holds it.
TEST(DecodeShiftJis, DecodesEveryPairOfTheTableAndNoOther) {
  std::set<uint16_t> held;
  for (size_t i = 0; i < SHIFT_JIS_PAIR_COUNT; ++i) held.insert(SHIFT_JIS_PAIRS[i].code);
  size_t decoded = 0;
  // The range also takes in 0x80, 0xA0 and 0xFD to 0xFF, which begin no pair, to prove that they
  // are refused with every second byte. With the katakana left out, 65 first bytes times 256 make
  // 16640 strings.
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    // Without this skip, 0xB1 0x41 would decode as a katakana and "A", giving a value although the
    // table holds no such pair.
    if (lead >= 0xA1 && lead <= 0xDF) continue;  // half-width katakana stand alone
    for (int trail = 0x00; trail <= 0xFF; ++trail) {
      // The braces build a string of exactly these two bytes, a zero second byte included.
      // Parentheses would select the constructor that takes a count and a character.
      const std::string bytes = {static_cast<char>(lead), static_cast<char>(trail)};
      const bool is_pair = held.count(static_cast<uint16_t>(lead << 8 | trail)) > 0;
      // ASSERT ends the test at the first mismatch, since one mistake in the decoder could
      // otherwise report thousands of pairs.
      ASSERT_EQ(decode_shift_jis(bytes).has_value(), is_pair) << std::hex << lead << " " << trail;
      decoded += is_pair;
    }
  }
  // This shows that the loops reached the whole table. An entry whose first byte is below 0x80 or
  // in the skipped katakana range would leave the count short.
  EXPECT_EQ(decoded, SHIFT_JIS_PAIR_COUNT);
}

// Shared by the Shift_JIS, Windows-1252 and legacy tag tests.
struct DecodeCase {
  const char* what;
  std::string bytes;
  // An empty optional means that the bytes were refused; an empty string is the successful result
  // for empty input.
  std::optional<std::string> expected;
};

TEST(DecodeShiftJis, SingleBytes) {
  // Strings with a NUL inside need their length spelled out, because construction from a plain
  // literal stops at the first zero byte.
  const std::vector<DecodeCase> cases = {
      {"empty", "", ""},
      {"ASCII with NUL, backslash and tilde", std::string("a\0\\~\x7F", 5),
       std::string("a\0\\~\x7F", 5)},
      {"ends of the half-width katakana", "\xA1\xDF", "\uFF61\uFF9F"},
      {"0x80", "\x80", std::nullopt},
      {"0xA0", "\xA0", std::nullopt},
      {"0xFD", "\xFD", std::nullopt},
      {"lead byte alone", "a\x88", std::nullopt},
  };
  for (const DecodeCase& c : cases) EXPECT_EQ(decode_shift_jis(c.bytes), c.expected) << c.what;
}

// In the valid cases kept equals bytes: dropping must change nothing that the strict check
// accepts.
struct Utf8Case {
  const char* what;
  std::string bytes;
  bool valid;
  std::string kept;  // what drop_invalid_utf8 leaves
};

TEST(Utf8, StrictCheckAndLossyDecoding) {
  // Some literals are split because a \x escape takes in every hex digit that follows: "\xFFb"
  // would be a single escape that is too large for a char. Letters such as x, y and z need no
  // split.
  const std::vector<Utf8Case> cases = {
      {"empty", "", true, ""},
      {"ASCII and NUL", std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"two, three and four bytes", "\u00E9\u3042\U0001F3B5", true, "\u00E9\u3042\U0001F3B5"},
      {"stray byte",
       "a\xFF"
       "b",
       false, "ab"},
      {"lone trail byte",
       "a\x80"
       "b",
       false, "ab"},
      {"cut short before ASCII",
       "a\xE3\x81"
       "b",
       false, "ab"},
      {"cut short before a whole character", "\xE3\x81\xE3\x81\x82", false, "\u3042"},
      {"cut short at the end", "a\xF0\x9F\x8E", false, "a"},
      {"overlong slash", "\xC0\xAF/", false, "/"},
      {"surrogate", "\xED\xA0\x80x", false, "x"},
      {"above U+10FFFF", "\xF4\x90\x80\x80y", false, "y"},
      {"overlong three bytes", "\xE0\x80\xAFz", false, "z"},
      {"overlong four bytes", "\xF0\x80\x80\xAFz", false, "z"},
      {"lead bytes that start nothing", "\xC1\xBF\xF5\x80\xF8z", false, "z"},
      {"largest character and noncharacter", "\xF4\x8F\xBF\xBF\xEF\xBF\xBF", true,
       "\xF4\x8F\xBF\xBF\xEF\xBF\xBF"},
      {"surrogate's neighbours", "\xED\x9F\xBF\xEE\x80\x80", true, "\xED\x9F\xBF\xEE\x80\x80"},
  };
  for (const Utf8Case& c : cases) {
    // Both functions get the same bytes so that they agree on what is ill-formed. For a character
    // cut short, only its own bytes may go: after 0xE3 0x81, the complete 0xE3 0x81 0x82 that
    // follows survives.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.what;
    EXPECT_EQ(drop_invalid_utf8(c.bytes), c.kept) << c.what;
  }
}

TEST(NormalizeLineEnds, TurnsEveryCrIntoOneLf) {
  // CR LF counts as one line end, but LF CR as two, since the CR has no LF after it. In "\r\r\n"
  // the first CR stands alone and the second joins the LF, which gives two.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\r\nb", "a\nb"}, {"a\rb", "a\nb"},     {"\r\r\n", "\n\n"},     {"\n\r", "\n\n"},
      {"x\r", "x\n"},     {"\r\n\r\n", "\n\n"}, {"plain\n", "plain\n"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(normalize_line_ends(input), expected) << input;
}

TEST(ToLower, FullDefaultMapping) {
  // A sigma becomes final when a letter precedes it and none follows, with marks such as the
  // apostrophe passed over, so the mapping needs context on both sides. The byte length can change
  // too: U+0130 grows from two bytes to three, and U+1E9E shrinks from three to two.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"TITLE", "title"},
      {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C2"},    // final sigma
      {"\u0391\u03A3 \u0392", "\u03B1\u03C2 \u03B2"},  // final before a space
      {"\u03A3", "\u03C3"},                            // a lone sigma is not final
      {"\u0130", "i\u0307"},                           // İ: the full mapping, two characters
      {"I", "i"},                                      // no Turkish dotless i
      {"\u00C0\u00DF\uFF21", "\u00E0\u00DF\uFF41"},    // ß has no lower case of its own
      {"\u65E5\u672C", "\u65E5\u672C"},
      // Greek words: the final sigma by what stands around it, marks and apostrophes passed over
      {"\u039F\u0394\u03A5\u03A3\u03A3\u0395\u03A5\u03A3",
       "\u03BF\u03B4\u03C5\u03C3\u03C3\u03B5\u03C5\u03C2"},
      {"\u0391\u03A3.", "\u03B1\u03C2."},
      {"\u0391\u03A3'\u0392", "\u03B1\u03C3'\u03B2"},
      {"\u0386\u0388\u038A\u038C", "\u03AC\u03AD\u03AF\u03CC"},
      // Latin-1 and Latin Extended capitals, the capital sharp s, Cyrillic, full-width
      {"\u00C0\u00C9\u00CE\u00D5\u00DC\u00DD\u00DE\u00D8",
       "\u00E0\u00E9\u00EE\u00F5\u00FC\u00FD\u00FE\u00F8"},
      {"\u0152\u0160\u0178\u017D", "\u0153\u0161\u00FF\u017E"},
      {"\u1E9E", "\u00DF"},
      {"\u0416\u0401", "\u0436\u0451"},
      {"\uFF21\uFF3A\uFF41", "\uFF41\uFF5A\uFF41"},
      {"\u0131\u0069\u0049\u0307", "\u0131ii\u0307"},  // dotless i stays, I dot is two
      {"A.WAV", "a.wav"},
      {"", ""},
      // An ill-formed sequence comes back as one U+FFFD
      {"A\xFF"
       "B",
       "a\uFFFDb"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(to_lower(input), expected) << input;
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  // Trimming has to go by whole characters. The last byte of U+00A0 is 0xA0, which also ends "à"
  // (0xC3 0xA0), so cutting single bytes would damage text. An ill-formed byte stops the trimming,
  // and the spaces inside it stay.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\u3000abc\u00A0", "abc"},
      {" \t\n a b \r\f\v", "a b"},
      {"\u2028x\u0085\u2003", "x"},
      {"\u3000 \u00A0", ""},
      {"", ""},
      {"\u200Bx", "\u200Bx"},  // zero width space is not White_Space
      {"a\u3000b", "a\u3000b"},
      {"\u1680\u2000\u2001\u2002\u2004\u2005\u2006\u2007\u2008\u2009\u200Ay", "y"},
      {"y\u2029\u202F\u205F\u000B\u000C", "y"},
      // Not White_Space: the Mongolian vowel separator since Unicode 6.3, the BOM, joiners
      {"\u180Ey\uFEFF", "\u180Ey\uFEFF"},
      {"\u200Dy\u2060", "\u200Dy\u2060"},
      {"\xFF y \xFF", "\xFF y \xFF"},  // ill-formed bytes are kept, not white space
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(trim_white_space(input), expected) << input;
}

TEST(EncodeLatin1, OneByteEachUpToU00FF) {
  // U+0080 becomes byte 0x80, as in plain Latin-1, where Windows-1252 has the euro sign. One
  // character above U+00FF, or one ill-formed byte, refuses the whole text rather than losing a
  // part.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", ""},
      {"abc", "abc"},
      {"\u00E9\u00FF\u0080", "\xE9\xFF\x80"},
      {"a\u0100", std::nullopt},
      {"\u6F22", std::nullopt},
      {"bad \xFF", std::nullopt},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(encode_latin1(input), expected) << input;
}

TEST(DecodeWindows1252, EveryByteButTheFiveLeftOut) {
  // From 0xA0 up the code page agrees with Latin-1; below that, 0x80 to 0x9F hold mostly letters
  // and punctuation. The five bytes without a character refuse the whole text, even after readable
  // ASCII.
  const std::vector<DecodeCase> cases = {
      {"ASCII with NUL", std::string("a\0~", 3), std::string("a\0~", 3)},
      {"the high block's ends and its letters", "\x80\x8A\x9F\x92", "\u20AC\u0160\u0178\u2019"},
      {"Latin-1 half", "\xA0\xC9\xFF", "\u00A0\u00C9\u00FF"},
      {"0x81", "a\x81", std::nullopt},
      {"0x8D", "\x8D", std::nullopt},
      {"0x8F", "\x8F", std::nullopt},
      {"0x90", "\x90", std::nullopt},
      {"0x9D", "\x9D", std::nullopt},
  };
  for (const DecodeCase& c : cases) EXPECT_EQ(decode_windows_1252(c.bytes), c.expected) << c.what;
}

// Old Macintosh programs wrote an AIFF's text chunks in Mac OS Roman, where every byte is a
// character.
TEST(DecodeMacRoman, EveryByteIsACharacter) {
  // The results are plain strings, not optionals, because no byte can fail. 0xDB is expected as
  // the euro sign, and 0xF0 as U+F8FF, written here as its UTF-8 bytes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Caf\x8E", "Café"},
      {"\xA5 \xA9 \xAA \xDB", "• © ™ €"},
      {"\xF0", "\xEF\xA3\xBF"},  // the Apple logo, in the private use area
      {"\xFF", "ˇ"},
      {"plain ASCII", "plain ASCII"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(decode_mac_roman(bytes), text) << bytes;
}

// Japanese Windows writes tags in Shift_JIS and Western Windows in Windows-1252; many texts
// decode both ways, so the decision rests on which reading looks like text.
// A line that shows a name stays one line whatever the name holds.
TEST(VisibleText, ShowsWhatWouldBreakOrTurnTheLine) {
  using namespace std::string_literals;
  // A control character becomes its picture at U+2400 plus its code, so LF (0x0A) shows as U+240A;
  // DEL has its own at U+2421. Line separators and direction controls, which have no picture, show
  // as their code point. Replacing ESC keeps a terminal from obeying "[2K", which erases the line.
  // The result cannot be turned back, as a picture already in the text stays the same.
  const std::pair<std::string, std::string> cases[] = {
      {"plain, é and 日本", "plain, é and 日本"},
      {"a\nb\rc\td", "a␊b␍c␉d"},
      {"\0\x1b[2K\x7f"s, "␀␛[2K␡"},
      {"next\xc2\x85line\xe2\x80\xa8sep\xe2\x80\xaeturn\xe2\x81\xa6",
       "next<U+0085>line<U+2028>sep<U+202E>turn<U+2066>"},
      {"bad \xff byte", "bad \xff byte"},
      {"␊ already", "␊ already"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(visible_text(text), shown) << text;
}

TEST(DecodeUtf16Be, PairsJoinAndAnUnpairedHalfIsMarked) {
  using namespace std::string_literals;
  EXPECT_EQ(decode_utf16be(""), "");
  EXPECT_EQ(decode_utf16be("\0T\0i\0t"s), "Tit");
  EXPECT_EQ(decode_utf16be("\x65\xE5\x67\x2C"), "日本");
  // The halves 0xD83C and 0xDFB5 join as 0x10000 + (0x3C << 10) + 0x3B5, which is U+1F3B5.
  EXPECT_EQ(decode_utf16be("\xD8\x3C\xDF\xB5"), "🎵");
  // Only the unpaired half is replaced; the unit after it is still read as a character of its own.
  EXPECT_EQ(decode_utf16be("\xD8\x3C\0A"s), "\uFFFDA");
  // An odd number of bytes cannot be whole units, so it is refused, whereas an unpaired half is
  // merely marked.
  EXPECT_EQ(decode_utf16be("\0T\0"s), std::nullopt);
}

TEST(DecodeLegacyTag, TellsShiftJisFromWindows1252) {
  // Decoding alone does not settle a case. "Don\x92t Stop" is also valid Shift_JIS, with 0x92 0x74
  // as a kanji, yet must read as Windows-1252. The bytes 0x85 0xE9 0xFD 0x80 all exist in
  // Windows-1252, yet are refused. Changing the decision for one case can tip its neighbours:
  // "\x89R" is a kanji, while "\x8Akoda" starts with Š. Text that is already valid UTF-8 passes
  // through unchanged.
  const std::vector<DecodeCase> cases = {
      // Shift_JIS
      {"kana",
       "\x83"
       "e\x83X\x83g",
       "テスト"},
      {"Japanese mixed with ASCII",
       "\x83"
       "e\x83X\x83g Vol.2",
       "テスト Vol.2"},
      {"hiragana", "\x82\xD0\x82\xE7\x82\xAA\x82\xC8", "ひらがな"},
      {"kanji", "\x93\x8C\x8B\x9E\x8E\x96\x95\xCF", "東京事変"},
      {"single kanji", "\x88\xA4", "愛"},
      {"single kanji whose second byte is a letter", "\x89R", "嘘"},
      {"single level 2 kanji, two letters in Windows-1252", "\x9FT", "鬱"},
      {"long title",
       "\x8CN\x82\xCC\x96\xBC\x82\xCD\x81"
       "B (Original Soundtrack)",
       "君の名は。 (Original Soundtrack)"},
      {"half-width katakana", "\xB1\xB2\xB3\xB4\xB5", "ｱｲｳｴｵ"},
      {"kanji after ASCII letters", "CD\x94\xC5", "CD版"},
      {"full-width letters", "\x82i\x82o\x82n\x82o", "ＪＰＯＰ"},
      {"symbol only Shift_JIS has", "\x81\xF4", "♪"},
      {"long classical title",
       "\x8C\xF0\x8B\xBF\x8B\xC8\x91\xE6"
       "9\x94\xD4 \x83j\x92Z\x92\xB2 \x8D\xEC\x95i125\x81u\x8D\x87\x8F\xA5\x95t\x82\xAB\x81v",
       "交響曲第9番 ニ短調 作品125「合唱付き」"},
      // Windows-1252
      {"level 2 kanji in Shift_JIS",
       "S\xE9"
       "bastien",
       "Sébastien"},
      {"half-width katakana in Shift_JIS", "\xC9tienne", "Étienne"},
      {"not Shift_JIS",
       "Cr\xE8me br\xFBl\xE9"
       "e",
       "Crème brûlée"},
      {"Déjà vu", "D\xE9j\xE0 vu", "Déjà vu"},
      {"Café", "Caf\xE9", "Café"},
      {"Motörhead", "Mot\xF6rhead", "Motörhead"},
      {"Ångström", "\xC5ngstr\xF6m", "Ångström"},
      {"naïve", "na\xEFve", "naïve"},
      {"level 1 kanji in Shift_JIS", "Don\x92t Stop", "Don’t Stop"},
      {"Škoda", "\x8Akoda", "Škoda"},
      {"Ça va",
       "\xC7"
       "a va",
       "Ça va"},
      {"two kanji in Shift_JIS",
       "Fr\xE9"
       "d\xE9ric Chopin",
       "Frédéric Chopin"},
      {"Pokémon", "Pok\xE9mon", "Pokémon"},
      {"São Paulo", "S\xE3o Paulo", "São Paulo"},
      {"Œuvre", "\x8Cuvre", "Œuvre"},
      {"©2001 Foo",
       "\xA9"
       "2001 Foo",
       "©2001 Foo"},
      {"«Bonjour»",
       "\xAB"
       "Bonjour\xBB",
       "«Bonjour»"},
      {"Über",
       "\xDC"
       "ber",
       "Über"},
      {"lone accented letter", "\xE0", "à"},
      // UTF-8 and ASCII as they are
      {"ASCII", "Plain", "Plain"},
      {"UTF-8", "\u00E9\u65E5", "\u00E9\u65E5"},
      {"empty", "", ""},
      // neither
      {"random high bytes", "\x85\xE9\xFD\x80", std::nullopt},
      {"high bytes amid ASCII",
       "A\x85\xE9\xFD\x80"
       "B",
       std::nullopt},
      {"neither code page", "\xEB\x9A\xFE\x87", std::nullopt},
      {"undefined in Windows-1252, not a Shift_JIS pair", "\x81", std::nullopt},
  };
  for (const DecodeCase& c : cases) EXPECT_EQ(decode_legacy_tag(c.bytes), c.expected) << c.what;
}

}  // namespace
