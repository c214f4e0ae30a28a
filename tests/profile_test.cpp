// Viewer profiles: reading them (good and bad files as rows), the shipped default file against
// the built-in rules, and how a page that holds no photo and no next-page link is told apart.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "text/page_pattern.h"
#include "text/page_text.h"
#include "viewer/page_chain.h"
#include "viewer/page_rules.h"
#include "viewer/viewer_profile.h"

namespace picvault {
namespace {

using V = std::vector<std::string>;

// The least a profile holds, then `more`.
std::string Minimal(const std::string& more = "") {
  return "name = mini\n"
         "gallery = /g/{account}\n"
         "next = /g/{account}?m={marker}\n"
         "photo = src=\"[^\"]+\"\n"
         "next_link = next=\\d+\n" +
         more;
}

TEST(ProfileReading, GoodFiles) {
  const ViewerProfile mini = ParseProfile(Minimal(), "mini.profile");
  EXPECT_EQ(mini.name, "mini");
  EXPECT_EQ(mini.source, "mini.profile");
  EXPECT_EQ(mini.blocked, kDefaultBlockedPattern);  // a profile that names none gets the default
  EXPECT_TRUE(mini.popular.empty());
  EXPECT_TRUE(mini.pod.empty());

  // Comments, blank lines, CR LF, blanks around '=' and at the end, '=' inside a value, rewrites
  // with an empty REPLACE and a FIND that ends in a blank, repeatable keys in order.
  const ViewerProfile full = ParseProfile(
      "\xEF\xBB\xBF# a comment\r\n\r\n  name=  Other viewer  \r\n"
      "gallery = /g/{account}\nnext = /g/{account}?m={marker}\nphoto = src=\"[^\"]+\"\n"
      "next_link = next=\\d+\n"
      "host = https://other.test:8443/\n"
      "popular = /top?x=1\n"
      "pod = daily pick \n"
      "photo_rewrite = src=\" =>\n"
      "photo_rewrite = a => b\n"
      "photo_rewrite = x  => y => z\n"
      "next_rewrite = next= => page=\n"
      "empty = (?i)no posts\n"
      "blocked = please wait\n"
      "header = X-Key:  k=1 \n"
      "photo_header = Referer: {page}\n",
      "other.profile");
  EXPECT_EQ(full.name, "Other viewer");
  EXPECT_EQ(full.host, "https://other.test:8443");
  EXPECT_EQ(full.popular, "/top?x=1");
  EXPECT_EQ(full.pod, "daily pick");
  EXPECT_EQ(full.photo_rewrites,
            (std::vector<TextRewrite>{{"src=\"", ""}, {"a", "b"}, {"x ", "y => z"}}));
  EXPECT_EQ(full.next_rewrites, (std::vector<TextRewrite>{{"next=", "page="}}));
  EXPECT_EQ(full.empty, "(?i)no posts");
  EXPECT_EQ(full.blocked, "please wait");
  EXPECT_EQ(full.headers, V{"X-Key: k=1"});
  EXPECT_EQ(full.photo_headers, V{"Referer: {page}"});
}

TEST(ProfileReading, EachBadFileNamesItsLine) {
  struct Row {
    const char* name;
    std::string text;
    std::string error;  // the whole message
  };
  const Row rows[] = {
      {"unknown key", Minimal("colour = red\n"),
       "p:6: \"colour\" is not a key of a viewer profile"},
      {"no equals sign", Minimal("photo_rewrite\n"), "p:6: not KEY = VALUE"},
      {"missing required key", "name = x\ngallery = /{account}\nnext = /{marker}\nphoto = a\n",
       "p:4: the profile has no next_link line (it is required)"},
      {"empty file", "", "p:1: the profile has no name line (it is required)"},
      {"given twice", Minimal("photo = b\n"), "p:6: photo is given twice (first on line 4)"},
      {"no value", Minimal("pod =\n"), "p:6: pod has no value"},
      {"pattern that does not compile", Minimal("empty = (unclosed\n"),
       "p:6: the empty-gallery pattern does not compile: missing closing parenthesis at offset "
       "9"},
      {"gallery without account", "name = x\ngallery = /g\n",
       "p:2: the gallery address has no {account}"},
      {"next without marker", "name = x\nnext = /g/{account}\n",
       "p:2: the next-page address has no {marker}"},
      {"address that is no path", "name = x\ngallery = http://evil.test/{account}\n",
       "p:2: the gallery address must begin with /"},
      {"unknown placeholder", "name = x\ngallery = /g/{acount}\n",
       "p:2: the gallery address holds {acount}, which it cannot fill in"},
      {"blank in a path", "name = x\npopular = /top list\n",
       "p:2: the popular address holds a blank, a control character or a #"},
      {"rewrite without arrow", Minimal("photo_rewrite = a -> b\n"),
       "p:6: a rewrite is FIND => REPLACE (FIND not empty, REPLACE may be)"},
      {"rewrite with nothing to find", Minimal("photo_rewrite =  => b\n"),
       "p:6: a rewrite is FIND => REPLACE (FIND not empty, REPLACE may be)"},
      {"header without a colon", Minimal("header = X-Key k\n"),
       "p:6: a header is Name: value (a name of letters, digits and -, a value of one line)"},
      {"header with a blank in its name", Minimal("header = X Key: k\n"),
       "p:6: a header is Name: value (a name of letters, digits and -, a value of one line)"},
      {"page address in a page header", Minimal("header = Referer: {page}\n"),
       "p:6: {page} stands for a photo's page: only photo_header lines have it"},
      {"host that is no host", Minimal("host = ftp://x\n"),
       "p:6: host is not HOST, HOST:PORT, http://HOST[:PORT]/ or https://HOST[:PORT]/"},
      {"not UTF-8", Minimal("pod = \xFF\n"), "p:6: not UTF-8 text"},
  };
  for (const Row& row : rows) {
    try {
      ParseProfile(row.text, "p");
      ADD_FAILURE() << row.name << ": read without an error";
    } catch (const EProfileError& e) {
      EXPECT_EQ(std::string(e.what()), row.error) << row.name;
    }
  }
  testing::TempFolder folder;
  EXPECT_THROW(LoadProfile(folder.slash() + "missing.profile"), EProfileError);
  try {
    LoadProfile(folder.path().string());
  } catch (const EProfileError& e) {
    EXPECT_EQ(std::string(e.what()), folder.path().string() + ":1: cannot be read: not a file");
  }
}

TEST(ProfileReading, ShippedFileHoldsTheBuiltInRules) {
  ViewerProfile shipped = LoadProfile(PICVAULT_SOURCE_DIR "/profiles/default.profile");
  EXPECT_EQ(shipped.source, PICVAULT_SOURCE_DIR "/profiles/default.profile");
  shipped.source.clear();
  EXPECT_EQ(shipped, DefaultProfile());
  EXPECT_EQ(DefaultProfile().photo, "src=\"https?://.*_6.jpg");
  EXPECT_EQ(DefaultProfile().next_link, "npk=.*rel=\"next\">");
}

// The default challenge pattern, and what a page without photos or a next-page link is.
TEST(PageReading, BarePageRows) {
  const ViewerProfile& builtin = DefaultProfile();
  const ViewerProfile with_empty = ParseProfile(Minimal("empty = class=\"no-posts\"\n"), "p");
  struct Row {
    const char* name;
    const ViewerProfile& profile;
    std::string page;
    bool first_page;
    BarePage expected;
  };
  const Row rows[] = {
      {"cloudflare wait", builtin, "<title>Just a moment...</title>", false, BarePage::kChallenge},
      {"attention required", builtin, "<TITLE lang=en> Attention Required! | x</TITLE>", true,
       BarePage::kChallenge},
      {"access denied", builtin, "<title>Access denied</title>", true, BarePage::kChallenge},
      {"rate limit", builtin, "<title>429 Too Many Requests</title>\n<title>Too Many Requests",
       true, BarePage::kChallenge},
      {"captcha", builtin, "<div class=\"g-reCAPTCHA\"></div>", false, BarePage::kChallenge},
      {"challenge script", builtin, "<script src=\"/cdn-cgi/cf-chl/x.js\">", false,
       BarePage::kChallenge},
      {"the empty gallery's page", with_empty, "<p class=\"no-posts\">", true,
       BarePage::kEmptyGallery},
      {"no empty pattern", builtin, "<p class=\"no-posts\">", true, BarePage::kNotUnderstood},
      {"new markup on page 1", builtin, "<html><body>new</body></html>", true,
       BarePage::kNotUnderstood},
      {"new markup later", builtin, "<html><body>new</body></html>", false, BarePage::kLastPage},
      {"empty page later", with_empty, "", false, BarePage::kLastPage},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ReadBarePage(row.profile, PageText(row.page), row.first_page), row.expected)
        << row.name;
  }
  // A page with a photo or a next-page link is never taken for a challenge.
  const PageText challenge("<title>Just a moment...</title>");
  EXPECT_TRUE(ChallengeFailure(builtin, challenge, false).has_value());
  EXPECT_EQ(ChallengeFailure(builtin, challenge, false)->kind, FetchFailure::Kind::Challenge);
  EXPECT_FALSE(ChallengeFailure(builtin, challenge, true).has_value());
}

// A pattern that meets its bounds fails the page at once, naming the pattern and the profile;
// the built-in rules never meet them, also on one line of a 128 MiB page.
TEST(PageReading, CostlyPatternFailsThePage) {
  const ViewerProfile costly = ParseProfile(
      "name = slow\ngallery = /{account}\nnext = /{marker}\nphoto = (x+x+)+y\nnext_link = "
      "(a|aa)+$\n",
      "p");
  const PageText page(std::string(40, 'x') + "\r\ny\r\n" + std::string(100000, 'a') + "b\r\n");
  const auto began = std::chrono::steady_clock::now();
  try {
    ForEachPhotoAddress(costly, page, [](std::string_view) {});
    ADD_FAILURE() << "the scan ended";
  } catch (const EPageNotRead& e) {
    EXPECT_EQ(std::string(e.what()), "the photo pattern of slow is too costly for this page");
  }
  try {
    LastNextPageMarker(costly, page);
    ADD_FAILURE() << "the scan ended";
  } catch (const EPageNotRead& e) {
    EXPECT_EQ(std::string(e.what()), "the next-page pattern of slow is too costly for this page");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));

  // Patterns that may match an empty string and call themselves end their scan at once: such a
  // search can go round without end, meeting no bound.
  for (const char* calls_itself : {"|(?0)", "(|(?1))", "|||\\K(?R)"}) {
    const ViewerProfile looping =
        ParseProfile(std::string("name = loop\ngallery = /{account}\nnext = /{marker}\nphoto = ") +
                         calls_itself + "\nnext_link = " + calls_itself + "\n",
                     "p");
    const PageText short_page(std::string("p]\x01\xC2\x85 a\n"));
    EXPECT_TRUE(FindOnPage(looping, short_page).photos.empty()) << calls_itself;
    EXPECT_FALSE(LastNextPageMarker(looping, short_page).has_value()) << calls_itself;
  }

  // One line of 128 MiB with a head at its start and no tail: the search backtracks over it all.
  std::string line = "src=\"http://c/";
  line.append(128u << 20, 'a');
  line += "g\n";
  EXPECT_NO_THROW(ForEachPhotoAddress(DefaultProfile(), PageText(std::move(line)),
                                      [](std::string_view) { ADD_FAILURE(); }));
}

// A profile's patterns that could tell CR LF from LF are scanned on the page text, never on the
// bytes; those that cannot are scanned either way with the same findings.
TEST(PageReading, PagesAreScannedAsTheirTextWhenThePatternsSeeLineEnds) {
  const ViewerProfile sees_line_ends = ParseProfile(
      "name = x\ngallery = /{account}\nnext = /{marker}\n"
      "photo = img\\s+src=\"[^\"]+\"\nnext_link = next=.*\n",
      "p");
  const std::string bytes = "<img\nsrc=\"a\">\nnext=5\n";
  const ScannedPage scanned = ScanPageBytes(sees_line_ends, bytes);
  EXPECT_TRUE(scanned.text.has_value());
  EXPECT_EQ(scanned.found.photos, V{"img\r\nsrc=\"a\""});
  EXPECT_EQ(scanned.found.next_marker, "next=5");  // the text's CR is a line end, not a character
  EXPECT_FALSE(ScansLineEndBlind(sees_line_ends));
  EXPECT_TRUE(ScansLineEndBlind(DefaultProfile()));
  // A literal line end in a pattern sees them too (a CR in the middle of a profile's line).
  ViewerProfile literal_cr = DefaultProfile();
  literal_cr.next_link = "a\r";
  EXPECT_FALSE(ScansLineEndBlind(literal_cr));
  EXPECT_EQ(ScanPageBytes(literal_cr, "a\nb\n").found.next_marker, "a");
}

}  // namespace
}  // namespace picvault
