#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "text/page_text.h"
#include "text/text_case.h"
#include "viewer/page_chain.h"
#include "viewer/page_rules.h"

namespace picvault {
namespace {

const std::string kBase = "http://viewer.test:8741";
const ViewerProfile& P = DefaultProfile();

TEST(PageRules, GalleryAddresses) {
  EXPECT_EQ(UserGalleryAddress(P, kBase, "bob"), kBase + "/n/bob?vm=grid");
  EXPECT_EQ(PopularGalleryAddress(P, kBase), kBase + "/popular?vm=grid");
  EXPECT_EQ(NextGalleryAddress(P, kBase, "popular", "npk=123"),
            kBase + "/n/popular/?npk=123&vm=grid");
  EXPECT_EQ(UserGalleryAddress(P, kBase, "a.b_c-d~e9"), kBase + "/n/a.b_c-d~e9?vm=grid");
}

TEST(PageRules, AccountNameAndMarkerCannotLeaveTheirPlaceInTheAddress) {
  // The name is one path segment: separators, '@', '?', '#', spaces and non-ASCII are escaped.
  EXPECT_EQ(UserGalleryAddress(P, kBase, "x@evil.test/a?b#c d"),
            kBase + "/n/x%40evil.test%2Fa%3Fb%23c%20d?vm=grid");
  EXPECT_EQ(UserGalleryAddress(P, kBase, "j\xC3\xB6rg"), kBase + "/n/j%C3%B6rg?vm=grid");
  EXPECT_EQ(NextGalleryAddress(P, kBase, "a/..", "npk=1"), kBase + "/n/a%2F../?npk=1&vm=grid");
  // A name of dots alone would be a dot segment, which clients and servers take as a move.
  EXPECT_EQ(UserGalleryAddress(P, kBase, ".."), kBase + "/n/%2E%2E?vm=grid");
  EXPECT_EQ(UserGalleryAddress(P, kBase, "."), kBase + "/n/%2E?vm=grid");
  // The marker stays query text: a '#' or a space cannot end the query; escapes it holds stay.
  EXPECT_EQ(NextGalleryAddress(P, kBase, "bob", "npk=a b#c\"<>%2F%zz&x=1"),
            kBase + "/n/bob/?npk=a%20b%23c%22%3C%3E%2F%25zz&x=1&vm=grid");
}

TEST(PageRules, TrimRemovesOnlyCodesUpTo32) {
  EXPECT_EQ(Trim(" \t\r\n bob \x01\x1F"), "bob");
  EXPECT_EQ(Trim("\xC2\xA0"
                 "bob"),
            "\xC2\xA0"
            "bob");  // a no-break space stays
  EXPECT_EQ(Trim("   "), "");
}

TEST(TextCase, ReplaceIgnoresLetterCaseAndKeepsTheRest) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* result;
  };
  const Case cases[] = {
      {"SRC=\"http://a/x_6.JPG", "src=\"", "", "http://a/x_6.JPG"},
      {"Src=\"a sRc=\"b", "src=\"", "", "a b"},
      {"aaaa", "aa", "b", "bb"},  // left to right, no overlap
      {"aaa", "aa", "b", "ba"},
      {"x_6.y_6.", "_6.", "_7.", "x_7.y_7."},
      {"x_6y", "_6.", "_7.", "x_6y"},
      {"\xC5\xBFrc=\"x", "src=\"", "", "x"},                 // long s upper-cases to S
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T", "E", "E\xC3\xA9"},  // é matches É
      {"\xF0\x9F\x98\x80z", "Z", "y", "\xF0\x9F\x98\x80y"},
      {"abc", "", "x", "abc"},
      // Longer texts, skipped eight bytes at a time up to where an occurrence may begin.
      {"http://host.example/p/q/SRC=\"tail", "src=\"", "", "http://host.example/p/q/tail"},
      {"0123456789abcdef_6_6._6.", "_6.", "_7.", "0123456789abcdef_6_7._7."},
      {"0123456789abcdefS\xC5\xBFrc=\"z", "ssrc=\"", "", "0123456789abcdefz"},
      {"0123456789abcdef\xC3\xA9t\xC3\xA9", "\xC3\x89T", "E", "0123456789abcdefE\xC3\xA9"},
      {"0123456789abcdefsr", "src", "x", "0123456789abcdefsr"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReplaceTextIgnoreCase(c.text, c.from, c.to), c.result) << c.text << " / " << c.from;
  }
  EXPECT_EQ(UpperCaseUnit(U'\u0131'), U'I');
  EXPECT_EQ(UpperCaseUnit(U'\U00010428'), U'\U00010428');  // outside the BMP: unchanged
}

std::vector<std::string> Photos(const std::string& page) {
  std::vector<std::string> found;
  ForEachPhotoAddress(P, PageText(page), [&](std::string_view a) { found.emplace_back(a); });
  return found;
}

TEST(PageRules, PhotoScan) {
  using V = std::vector<std::string>;
  // Several photos on one line: one entry from the first head to the end of the last tail.
  EXPECT_EQ(Photos("<img src=\"http://c/a_6.jpg\"><img src=\"http://c/b_6.jpg\">\r\n"),
            V{"http://c/a_7.jpg\"><img http://c/b_7.jpg"});
  // A line end between head and tail: no match, whatever kind of line end it is.
  for (const char* end :
       {"\r\n", "\r", "\n", "\x0B", "\x0C", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    EXPECT_EQ(Photos(std::string("src=\"http://c/a") + end + "b_6.jpg\r\n"), V{}) << end;
  }
  // One match per line, in page order; the '.' of the tail matches any character.
  EXPECT_EQ(Photos(" src=\"http://c/a_6xjpg\r\nsrc=\"http://c/b_6.jpg\r\n"),
            (V{"http://c/a_6xjpg", "http://c/b_7.jpg"}));
  // The attribute in capitals does not match, but inside a match every case is rewritten.
  EXPECT_EQ(Photos("SRC=\"http://c/a_6.jpg\r\n"), V{});
  EXPECT_EQ(Photos("src=\"http://c/SRC=\"x_6.y_6.jpg\r\n"), V{"http://c/x_7.y_7.jpg"});
  EXPECT_EQ(Photos("src=\"http://c/\xE2\x82\xAC_6.jpg\r\n"), V{"http://c/\xE2\x82\xAC_7.jpg"});
  EXPECT_EQ(Photos(""), V{});
  // https addresses are read as http ones are; no other scheme is.
  EXPECT_EQ(
      Photos("src=\"https://c/a_6.jpg\"\r\nsrc=\"httpss://c/b_6.jpg\r\nsrc=\"ftp://c/d_6.jpg\r\n"),
      V{"https://c/a_7.jpg"});
  // A line whose first head is https and a later one http: one match from the first head.
  EXPECT_EQ(Photos("src=\"https://c/a_6.jpg src=\"http://c/b_6.jpg\r\n"),
            V{"https://c/a_7.jpg http://c/b_7.jpg"});
}

// Fetched bytes are scanned as they are when their text would differ only in its line ends:
// the findings are those of the text either way.
TEST(PageRules, ScanOfPageBytesFindsWhatTheScanOfItsTextFinds) {
  const std::string photo = "<img src=\"http://c/a_6.jpg\">";
  const std::string next = "<a href=\"?npk=7\" rel=\"next\">";
  struct BytesCase {
    std::string bytes;
    bool text_made;  // whether the scans needed the page text
  };
  const BytesCase cases[] = {
      {photo + "\n" + next + "\n" + photo, false},    // LF lines, the last one unended
      {photo + "\t\x01" + next + "\n", false},        // control characters that end no line
      {"\xE2\x82\xAC" + photo + "\n" + next, false},  // UTF-8 beyond ASCII
      {"", false},
      {photo + "\r\n" + next + "\r\n", true},
      {photo + "\r" + next + "\r" + photo, true},
      {"\xEF\xBB\xBF" + photo + "\n" + next, true},  // a mark
      {"\xFF\xFE" + photo, true},
      {photo + "\xC0\n" + next, true},  // ill-formed UTF-8
      {photo + "\n" + std::string(1, '\0') + next, true},
      {photo + "\x0B" + next + "\x0C" + photo, true},
      {photo + "\xC2\x85" + next + "\xE2\x80\xA8" + photo + "\xE2\x80\xA9", true},
  };
  for (const auto& c : cases) {
    const ScannedPage scanned = ScanPageBytes(P, c.bytes);
    const PageFindings from_text = FindOnPage(P, PageTextFromBytes(c.bytes));
    EXPECT_EQ(scanned.found.photos, from_text.photos) << c.bytes;
    // The window's form of the same addresses: the result file's lines in one piece.
    EXPECT_EQ(FindOnPage(P, PageTextFromBytes(c.bytes), PhotoForm::kLines).photo_lines,
              LineBlock(from_text.photos))
        << c.bytes;
    EXPECT_EQ(scanned.found.next_marker, from_text.next_marker) << c.bytes;
    EXPECT_EQ(scanned.text.has_value(), c.text_made) << c.bytes;
  }
}

// A chain moves with its viewer only when the first page moved for good to another scheme,
// host or port with its path and query unchanged.
TEST(PageRules, MovedViewerRows) {
  const std::string first = kBase + "/n/bob?vm=grid";
  struct Row {
    const char* name;
    std::string final_url;
    long status;
    std::optional<std::string> moved;
  };
  const Row rows[] = {
      {"301 to https", "https://viewer.test:8741/n/bob?vm=grid", 301, "https://viewer.test:8741"},
      {"308 to another host, its own port", "https://new.test/n/bob?vm=grid", 308,
       "https://new.test"},
      {"301 to another port", "http://viewer.test:9000/n/bob?vm=grid", 301,
       "http://viewer.test:9000"},
      {"302 to https", "https://viewer.test:8741/n/bob?vm=grid", 302, std::nullopt},
      {"307 to https", "https://viewer.test:8741/n/bob?vm=grid", 307, std::nullopt},
      {"no redirect", first, 200, std::nullopt},
      {"301 within the viewer", kBase + "/n/bob/?vm=grid", 301, std::nullopt},
      {"301 to another path there", "https://new.test/login", 301, std::nullopt},
      {"301 to the same place", first, 301, std::nullopt},
      {"301 to ftp", "ftp://new.test/n/bob?vm=grid", 301, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(MovedViewerBase(kBase, first, row.final_url, row.status), row.moved) << row.name;
  }
  EXPECT_EQ(MovedViewerBase("http://v.test", "http://v.test/n/a?vm=grid",
                            "http://v.test:80/n/a?vm=grid", 301),
            std::nullopt);  // the scheme's own port is the same place
  EXPECT_EQ(ViewerMovedText("https://new.test"), "the viewer moved to https://new.test/");
}

TEST(PageRules, NextPageScanTakesTheLastLink) {
  EXPECT_EQ(
      LastNextPageMarker(
          P,
          PageText("<a href=\"?npk=1\" rel=\"next\">\r\nx\r\n<a href=\"?npk=2\" REL=\"next\">\r\n"
                   "<a href=\"?npk=3\" rel=\"next\">more\r\n")),
      "npk=3");
  // Inside a match the removal ignores letter case.
  EXPECT_EQ(
      LastNextPageMarker(P, PageText("npk=9\" rel=\"next\">x\" REL=\"NEXT\" rel=\"next\">\r\n")),
      "npk=9x\" REL=\"NEXT");
  EXPECT_EQ(LastNextPageMarker(P, PageText("no link here\r\n")), std::nullopt);
}

}  // namespace
}  // namespace picvault
