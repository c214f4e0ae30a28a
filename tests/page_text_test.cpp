/*
 * Pins how raw page bytes become text: PageTextFromBytes must yield UTF-8 whose lines end in CR
 * LF, whatever mark, line ends or broken bytes came in. A table takes the decoding rules one input
 * at a time, then generated runs repeat the delicate ones at shifting offsets. CheckText is held
 * to two facts about similar runs. The last test turns to LineBlock, whose copies must not see
 * each other's changes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/line_block.h"
#include "text/page_text.h"

namespace picvault {
namespace {

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string text;
};

// Writes each code unit low byte first, so U+00E9 gives E9 00. Surrogates are not paired or
// checked, which lets a lone one reach the decoder.
std::string Utf16Le(std::u16string_view s) {
  std::string out = "\xFF\xFE";
  for (char16_t u : s) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

std::string Utf16Be(std::u16string_view s) {
  std::string out = "\xFE\xFF";
  for (char16_t u : s) {
    out += static_cast<char>(u >> 8);
    out += static_cast<char>(u & 0xFF);
  }
  return out;
}

TEST(PageText, DecodesMarksLineEndsAndNul) {
  using namespace std::string_literals;
  // Literals holding a NUL need the s suffix, or the string would end there and the bytes behind
  // it would go untested. One marked UTF-8 case has its bad byte after a NUL: it still empties the
  // text, so validity covers the whole input.
  const DecodeCase cases[] = {
      {"empty file", "", ""},
      {"no mark, LF lines", "a\nb\n", "a\r\nb\r\n"},
      {"last line without end gets one", "a\nb", "a\r\nb\r\n"},
      {"CR LF kept, lone CR and LF joined the same way", "a\r\nb\rc\nd", "a\r\nb\r\nc\r\nd\r\n"},
      {"LF then CR is two line ends", "a\n\rb", "a\r\n\r\nb\r\n"},
      {"empty lines kept", "\n\n", "\r\n\r\n"},
      {"no mark: invalid bytes become U+FFFD",
       "a\xFF"
       "b\xC3",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\r\n"},
      {"no mark: truncated sequence is one U+FFFD", "x\xE2\x82y", "x\xEF\xBF\xBDy\r\n"},
      {"no mark: valid UTF-8 kept", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC\r\n"},
      {"text ends at the first NUL", "ab\0cd\nef"s, "ab\r\n"},
      {"UTF-8 mark skipped", "\xEF\xBB\xBFh\xC3\xA9", "h\xC3\xA9\r\n"},
      {"UTF-8 mark then invalid byte anywhere: empty", "\xEF\xBB\xBFok\n\0\xFF"s, ""},
      {"UTF-8 mark then encoded surrogate: empty", "\xEF\xBB\xBFx\xED\xA0\x80", ""},
      {"UTF-8 mark then overlong: empty", "\xEF\xBB\xBFx\xC0\xAF", ""},
      {"UTF-16 LE", Utf16Le(u"h\u00e9\r\nz"), "h\xC3\xA9\r\nz\r\n"},
      {"UTF-16 BE", Utf16Be(u"h\u00e9\nz"), "h\xC3\xA9\r\nz\r\n"},
      {"UTF-16 odd last byte dropped", Utf16Le(u"ab") + "c", "ab\r\n"},
      {"UTF-16 pair becomes one character", Utf16Le(u"\U0001F600"), "\xF0\x9F\x98\x80\r\n"},
      {"UTF-16 lone surrogate becomes U+FFFD",
       Utf16Le(u"a\xD800"
               u"b"),
       "a\xEF\xBF\xBD"
       "b\r\n"},
      {"UTF-16 NUL ends the text", Utf16Be(std::u16string(u"ab\0cd", 5)), "ab\r\n"},
      {"only a mark", "\xFF\xFE", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PageTextFromBytes(c.bytes).str(), c.text) << c.name;
  }
}

TEST(PageText, LongAsciiRunsAroundLineEndsAndInvalidBytes) {
  // The eight-byte fast path must not skip a line end, a NUL or an invalid byte.
  std::string bytes, expected;
  // Round i puts i letters before its LF, so line ends and bad bytes fall at changing offsets. The
  // line holding 0x80 is ended by the next round's LF.
  for (int i = 0; i < 50; ++i) {
    bytes += std::string(i, 'x') + "\n" + std::string(7, 'y') + "\x80";
    expected += std::string(i, 'x') + "\r\n" + std::string(7, 'y') + "\xEF\xBF\xBD";
  }
  bytes += std::string(13, 'z') + '\0' + "tail";
  expected += std::string(13, 'z') + "\r\n";
  EXPECT_EQ(PageTextFromBytes(bytes).str(), expected);
  // What a search is told of a text, whatever the place of what it must see in a long run.
  struct Seen {
    const char* what;
    TextCheck check;
  };
  // U+0085 is well-formed but ends a line, so just the second flag drops; CR passes before LF but
  // not alone.
  const Seen seen[] = {
      {"\n", {true, true}},        {"\r\n", {true, true}},     {"\t", {true, true}},
      {"\r", {true, false}},       {"\x0B", {true, false}},    {"\x0C", {true, false}},
      {"\xC2\x85", {true, false}}, {"\xC3\xA9", {true, true}}, {"\x80", {false, false}},
  };
  // Forty starts cover each offset within eight bytes five times.
  for (int at = 0; at < 40; ++at) {
    for (const Seen& s : seen) {
      const TextCheck check = CheckText(std::string(at, 'x') + s.what + std::string(20, 'y'));
      EXPECT_EQ(check.valid_utf8, s.check.valid_utf8) << at << " " << s.what;
      EXPECT_EQ(check.lf_line_ends_only, s.check.lf_line_ends_only) << at << " " << s.what;
    }
  }
}

}  // namespace
}  // namespace picvault

namespace picvault {
namespace {

// Copies share their lines; the one that changes changes alone, and a shared block handed out
// as text leaves the other whole.
TEST(LineBlockTest, CopiesChangeAlone) {
  LineBlock page(std::vector<std::string>{"a", "b"});
  LineBlock listed = page;
  // The copy changes first, while the lines are still shared, then the original.
  listed.Append("c");
  page.Append("x");
  EXPECT_EQ(listed.text(), "a\r\nb\r\nc\r\n");
  EXPECT_EQ(page.text(), "a\r\nb\r\nx\r\n");
  LineBlock kept = page;
  // Here kept still shares the lines, so taking the text must not empty it.
  const std::string taken = std::move(page).text();
  EXPECT_EQ(taken, kept.text());
  EXPECT_EQ(kept[2], "x");
  EXPECT_EQ(kept, LineBlock(std::vector<std::string>{"a", "b", "x"}));
  EXPECT_EQ(LineBlock().text(), "");
}

}  // namespace
}  // namespace picvault
