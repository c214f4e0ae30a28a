// Harvests of viewers that change: another layout read with its profile, the shipped default
// profile against the built-in rules, and the pages the harvest must not take for a gallery's
// end (challenge pages, a first page that is not understood, a costly pattern).

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/harvest_engine.h"
#include "tests/test_support.h"
#include "viewer/page_rules.h"
#include "viewer/viewer_profile.h"

namespace picvault::cli {
namespace {

using picvault::testing::FullSizeAddresses;
using picvault::testing::GalleryPage;
using picvault::testing::Joined;
using picvault::testing::LoopbackServer;
using picvault::testing::PagePrefix;
using picvault::testing::ReadFile;
using picvault::testing::TempFolder;
using picvault::testing::WriteFile;
using V = std::vector<std::string>;

// Keeps what a harvest reports, in the order it arrives, so a test can compare the whole run with
// an exact list once RunHarvest has returned.
class Recorder : public Sink {
 public:
  void Addresses(const Job&, std::span<const std::string> addresses,
                 std::span<const int>) override {
    // Both overrides take the lock, so the vectors stay whole whichever thread reports. The tests
    // read them without it, which holds only because they wait for RunHarvest to return first.
    std::lock_guard lock(mutex_);
    printed.insert(printed.end(), addresses.begin(), addresses.end());
  }
  void Retrying(const Job&, int page, const std::string& text) override {
    std::lock_guard lock(mutex_);
    // One line for each retry, as "page 2: " and the reason; the first try of a page adds none, so
    // the size is the number of repeats.
    retries.push_back("page " + std::to_string(page) + ": " + text);
  }
  std::mutex mutex_;
  V printed, retries;
};

// Runs one harvest to its end on the calling thread. The profile must not be null, as its headers
// and its gallery address are read here; the recorder must outlive the call.
Outcome Harvest(const std::string& base, const std::string& result_path,
                std::shared_ptr<const ViewerProfile> profile, Recorder& recorder,
                Mode mode = Mode::Plain, const std::string& account = "bob") {
  RunOptions options;
  options.mode = mode;
  // With waits that start at one millisecond, the cases that use up their retries still end
  // quickly.
  options.policy.retry_base = std::chrono::milliseconds(1);
  // The headers reach the requests by way of the policy, not the profile alone. Without this line
  // the X-Shelf-Client check below would find nothing.
  options.policy.headers = profile->headers;
  options.profile = profile;
  // The profile builds the first address, so the layout decides the path: for bob the shelf
  // profile gives /u/bob/grid, the default one a path under /n/bob.
  const Job job{account, UserGalleryAddress(*profile, base, account), base, result_path, ""};
  return RunHarvest(job, options, recorder, {});
}

TEST(ViewerChange, AnotherLayoutIsHarvestedExactlyWithItsProfile) {
  LoopbackServer server;
  // bob has pages of 3, 2 and 1 photos; nobody is an account whose gallery is empty.
  testing::ServeShelf(server, {{{"bob", {3, 2, 1}}}, {"nobody"}});
  server.Start();
  TempFolder folder;
  const auto shelf =
      std::make_shared<const ViewerProfile>(ParseProfile(testing::kShelfProfile, "shelf.profile"));
  Recorder recorder;
  const Outcome outcome = Harvest(server.base(), folder.slash() + "bob.txt", shelf, recorder);
  EXPECT_EQ(outcome.ending, Ending::Complete) << outcome.error;
  V expected;
  for (int page = 1; page <= 3; ++page) {
    // 4 - page gives the 3, 2 and 1 photos that the server was told to put on pages 1, 2 and 3.
    for (const auto& a : testing::ShelfAddresses(server.host(), "bob", page, 4 - page)) {
      expected.push_back(a);
    }
  }
  EXPECT_EQ(recorder.printed, expected);
  EXPECT_EQ(ReadFile(folder.path() / "bob.txt"), Joined(expected));
  // Three pages take exactly three requests: the first has no marker, the others carry the one
  // found on the page before, and nothing is asked for after the last.
  EXPECT_EQ(server.Requests(), (V{"/u/bob/grid", "/u/bob/grid?after=c2", "/u/bob/grid?after=c3"}));
  // The profile's header went with every page.
  EXPECT_EQ(server.HeaderOfEach("X-Shelf-Client"), V(3, "picvault"));

  // The layout's empty gallery is told as one.
  Recorder empty;
  // This run must come after the checks of requests and headers above, since those compare
  // everything the server has seen so far.
  const Outcome nobody =
      Harvest(server.base(), folder.slash() + "nobody.txt", shelf, empty, Mode::Plain, "nobody");
  EXPECT_EQ(nobody.ending, Ending::Empty);
  EXPECT_TRUE(EndedAsAsked(nobody));
  EXPECT_EQ(EndingText(nobody), "the gallery is empty");
}

// The shipped file, given as a profile, asks for the same pages and writes the same bytes as the
// built-in rules, on galleries of random shapes.
TEST(ViewerChange, ShippedDefaultFileHarvestsAsTheBuiltInRules) {
  // Read from the source tree through LoadProfile, so the file as it ships is parsed too, not a
  // copy of its text.
  const auto shipped = std::make_shared<const ViewerProfile>(
      LoadProfile(PICVAULT_SOURCE_DIR "/profiles/default.profile"));
  // The seed is fixed and std::mt19937 gives the same numbers on every platform, so a shape that
  // fails comes back on the next run. Taking % of the raw output keeps this; a standard
  // distribution may differ between libraries.
  std::mt19937 random(20261216);
  testing::Gallery galleries;
  for (int gallery = 0; gallery < 5; ++gallery) {
    // One to six pages of 0 to 39 photos each, so pages without photos can stand in the middle of
    // a chain.
    std::vector<int> photos(1 + random() % 6);
    for (int& n : photos) n = static_cast<int>(random() % 40);
    // The last page gets at least one photo. A gallery of a single page with none would have
    // neither photo nor next link, which the default rules report as NotUnderstood.
    photos.back() = std::max(photos.back(), 1);
    galleries.photos_per_page["acct" + std::to_string(gallery)] = photos;
  }
  LoopbackServer server;
  testing::ServeGalleries(server, galleries);
  server.Start();
  TempFolder folder;
  for (const auto& [account, photos] : galleries.photos_per_page) {
    Recorder builtin_printed, shipped_printed;
    // The server's log grows over all galleries, so marks in it cut out each run's share. With 4
    // requests logged and a gallery of 3 pages, before is 4 and between is 7: entries 4 to 6
    // belong to the built-in run, 7 to 9 to the shipped one.
    const std::size_t before = server.Requests().size();
    const Outcome builtin = Harvest(server.base(), folder.slash() + "builtin.txt",
                                    DefaultProfilePtr(), builtin_printed, Mode::Plain, account);
    const std::size_t between = server.Requests().size();
    const Outcome from_file = Harvest(server.base(), folder.slash() + "shipped.txt", shipped,
                                      shipped_printed, Mode::Plain, account);
    const V requests = server.Requests();
    const V builtin_requests(requests.begin() + static_cast<long>(before),
                             requests.begin() + static_cast<long>(between));
    const V shipped_requests(requests.begin() + static_cast<long>(between), requests.end());
    EXPECT_EQ(builtin_requests, shipped_requests) << account;
    // One request per page, those without photos included: the chain follows the next link, not
    // the photos.
    EXPECT_EQ(builtin_requests.size(), photos.size()) << account;
    EXPECT_EQ(builtin.ending, from_file.ending) << account;
    EXPECT_EQ(builtin_printed.printed, shipped_printed.printed) << account;
    EXPECT_EQ(ReadFile(folder.path() / "builtin.txt"), ReadFile(folder.path() / "shipped.txt"))
        << account;
  }
}

// bob's gallery of three pages of two photos, each page answering the n-th request for it with
// the n-th body of its script (the last body for every later one), the gallery page where that
// body is empty or the page has no script.
class ScriptedGallery {
 public:
  ScriptedGallery() {
    // The optional slash lets one route take both the first page's address and the later ones,
    // which carry npk in their query.
    server_.server().Get(
        R"(/n/bob/?)", [this](const httplib::Request& req, httplib::Response& res) {
          const int page = req.has_param("npk") ? std::atoi(req.get_param_value("npk").c_str()) : 1;
          // The handler runs on a thread of the server while the test calls Script and Asked from
          // its own, so all three share this lock.
          std::lock_guard lock(mutex_);
          // Counted before a body is chosen: n is 0 for the first request, and requests answered
          // with a challenge count in Asked as well.
          const int n = asked_[page]++;
          const auto script = scripts_.find(page);
          if (script != scripts_.end() && !script->second.empty()) {
            // With the script {challenge, challenge, ""}, n of 0 and 1 pick the challenges and 2
            // the empty body, which falls through to the gallery page; an n of 5 is held at index
            // 2 and does the same.
            const std::string& body =
                script->second[std::min<std::size_t>(n, script->second.size() - 1)];
            if (!body.empty()) {
              res.set_content(body, "text/html");
              return;
            }
          }
          // Pages 1 and 2 link to the page after them. Page 3 gets no link, which ends the chain.
          res.set_content(GalleryPage(PagePrefix("bob", page), 2,
                                      page < 3 ? "npk=" + std::to_string(page + 1) : ""),
                          "text/html");
        });
    server_.Start();
  }
  // Replaces the page's script but not its count. A script set after some requests therefore
  // starts at the body for the next request, not at its first one.
  void Script(int page, V bodies) {
    std::lock_guard lock(mutex_);
    scripts_[page] = std::move(bodies);
  }
  // Gives 0 for a page never asked for; operator[] adds the entry, which is why the method is not
  // const.
  int Asked(int page) {
    std::lock_guard lock(mutex_);
    return asked_[page];
  }
  std::string base() const { return server_.base(); }

 private:
  std::mutex mutex_;
  std::map<int, V> scripts_;
  std::map<int, int> asked_;
  LoopbackServer server_;  // last: goes first, while what it answers from still exists
};

// Holds neither a photo nor a next link, so unless it is recognised as a challenge it reads like
// the end of a gallery.
const std::string kChallenge =
    "<!DOCTYPE html><html><head><title>Just a moment...</title></head>"
    "<body>Checking your browser before accessing the site.</body></html>\n";

// The addresses expected from bob's pages, both ends included: Pages(1, 2) is four addresses in
// page order.
V Pages(int from, int to) {
  V all;
  for (int page = from; page <= to; ++page) {
    for (const auto& a : FullSizeAddresses(PagePrefix("bob", page), 2)) all.push_back(a);
  }
  return all;
}

TEST(ViewerChange, PagesThatHoldNoGalleryRows) {
  // The built-in rules and one more line that tells an empty gallery. The same kind of first page,
  // with no photo and no link, then ends as Empty instead of NotUnderstood.
  const auto with_empty = std::make_shared<const ViewerProfile>(
      ParseProfile(std::string(DefaultProfileText()) + "empty = class=\"no-posts\"\n", "p"));
  struct Row {
    const char* name;
    std::map<int, V> scripts;
    std::shared_ptr<const ViewerProfile> profile;
    Ending ending;
    V listed;
    // The page a harvest stopped at, or 0 where no page is to blame.
    int at_page;
    std::map<int, int> asked;  // requests per page
  };
  // A lasting challenge costs five requests, the first try and four retries, and the pages after
  // it are never asked for. An empty last page still completes the harvest, because earlier pages
  // held photos; the same emptiness on page 1 does not.
  const Row rows[] = {
      {"a passing challenge mid-chain",
       {{2, {kChallenge, kChallenge, ""}}},
       DefaultProfilePtr(),
       Ending::Complete,
       Pages(1, 3),
       0,
       {{1, 1}, {2, 3}, {3, 1}}},
      {"a challenge that lasts",
       {{2, {kChallenge}}},
       DefaultProfilePtr(),
       Ending::Failed,
       Pages(1, 1),
       2,
       {{1, 1}, {2, 5}, {3, 0}}},
      {"a challenge on page 1",
       {{1, {kChallenge}}},
       DefaultProfilePtr(),
       Ending::Failed,
       {},
       1,
       {{1, 5}, {2, 0}}},
      {"an empty gallery the profile tells",
       {{1, {"<p class=\"no-posts\">none</p>"}}},
       with_empty,
       Ending::Empty,
       {},
       0,
       {{1, 1}, {2, 0}}},
      {"a first page not understood",
       {{1, {"<html><body>new markup</body></html>"}}},
       DefaultProfilePtr(),
       Ending::NotUnderstood,
       {},
       1,
       {{1, 1}, {2, 0}}},
      {"an empty last page",
       {{3, {"<html><body>the end</body></html>"}}},
       DefaultProfilePtr(),
       Ending::Complete,
       Pages(1, 2),
       0,
       {{1, 1}, {2, 1}, {3, 1}}},
  };
  for (const Row& row : rows) {
    ScriptedGallery gallery;
    for (const auto& [page, bodies] : row.scripts) gallery.Script(page, bodies);
    TempFolder folder;
    const std::string path = folder.slash() + "bob.txt";
    // An earlier result gives each row something to lose, so the check below can tell a file left
    // alone from one written anew.
    WriteFile(path, "old list\r\n");
    Recorder recorder;
    const Outcome outcome = Harvest(gallery.base(), path, row.profile, recorder);
    EXPECT_EQ(outcome.ending, row.ending) << row.name << ": " << outcome.error;
    EXPECT_EQ(outcome.at_page, row.at_page) << row.name;
    EXPECT_EQ(recorder.printed, row.listed) << row.name;
    for (const auto& [page, asked] : row.asked) {
      EXPECT_EQ(gallery.Asked(page), asked) << row.name << ", page " << page;
    }
    // An old list stays until a page with photos replaces it.
    EXPECT_EQ(ReadFile(path), row.listed.empty() ? "old list\r\n" : Joined(row.listed)) << row.name;
    // Only a page that was not understood is kept beside the list; a challenge or a told empty
    // gallery leaves no copy.
    const bool kept = row.ending == Ending::NotUnderstood;
    EXPECT_EQ(std::filesystem::exists(folder.path() / "bob.page1.html"), kept) << row.name;
    if (kept) {
      // The copy ends in a line end that the served body did not have.
      EXPECT_EQ(ReadFile(folder.path() / "bob.page1.html"),
                "<html><body>new markup</body></html>\r\n");
      EXPECT_EQ(EndingText(outcome),
                "page 1 holds no photo and no next-page link: the account may be empty or "
                "private, or the viewer's pages no longer read as default expects (picvault-cli "
                "--check bob tells more)");
      EXPECT_FALSE(EndedAsAsked(outcome));
    }
    // Both rows that fail do so by a challenge, so the text and the count of retries are the same
    // but for the page.
    if (outcome.ending == Ending::Failed) {
      EXPECT_TRUE(outcome.challenged) << row.name;
      EXPECT_EQ(EndingText(outcome), "page " + std::to_string(row.at_page) +
                                         " failed: the viewer answered with a challenge or "
                                         "rate-limit page");
      EXPECT_EQ(recorder.retries.size(), 4u) << row.name;
      // Holds for page 1 too, where nothing has been listed yet.
      EXPECT_TRUE(outcome.resumable) << row.name;
    }
  }
}

// A challenge that outlasts the retries leaves a resume point; once the viewer serves the page
// again, the resumed run ends with the exact list.
TEST(ViewerChange, ChallengedRunResumesToTheExactList) {
  ScriptedGallery gallery;
  // A script of one body answers every request for page 3, so the retries run out.
  gallery.Script(3, {kChallenge});
  TempFolder folder;
  const std::string path = folder.slash() + "bob.txt";
  Recorder first;
  EXPECT_EQ(Harvest(gallery.base(), path, DefaultProfilePtr(), first).ending, Ending::Failed);
  EXPECT_EQ(ReadFile(path), Joined(Pages(1, 2)));
  // An empty script serves the gallery page whatever the count for page 3 has reached.
  gallery.Script(3, {});
  Recorder resumed;
  EXPECT_EQ(Harvest(gallery.base(), path, DefaultProfilePtr(), resumed, Mode::Resume).ending,
            Ending::Complete);
  // Six addresses, each once: the resumed run adds page 3 to the four already in the file and
  // neither repeats nor drops a line.
  EXPECT_EQ(ReadFile(path), Joined(Pages(1, 3)));
  EXPECT_FALSE(std::filesystem::exists(path + ".resume"));
}

// A pattern that backtracks without bound must fail the page, not hang the harvest, and must not
// be tried again.
TEST(ViewerChange, CostlyPatternFailsThePageWithoutRetries) {
  ScriptedGallery gallery;
  // (x+x+)+ can split forty x in a vast number of ways, and each one fails, since a line break
  // stands where y is wanted.
  gallery.Script(2, {std::string(40, 'x') + "\ny\n"});
  ViewerProfile slow = DefaultProfile();
  slow.name = "slow";
  // The first alternative still finds ordinary photos, so page 1 is read as usual and only page 2
  // becomes costly. The other rules stay those of the default profile.
  slow.photo = "src=\"https?://.*_6.jpg|(x+x+)+y";
  TempFolder folder;
  Recorder recorder;
  const Outcome outcome = Harvest(gallery.base(), folder.slash() + "bob.txt",
                                  std::make_shared<const ViewerProfile>(slow), recorder);
  EXPECT_EQ(outcome.ending, Ending::Failed);
  EXPECT_EQ(outcome.at_page, 2);
  EXPECT_EQ(EndingText(outcome),
            "page 2 failed: the photo pattern of slow is too costly for this page");
  // The page arrived whole, so it is not asked for again, unlike a challenge.
  EXPECT_EQ(gallery.Asked(2), 1);
  EXPECT_TRUE(outcome.resumable);
  EXPECT_EQ(recorder.printed, Pages(1, 1));
}

}  // namespace
}  // namespace picvault::cli
