// The headless harvest engine: update and resume runs as rows of old files and galleries in,
// new files and summaries out; the command line as rows of arguments in, options or one-line
// errors out.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>
#include <cstdlib>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "engine/harvest_engine.h"
#include "engine/result_store.h"
#include "tests/test_support.h"

namespace picvault::cli {
namespace {

using picvault::testing::Fault;
using picvault::testing::FaultyGallery;
using picvault::testing::FullSizeAddresses;
using picvault::testing::PagePrefix;
using picvault::testing::ReadFile;
using picvault::testing::TempFolder;
using picvault::testing::WriteFile;
using V = std::vector<std::string>;
using picvault::testing::Joined;

// Collects what a run reports, so that tests can compare the addresses and the page each came
// from. The two vectors grow together, one page number for each address.
class Recorder : public Sink {
 public:
  void Addresses(const Job&, std::span<const std::string> addresses,
                 std::span<const int> pages) override {
    // Guards the vectors while a run reports. The tests read them without the lock, once
    // RunHarvest has returned.
    std::lock_guard lock(mutex_);
    printed.insert(printed.end(), addresses.begin(), addresses.end());
    // The parameter hides the member of the same name, hence this->.
    this->pages.insert(this->pages.end(), pages.begin(), pages.end());
  }
  std::mutex mutex_;
  V printed;
  std::vector<int> pages;
};

// The gallery every row harvests: three pages of two photos, a b | c d | e f.
const V kAll = [] {
  V all;
  for (int page = 1; page <= 3; ++page) {
    const V some = FullSizeAddresses(PagePrefix("bob", page), 2);
    all.insert(all.end(), some.begin(), some.end());
  }
  return all;
}();
// Short names for the rows below. They refer into kAll, which is defined above them in the same
// file and is therefore built first.
const std::string &a = kAll[0], &b = kAll[1], &c = kAll[2], &d = kAll[3], &e = kAll[4],
                  &f = kAll[5];

// Runs the engine on the gallery of a FaultyGallery, with bob.txt in a temporary folder as the
// result file. Several runs in one test share that folder, which is how update and resume find
// what an earlier run left.
class EngineTest : public ::testing::Test {
 protected:
  Outcome Run(const FaultyGallery& gallery, Mode mode = Mode::Plain, int max_pages = 0) {
    RunOptions options;
    options.mode = mode;
    // Zero sets no limit: a plain run with it reads all three pages.
    options.max_pages = max_pages;
    options.policy.retry_base = std::chrono::milliseconds(1);
    const std::string base = "http://" + gallery.host();
    const Job job{"bob", base + "/n/bob?vm=grid", base, path(), ""};
    // A new recorder for each run, so recorder_ holds only what the latest run reported.
    recorder_ = std::make_unique<Recorder>();
    return RunHarvest(job, options, *recorder_, {});
  }
  std::string path() const { return folder_.slash() + "bob.txt"; }

  TempFolder folder_;
  std::unique_ptr<Recorder> recorder_;
};

TEST_F(EngineTest, UpdateRows) {
  struct Row {
    const char* name;
    // Without a value the row starts with no result file at all, which is not the same as an empty
    // one.
    std::optional<std::string> old_file;
    std::string new_file;
    V printed;
    // Pages the run read, counting the one on which it met a saved address.
    int pages;
    std::string summary;
  };
  // An update reads from the newest page until it meets an address the file already holds, then
  // puts the new ones on top. With d, e and f saved, page 1 gives a and b, page 2 gives c and the
  // known d, so three addresses are printed and page 3 is not needed. If nothing is shared, as
  // with "x" and "y", all three pages are read and the old lines follow the new ones.
  const Row rows[] = {
      {"new photos on top",
       Joined({c, d, e, f}),
       Joined(kAll),
       {a, b},
       2,
       "2 new addresses; page 2 holds addresses already saved"},
      {"nothing new",
       Joined(kAll),
       Joined(kAll),
       {},
       1,
       "0 new addresses; page 1 holds addresses already saved"},
      {"new and old on one page",
       Joined({d, e, f}),
       Joined(kAll),
       {a, b, c},
       2,
       "3 new addresses; page 2 holds addresses already saved"},
      {"shares nothing: the whole gallery goes first", Joined({"x", "y"}),
       Joined({a, b, c, d, e, f, "x", "y"}), kAll, 3, "6 new addresses; the last page was reached"},
      {"old lines kept as they are, given their line end",
       c + "\r\n  kept as is  \r\n" + d,
       Joined({a, b, c, "  kept as is  ", d}),
       {a, b},
       2,
       "2 new addresses; page 2 holds addresses already saved"},
      {"no result file: a plain harvest", std::nullopt, Joined(kAll), kAll, 3,
       "the last page was reached"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultyGallery gallery("bob", 3, 2, {});
    // Clears the result of the row before; the last row relies on the file being absent.
    std::filesystem::remove(path());
    if (row.old_file) WriteFile(path(), *row.old_file);
    const Outcome outcome = Run(gallery, Mode::Update);
    EXPECT_EQ(ReadFile(path()), row.new_file);
    EXPECT_EQ(recorder_->printed, row.printed);
    EXPECT_EQ(outcome.pages, row.pages);
    EXPECT_EQ(EndingText(outcome), row.summary);
    // Reaching a saved address counts as a proper end of an update, just as reaching the last page
    // does.
    EXPECT_TRUE(EndedAsAsked(outcome));
  }
}

TEST_F(EngineTest, UpdateThatEndsEarlySavesNothing) {
  // Page 1 holds only new addresses and page 2 fails, so the run ends before it meets the saved e.
  FaultyGallery gallery("bob", 3, 2, {{2, {Fault::Status404}}});
  WriteFile(path(), Joined({e, f}));
  const Outcome outcome = Run(gallery, Mode::Update);
  EXPECT_EQ(outcome.ending, Ending::Failed);
  EXPECT_EQ(EndingText(outcome), "page 2 failed: HTTP 404; nothing was saved");
  // Had a and b been put on top of e and f, the next update would meet a on page 1 and stop there,
  // and c and d would stay missing.
  EXPECT_EQ(ReadFile(path()), Joined({e, f}));
  // Addresses that were not saved are not reported either.
  EXPECT_TRUE(recorder_->printed.empty());
  EXPECT_EQ(folder_.FileNames(), V{"bob.txt"});  // and no resume file
}

// Each row ends a plain run early, checks the resume file it leaves, then resumes and expects the
// same result file as from a run without a break.
TEST_F(EngineTest, RunsThatEndEarlyAreResumedWhereTheyEnded) {
  struct Row {
    const char* name;
    // Faults by page number, used up one for each request.
    std::map<int, std::vector<Fault>> plan;
    int max_pages;
    V first_file;
    ResumePoint point;  // its address relative to the viewer
    std::string first_summary;
  };
  // The resume point names the next page to read and the lines saved so far. After a failure that
  // is the failed page itself: page 2 with 2 lines. After a limit of two pages it is page 3 with 4
  // lines. When page 1 fails, it is the gallery's first address with 0 lines.
  const Row rows[] = {
      {"a page that failed",
       {{2, {Fault::Status404}}},
       0,
       {a, b},
       {"/n/bob/?npk=2&vm=grid", 2, 2},
       "page 2 failed: HTTP 404"},
      {"--max-pages",
       {},
       2,
       {a, b, c, d},
       {"/n/bob/?npk=3&vm=grid", 3, 4},
       "stopped after 2 pages"},
      {"the first page",
       {{1, {Fault::Status404}}},
       0,
       {},
       {"/n/bob?vm=grid", 1, 0},
       "page 1 failed: HTTP 404"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // One gallery serves both runs. Its single 404 is spent by the first, so the second gets the
    // page that failed.
    FaultyGallery gallery("bob", 3, 2, row.plan);
    std::filesystem::remove(path());
    const Outcome first = Run(gallery, Mode::Plain, row.max_pages);
    EXPECT_EQ(EndingText(first), row.first_summary);
    EXPECT_TRUE(first.resumable);
    // When the first page fails nothing has been saved, and the row makes no demand on the result
    // file.
    if (!row.first_file.empty()) {
      EXPECT_EQ(ReadFile(path()), Joined(row.first_file));
    }
    const auto point = ReadResumeFile(ResumePath(path()));
    // The point is read through the optional below, so the test must end here if the file was
    // absent or could not be read.
    ASSERT_TRUE(point.has_value());
    // The host differs from gallery to gallery, so the rows hold only the part of the address
    // after it.
    EXPECT_EQ(point->next_url, "http://" + gallery.host() + row.point.next_url);
    EXPECT_EQ(point->page, row.point.page);
    EXPECT_EQ(point->lines, row.point.lines);

    const Outcome second = Run(gallery, Mode::Resume);
    EXPECT_EQ(EndingText(second), "the last page was reached");
    // The resumed run counts only its own pages: from page 2 it reads 4 - 2 = 2, from page 3 one,
    // and from page 1 all three.
    EXPECT_EQ(second.pages, 4 - row.point.page);
    // Resuming adds to what the first run saved, with no line lost or doubled at the seam.
    EXPECT_EQ(ReadFile(path()), Joined(kAll));
    EXPECT_EQ(folder_.FileNames(), V{"bob.txt"});  // the resume file is gone
  }
}

TEST_F(EngineTest, ResumeChecksTheResultFileAndChangesNothingWhenItDiffers) {
  FaultyGallery gallery("bob", 3, 2, {{2, {Fault::Status404}}});
  // Saves a and b, fails on page 2 and leaves a resume file that records 2 lines.
  Run(gallery);
  WriteFile(path(), Joined({a, b, "added by hand"}));
  // Kept to show later that the refused resume did not rewrite the resume file.
  const std::string resume = ReadFile(ResumePath(path()));
  const Outcome outcome = Run(gallery, Mode::Resume);
  EXPECT_EQ(outcome.ending, Ending::Failed);
  EXPECT_EQ(EndingText(outcome), "\"" + path() +
                                     "\" holds 3 lines, not the 2 the resume file recorded; "
                                     "nothing was changed");
  EXPECT_EQ(ReadFile(path()), Joined({a, b, "added by hand"}));
  EXPECT_EQ(ReadFile(ResumePath(path())), resume);
  // The one request for page 2 came from the first run; the resume was refused before it asked for
  // anything.
  EXPECT_EQ(gallery.Requests(2).size(), 1u);  // nothing fetched
}

TEST_F(EngineTest, ResumeWithoutAResumeFileIsAPlainHarvest) {
  FaultyGallery gallery("bob", 3, 2, {});
  // This line must be gone afterwards: a plain harvest replaces the old file and does not add to
  // it.
  WriteFile(path(), "old\r\n");
  const Outcome outcome = Run(gallery, Mode::Resume);
  EXPECT_EQ(outcome.pages, 3);
  EXPECT_EQ(ReadFile(path()), Joined(kAll));
  // Two photos to a page, so each page number comes twice, in the order of the addresses.
  EXPECT_EQ(recorder_->pages, (std::vector<int>{1, 1, 2, 2, 3, 3}));
}

// A page the disk cannot take whole is taken back: the file still ends after the page before,
// and the pages after that one go on from there. The process's file size limit stands in for a
// full disk (in a child of its own, so the limit goes with it).
TEST(ResultStoreTest, APageNotWrittenWholeIsTakenBack) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no limit on a file's size to fill a disk with";
#else
  TempFolder folder;
  const std::string path = folder.slash() + "bob.txt";
  // Runs in the child process, where the checks of the test framework would not reach the parent.
  // The outcome is therefore carried by the exit code.
  const auto write_past_the_limit = [&path] {
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    bool refused = false;
    {
      // The store lives in a block of its own, so it is destroyed before the file is read back.
      ResultStore store(path, false);
      store.Save(V{"first page"});
      store.Save(V{"second"});
      // With their line ends the first two pages take 12 + 8 = 20 bytes. The next one needs 62, so
      // at most 20 bytes of it fit under the limit of 40. If that part stayed, "third" with its 7
      // bytes would find no room; once it is taken back, the file ends at 27 bytes.
      const rlimit limit{40, 40};
      setrlimit(RLIMIT_FSIZE, &limit);
      try {
        store.Save(V{std::string(60, 'x')});
      } catch (const EFileError&) {
        refused = true;
      }
      // The store must still be usable after the refusal and go on from the end of the last whole
      // page.
      store.Save(V{"third"});
      store.Sync();
    }
    const bool whole_pages = ReadFile(path) == "first page\r\nsecond\r\nthird\r\n";
    // Zero only if the big page was refused and the file holds exactly the three small ones.
    std::exit(refused && whole_pages ? 0 : 1);
  };
  EXPECT_EXIT(write_past_the_limit(), ::testing::ExitedWithCode(0), "");
#endif
}

TEST(CommandLineTest, UsageRows) {
  struct Row {
    V args;
    std::string error;  // empty: parses
  };
  // The rows that parse stand beside those that fail: 0 and 33 jobs lie just outside the range
  // while 32 is accepted, and --list is refused without --photos but accepted with it. The "--"
  // ends the options, so an account may begin with a dash, as "-bob-" does.
  const Row rows[] = {
      {{}, "name an account, or --pod, --popular, --input FILE or --list FILE"},
      {{"--pod", "--popular"},
       "one gallery at a time: an account, --pod, --popular, --input or --list"},
      {{"bob", "--input", "names.txt"},
       "one gallery at a time: an account, --pod, --popular, --input or --list"},
      {{"--list", "bob.txt"}, "--list saves photos: give the folder with --photos DIR"},
      {{"--list", "bob.txt", "--photos", "p", "bob"},
       "one gallery at a time: an account, --pod, --popular, --input or --list"},
      {{"--list", "bob.txt", "--photos", "p", "--update"}, "--list excludes --update"},
      {{"--list", "bob.txt", "--photos", "p", "--photo-jobs", "4"}, ""},
      {{"bob", "alice"}, "The following argument was not expected: alice"},
      {{"--frobnicate", "bob"}, "The following argument was not expected: --frobnicate"},
      {{"bob", "--viewer"}, "--viewer: 1 required TEXT missing"},
      {{"bob", "--wait"}, "--wait: 1 required TEXT missing"},
      {{"   "}, "the account name is blank"},
      {{"--update", "--resume", "bob"}, "--update excludes --resume"},
      {{"--jobs", "33", "--input", "-"}, "--jobs: Value 33 not in range 1 to 32"},
      {{"--jobs", "0", "--input", "-"}, "--jobs: Value 0 not in range 1 to 32"},
      {{"--max-pages", "x", "bob"}, "--max-pages: Value x not in range 1 to 1073741824"},
      {{"--output", "o.txt", "--input", "-"}, "--output excludes --input"},
      {{"--viewer", "https://127.0.0.1:8741/", "bob"}, ""},
      {{"--viewer", "http://viewer.example", "--retries", "0", "--jsonl", "--", "-bob-"}, ""},
      {{"--input", "-", "--jobs", "32", "--update", "--output-dir", "out"}, ""},
  };
  for (const Row& row : rows) {
    const auto parsed = ParseCommandLine(row.args);
    // Null when the arguments parsed, which the next line turns into the empty text such a row
    // expects.
    const auto* error = std::get_if<UsageError>(&parsed);
    EXPECT_EQ(error ? error->message : "", row.error) << ::testing::PrintToString(row.args);
  }
  // Options that set a setting reach the settings reader as they were given.
  const auto parsed = std::get<CommandLine>(
      ParseCommandLine({"--viewer", "https://viewer.example", "--retries", "0", "--ca-file",
                        "ca.pem", "--proxy", "http://p:3128", "--wait", "1-2", "--user-agent", "UA",
                        "--max-page-mb", "9", "--jsonl", "--", "-bob-"}));
  // Values arrive as the text that was typed, so "0" and "1-2" are not yet turned into numbers.
  // --jsonl is not among them; it has a field of its own.
  EXPECT_EQ(parsed.settings, (SettingOptions{{"PICVAULT_VIEWER_HOST", "https://viewer.example"},
                                             {"PICVAULT_RETRIES", "0"},
                                             {"PICVAULT_CA_FILE", "ca.pem"},
                                             {"PICVAULT_PROXY", "http://p:3128"},
                                             {"PICVAULT_WAIT", "1-2"},
                                             {"PICVAULT_USER_AGENT", "UA"},
                                             {"PICVAULT_MAX_PAGE_MB", "9"}}));
  EXPECT_EQ(parsed.account, "-bob-");
  EXPECT_TRUE(parsed.jsonl);
}

}  // namespace
}  // namespace picvault::cli
