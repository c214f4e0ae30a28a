// picvault-cli with viewer profiles, cookie files and --check, as a user runs it.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace picvault {
namespace {

using testing::FullSizeAddresses;
using testing::GalleryPage;
using testing::Joined;
using testing::Lines;
using testing::LoopbackServer;
using testing::PagePrefix;
using testing::ProgramRun;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;
using V = std::vector<std::string>;
using testing::kConfigHome;
using testing::kNowhere;

// Starts picvault-cli as a program of its own against a loopback server and judges it by exit
// code, stdout, stderr, the files it leaves and the requests the server recorded. A test registers
// its handlers, calls server_.Start(), writes any profile or cookie file with Write, and then
// calls Run, which points --viewer at that server. folder_ is both the program's working folder
// and the place Write uses, so a FileNames() check counts the test's own files too. Folder and
// server last for one test, so a later Run sees the files and request counts of the earlier ones.
class CliProfileTest : public ::testing::Test {
 protected:
  // Puts the binary and --viewer in front of the test's arguments, so Run({"bob"}) becomes
  // PICVAULT_CLI --viewer HOST bob. emplace leaves an existing key alone, so a value the test
  // passes in env wins over the two defaults here.
  ProgramRun Run(V args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), {PICVAULT_CLI, "--viewer", server_.host()});
    env.emplace("PICVAULT_RETRY_BASE_MS", "10");
    env.emplace(kConfigHome, kNowhere);
    return testing::RunProgram(args, env, folder_.path().string());
  }
  // Returns the full path because the program repeats a profile's path as it was given, and the
  // tests compare that text exactly.
  std::string Write(const std::string& name, const std::string& text) {
    WriteFile(folder_.path() / name, text);
    return (folder_.path() / name).string();
  }

  TempFolder folder_;
  LoopbackServer server_;
};

// back() on an empty vector is undefined, so a run that printed nothing gives an empty string,
// which then fails the comparison instead of crashing the test.
std::string LastOf(const std::string& out) {
  const V lines = Lines(out, "\n");
  return lines.empty() ? std::string() : lines.back();
}

TEST_F(CliProfileTest, ProfileThatCannotBeUsedStopsEverythingWithItsLine) {
  testing::ServeGalleries(server_, {{{"bob", {2}}}, {}});
  server_.Start();
  const std::string bad = Write("bad.profile",
                                "name = bad\ngallery = /n/{account}\nnext = /n/?{marker}\n"
                                "photo = src=\"(\nnext_link = x\n");
  // The option, the environment variable and --check must all give the same single line and exit
  // code 2.
  for (const auto& run : {Run({"--profile", bad, "bob"}), Run({"bob"}, {{"PICVAULT_PROFILE", bad}}),
                          Run({"--check", "bob"}, {{"PICVAULT_PROFILE", bad}})}) {
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err, bad +
                           ":4: the photo pattern does not compile: missing closing parenthesis "
                           "at offset 6\n");
  }
  const ProgramRun missing = Run({"--profile", "none.profile", "bob"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.err, "none.profile:1: cannot be read: " + testing::NoSuchFileText() + "\n");
  // A viewer without a Pod or popular gallery says so.
  const std::string plain =
      Write("plain.profile",
            "name = plain\ngallery = /n/{account}?vm=grid\nnext = /n/{account}/?{marker}"
            "&vm=grid\nphoto = src=\"https?://.*_6.jpg\nnext_link = npk=.*rel=\"next\">\n");
  const ProgramRun pod = Run({"--profile", plain, "--pod"});
  EXPECT_EQ(pod.exit_code, 2);
  EXPECT_EQ(pod.err, "picvault-cli: the viewer profile plain has no Pod gallery\n");
  EXPECT_EQ(Run({"--profile", plain, "--popular"}).exit_code, 2);
  // The server is listening throughout, so an empty list shows that each of these runs ended
  // before it asked for a page.
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(folder_.FileNames(), (V{"bad.profile", "plain.profile"}));
}

// Another layout, its pages asked for with the profile's header and its photos with their page as
// the Referer, which that viewer's pictures insist on.
TEST_F(CliProfileTest, AnotherLayoutAndPhotosThatNeedTheirPage) {
  // bob has two pages, of 2 and 1 photos; daily has one page of 1 photo.
  testing::ServeShelf(server_, {{{"bob", {2, 1}}, {"daily", {1}}}, {}});
  server_.Start();
  const std::string shelf = Write("shelf.profile", testing::kShelfProfile);
  const ProgramRun run = Run({"--profile", shelf, "--photos", "photos", "bob"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Page order matters: the two addresses of page 1 come first, then the single one of page 2,
  // which makes the 3 photos counted below.
  V expected = testing::ShelfAddresses(server_.host(), "bob", 1, 2);
  expected.push_back(testing::ShelfAddresses(server_.host(), "bob", 2, 1)[0]);
  EXPECT_EQ(Lines(run.out, "\n"), expected);
  EXPECT_EQ(ReadFile(folder_.path() / "bob.txt"), Joined(expected));
  EXPECT_NE(run.err.find("photos: 3 saved, 0 already there, 0 failed"), std::string::npos)
      << run.err;
  // The Pod gallery is the profile's.
  const ProgramRun pod = Run({"--profile", shelf, "--pod"});
  // No account is named in this run; the profile supplies it, and the result file daily.txt takes
  // its name from it.
  EXPECT_EQ(pod.exit_code, 0) << pod.err;
  EXPECT_EQ(ReadFile(folder_.path() / "daily.txt"),
            Joined(testing::ShelfAddresses(server_.host(), "daily", 1, 1)));

  // Without the photo header the pictures refuse, each alone.
  std::string without = testing::kShelfProfile;
  // erase with only a position cuts to the end of the text, so whatever follows photo_header in
  // the profile goes too. If the key were absent, find would return npos and erase would throw.
  without.erase(without.find("photo_header"));
  // A new photo folder is named because the first run filled "photos"; there the pictures could
  // count as already there instead of being asked for.
  const ProgramRun refused =
      Run({"--profile", Write("plain-shelf.profile", without), "--photos", "again", "bob"});
  // Pictures that fail are enough for exit code 1, and the count of 3 shows that the first refusal
  // does not stop the rest.
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("photos: 0 saved, 0 already there, 3 failed"), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("photo failed: " + expected[0] + ": HTTP 403"), std::string::npos);
}

TEST_F(CliProfileTest, CheckSaysWhatTheViewerAnswersAndWritesNothing) {
  testing::ServeShelf(server_, {{{"bob", {2, 1}}}, {}});
  const std::string challenge =
      "<html><head><title>Just a moment...</title></head><body></body></html>";
  // The challenge goes out with the default status 200, so the verdict has to come from the page's
  // text and not from an HTTP error.
  server_.server().Get("/n/wall", [challenge](const httplib::Request&, httplib::Response& res) {
    res.set_content(challenge, "text/html");
  });
  // Also a 200 answer, but with neither a photo nor a next-page link in it.
  server_.server().Get("/n/changed", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body><div class=\"feed-v2\"></div></body></html>", "text/html");
  });
  server_.Start();
  const std::string shelf = Write("shelf.profile", testing::kShelfProfile);
  const std::string host = server_.host();
  const ProgramRun good = Run({"--profile", shelf, "--check", "bob"});
  EXPECT_EQ(good.exit_code, 0) << good.out << good.err;
  const V lines = Lines(good.out, "\n");
  // ASSERT rather than EXPECT, since the code below takes 13 lines and then reads lines[13] and
  // lines[14]. The 15 are 13 fixed lines, the picture's result and the verdict.
  ASSERT_EQ(lines.size(), 15u) << good.out;
  const V head(lines.begin(), lines.begin() + 13);
  httplib::Client client(server_.base());
  // Sizes are measured by fetching the same targets from the running server, so the expected byte
  // counts follow the served pages.
  const auto size = [&client](const std::string& target) {
    return std::to_string(client.Get(target, {{"X-Shelf-Client", "picvault"}})->body.size());
  };
  EXPECT_EQ(head,
            (V{"profile: shelf (" + shelf + ")", "viewer: http://" + host,
               "page 1: http://" + host + "/u/bob/grid",
               "  HTTP 200, " + size("/u/bob/grid") + " bytes, 2 photos",
               "  next-page marker: c2 -> http://" + host + "/u/bob/grid?after=c2",
               "  first photo: http://" + host + "/img/bob/1-0/full.jpg",
               "  its thumbnail: http://" + host + "/img/bob/1-0/thumb.webp",
               "page 2: http://" + host + "/u/bob/grid?after=c2",
               "  HTTP 200, " + size("/u/bob/grid?after=c2") + " bytes, 1 photo",
               "  no next-page link", "  first photo: http://" + host + "/img/bob/2-0/full.jpg",
               "  its thumbnail: http://" + host + "/img/bob/2-0/thumb.webp",
               "photo: http://" + host + "/img/bob/1-0/full.jpg"}))
      << good.out;
  // Only the start and end of this line are compared, which leaves the picture's size open.
  EXPECT_TRUE(lines[13].starts_with("  HTTP 200, image/jpeg, ")) << lines[13];
  EXPECT_TRUE(lines[13].ends_with(" bytes: a picture")) << lines[13];
  EXPECT_EQ(lines[14],
            "verdict: ok: the pages read as shelf expects, and the first photo is a picture");

  // Without --profile the program asks under /n/, where the two handlers above are registered.
  const ProgramRun walled = Run({"--retries", "1", "--check", "wall"});
  EXPECT_EQ(walled.exit_code, 1);
  EXPECT_EQ(LastOf(walled.out),
            "verdict: the viewer answered with a challenge or rate-limit page (a cookie file "
            "from a browser that passed it, --cookies FILE, may help)");
  const ProgramRun changed = Run({"--check", "changed"});
  EXPECT_EQ(changed.exit_code, 1);
  EXPECT_TRUE(
      LastOf(changed.out).starts_with("verdict: page 1 holds no photo and no next-page link: "))
      << changed.out;
  // The three checks leave no result or page file behind; the one name is the profile written by
  // the test.
  EXPECT_EQ(folder_.FileNames(), V{"shelf.profile"});
}

// A viewer that serves its pages only past a consent gate (a cookie), and sets a session cookie
// on the first page that it asks for again on the next.
TEST_F(CliProfileTest, CookiesOfTheFileAndOfTheHarvest) {
  server_.server().Get(R"(/n/(\w+)/?)", [](const httplib::Request& req, httplib::Response& res) {
    const std::string account = req.matches[1];
    const std::string cookies = req.get_header_value("Cookie");
    // The gate also answers 200, so the program can tell only from the content that this is no
    // gallery page.
    if (cookies.find("consent=yes") == std::string::npos) {
      res.set_content("<html><body><form>Before you continue</form></body></html>", "text/html");
      return;
    }
    const bool second = req.has_param("npk");
    if (!second) {
      // The cookie's value holds the account's name, so a session set for bob would not open ann's
      // second page.
      res.set_header("Set-Cookie", "session=" + account + "; Path=/");
    } else if (cookies.find("session=" + account) == std::string::npos) {
      res.status = 401;
      return;
    }
    // Page 1 links on with npk=2 and page 2 has an empty marker, which ends the chain: 2 + 2
    // photos make the 4 lines expected in ann.txt.
    res.set_content(GalleryPage(PagePrefix(account, second ? 2 : 1), 2, second ? "" : "npk=2"),
                    "text/html");
  });
  server_.Start();
  const ProgramRun gated = Run({"bob"});
  EXPECT_EQ(gated.exit_code, 1);
  EXPECT_EQ(ReadFile(folder_.path() / "bob.page1.html"),
            "<html><body><form>Before you continue</form></body></html>\r\n");

  const std::string jar =
      Write("cookies.txt",
            "# Netscape HTTP Cookie File\n\n127.0.0.1\tFALSE\t/\tFALSE\t0\tconsent\tyes\n");
  Write("names.txt", "bob\nann\n");
  // One job keeps the requests in a fixed order, bob's two pages and then ann's, which the
  // comparison of cookies relies on.
  const ProgramRun run = Run({"--cookies", jar, "--jobs", "1", "--input", "names.txt"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Lines(ReadFile(folder_.path() / "ann.txt"), "\r\n").size(), 4u);
  // Each harvest starts from the file's cookies; what the viewer set for one is not sent with
  // the next.
  const V cookies = server_.HeaderOfEach("Cookie");
  // One request from the gated run, two for bob and two for ann. The first is skipped below
  // because it was sent without the cookie file.
  ASSERT_EQ(cookies.size(), 5u);
  EXPECT_EQ(V(cookies.begin() + 1, cookies.end()), (V{"consent=yes", "session=bob; consent=yes",
                                                      "consent=yes", "session=ann; consent=yes"}));
  // The session cookies set during the run must not be written back into the user's file.
  EXPECT_EQ(ReadFile(jar),
            "# Netscape HTTP Cookie File\n\n127.0.0.1\tFALSE\t/\tFALSE\t0\tconsent\tyes\n");

  const ProgramRun unreadable = Run({"--cookies", "no-such.txt", "bob"});
  EXPECT_EQ(unreadable.exit_code, 2);
  EXPECT_NE(
      unreadable.err.find("--cookies: no-such.txt cannot be read: " + testing::NoSuchFileText()),
      std::string::npos)
      << unreadable.err;
  // Still the 5 from before, so the unreadable cookie file stopped the run before any request.
  EXPECT_EQ(server_.Requests().size(), 5u);
}

}  // namespace
}  // namespace picvault
