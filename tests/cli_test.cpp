#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"

namespace picvault {
namespace {

using testing::ChildProcess;
using testing::FullSizeAddresses;
using testing::LoopbackServer;
using testing::PagePrefix;
using testing::ReadFile;
using testing::TempFolder;
using V = std::vector<std::string>;
using testing::Lines;

using Outcome = testing::ProgramRun;
using testing::kConfigHome;
using testing::kNowhere;

Outcome RunCli(const V& args, const std::string& folder, const std::string& input = "") {
  V argv{PICVAULT_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  // Retries wait milliseconds, not seconds.
  return testing::RunProgram(argv, {{"PICVAULT_RETRY_BASE_MS", "10"}, {kConfigHome, kNowhere}},
                             folder, input,
                             /*measure_memory=*/true);
}

// The text must hold at least one line, because back() on an empty vector is undefined.
std::string LastLine(const std::string& text) {
  return Lines(text, "\n").back();
}

// Holds a fresh folder and server for each test, so file lists and request lists start empty.
class CliTest : public ::testing::Test {
 protected:
  // The gallery lists the photos per page for each account, then the pages that answer with an
  // error status, then links from the last page back to an earlier one. Handlers are added before
  // the server starts, so call this once and ahead of Run.
  void Serve(testing::Gallery gallery) {
    testing::ServeGalleries(server_, std::move(gallery));
    server_.Start();
  }
  // --viewer comes first, so the test's arguments keep their own order behind it.
  Outcome Run(V args, const std::string& input = "") {
    args.insert(args.begin(), {"--viewer", server_.host()});
    return RunCli(args, folder_.path().string(), input);
  }

  TempFolder folder_;
  LoopbackServer server_;
};

TEST_F(CliTest, HarvestsEveryPageIntoStdoutAndTheFile) {
  Serve({{{"bob", {4, 5, 3}}}, {}});
  // The blanks around the name must be dropped: the requests and the result file below say plain
  // bob.
  const Outcome run = Run({"  bob "});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The pages hold 4 + 5 + 3 = 12 photos, which is the count in the closing line.
  V expected = FullSizeAddresses(PagePrefix("bob", 1), 4);
  for (int page : {2, 3}) {
    const V more = FullSizeAddresses(PagePrefix("bob", page), page == 2 ? 5 : 3);
    expected.insert(expected.end(), more.begin(), more.end());
  }
  EXPECT_EQ(Lines(run.out, "\n"), expected);
  // The file ends its lines with CRLF, stdout with LF; the addresses are the same.
  EXPECT_EQ(Lines(ReadFile(folder_.path() / "bob.txt"), "\r\n"), expected);
  EXPECT_EQ(LastLine(run.err),
            "picvault-cli: 3 pages fetched, 12 addresses found; the last page was reached");
  // Page 1 is asked for without a slash after the name; later pages have the slash and carry the
  // npk marker of the page before.
  EXPECT_EQ(server_.Requests(),
            (V{"/n/bob?vm=grid", "/n/bob/?npk=2&vm=grid", "/n/bob/?npk=3&vm=grid"}));
  EXPECT_EQ(folder_.FileNames(), V{"bob.txt"});  // the page file lives elsewhere and is gone
}

TEST_F(CliTest, LinkBackToAFetchedPageEndsTheChain) {
  // Page 3 links back to page 2. Following it would loop for good, so a page already fetched
  // counts as the end: 3 pages of 2 photos give 6 addresses, none twice, and the harvest is
  // complete.
  Serve({{{"bob", {2, 2, 2}}}, {}, {{"bob", 2}}});
  const Outcome run = Run({"bob"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(LastLine(run.err),
            "picvault-cli: 3 pages fetched, 6 addresses found; the last page was reached");
}

TEST_F(CliTest, FailuresEndWithExit1AndKeepWhatWasFound) {
  Serve({{{"bob", {4, 4, 4}}, {"popular", {2}}}, {{{"bob", 3}, 500}}});
  Outcome run = Run({"bob"});
  EXPECT_EQ(run.exit_code, 1);
  // Pages 1 and 2 gave four addresses each before page 3 answered 500; stdout and the file keep
  // the same eight.
  EXPECT_EQ(Lines(run.out, "\n").size(), 8u);
  EXPECT_EQ(Lines(ReadFile(folder_.path() / "bob.txt"), "\r\n"), Lines(run.out, "\n"));
  // The command repeats the viewer as well as the account, so that it works when pasted as it
  // stands.
  EXPECT_EQ(LastLine(run.err),
            "picvault-cli: 2 pages fetched, 8 addresses found; page 3 failed: HTTP 500; resume "
            "with: picvault-cli --viewer " +
                server_.host() + " bob --resume");

  // The server has no such account, so the first page is a 404 and the counts stay at zero.
  run = Run({"nobody"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(LastLine(run.err).starts_with(
      "picvault-cli: 0 pages fetched, 0 addresses found; page 1 failed: HTTP 404; resume with: "));

  // A result file that cannot be written: nothing is printed that is not saved.
  run = Run({"--output", "no/such/folder/x.txt", "--popular"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  // The popular gallery could have been served, yet 0 pages were fetched: the file is created
  // before the first request.
  EXPECT_NE(LastLine(run.err).find("0 pages fetched, 0 addresses found; Cannot create file "
                                   "\"no/such/folder/x.txt\""),
            std::string::npos)
      << run.err;

  // Nothing is expected to listen on port 1, so the connection is refused. RunCli is called
  // directly because Run would add a second --viewer. The pattern leaves the rest of the wording
  // open.
  const Outcome refused = RunCli({"--viewer", "127.0.0.1:1", "bob"}, folder_.path().string());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(std::regex_search(LastLine(refused.err), std::regex("page 1 failed: .*[Cc]onnect")))
      << refused.err;
}

TEST_F(CliTest, NameThatIsNoFileNameNeedsAnOutputFile) {
  Serve({{{"a|b", {2}}}, {}});
  const Outcome run = Run({"a|b"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("Cannot create file \"a|b.txt\": not a valid file name"),
            std::string::npos);
  // The name is judged before the viewer is asked for anything.
  EXPECT_TRUE(server_.Requests().empty());
  // With --output the account's name serves just for the address, where a bar does no harm.
  const Outcome named = Run({"--output", "ab.txt", "a|b"});
  EXPECT_EQ(named.exit_code, 0) << named.err;
  EXPECT_EQ(folder_.FileNames(), V{"ab.txt"});
}

TEST_F(CliTest, HundredMegabytePageIsHarvestedInBoundedMemory) {
  // 100 << 20 is 104857600 bytes. The limit below is four times that in KB, 4 * 104857600 / 1024 =
  // 409600.
  constexpr std::size_t kPage = 100u << 20;
  testing::ServeBigPage(server_, "big", kPage, 1000);
  server_.Start();
  const Outcome run = Run({"big"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Lines(run.out, "\n"), FullSizeAddresses(PagePrefix("big", 1), 1000));
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed memory in quarantine: resident memory says little there.
#else
  // The page arrives whole, is turned into text, and both are gone after the page: a few times
  // the page at most.
  EXPECT_LT(run.peak_memory_kb, static_cast<long>(4 * kPage / 1024)) << run.peak_memory_kb << " KB";
#endif
}

TEST_F(CliTest, ManyAccountsAtOnceEachOverItsOwnFiles) {
  // zed, named in the input below, is left out here and gets a 404, while a|b has a page but no
  // usable file name.
  Serve({{{"bob", {2, 2}}, {"ann", {3}}, {"a|b", {1}}}, {}});
  const Outcome run = Run({"--input", "-", "--jobs", "2", "--output-dir", "out"},
                          "# accounts\n  bob \n\nann\nzed\na|b\nbob\n");
  // Two of the accounts fail, which is enough for exit code 1 although the others are complete.
  EXPECT_EQ(run.exit_code, 1);
  // Each account's lines in gallery order, the accounts interleaved only between lines.
  std::map<std::string, V> printed;
  // In a batch each line is the account, a tab and the address. Sorting the lines by account
  // removes the chance order between jobs but keeps the order within an account, which is what
  // must hold.
  for (const auto& line : Lines(run.out, "\n")) {
    const auto tab = line.find('\t');
    // Without a tab, substr would quietly take the whole line as the account, so the test stops
    // here.
    ASSERT_NE(tab, std::string::npos) << line;
    printed[line.substr(0, tab)].push_back(line.substr(tab + 1));
  }
  V bob = FullSizeAddresses(PagePrefix("bob", 1), 2);
  for (const auto& more : FullSizeAddresses(PagePrefix("bob", 2), 2)) bob.push_back(more);
  const V ann = FullSizeAddresses(PagePrefix("ann", 1), 3);
  // Equal maps also mean that zed and a|b printed nothing.
  EXPECT_EQ(printed, (std::map<std::string, V>{{"bob", bob}, {"ann", ann}}));
  EXPECT_EQ(Lines(ReadFile(folder_.path() / "out" / "bob.txt"), "\r\n"), bob);
  EXPECT_EQ(Lines(ReadFile(folder_.path() / "out" / "ann.txt"), "\r\n"), ann);
  // Even an account that failed on its first page leaves a resume file beside where its result
  // would be.
  EXPECT_TRUE(std::filesystem::exists(folder_.path() / "out" / "zed.txt.resume"));
  // Each line is looked for anywhere in stderr, since the order in which jobs finish is not fixed.
  for (const std::string line :
       {"bob: 2 pages, 4 addresses, complete\n", "ann: 1 page, 3 addresses, complete\n",
        "zed: failed at page 1: HTTP 404\n",
        "a|b: failed: Cannot create file \"a|b.txt\": not a valid file name\n"}) {
    EXPECT_NE(run.err.find(line), std::string::npos) << line << run.err;
  }
  // The comment, the empty line and the second bob do not count, which leaves four accounts; 4 + 3
  // = 7 addresses.
  EXPECT_TRUE(LastLine(run.err).starts_with(
      "picvault-cli: 2 of 4 accounts complete, 7 addresses found; resume with: picvault-cli"))
      << run.err;

  const Outcome missing = Run({"--input", "no-such-file"});
  EXPECT_EQ(missing.exit_code, 2) << missing.err;
}

// With one job the accounts end in their order, also where one has its new lines to write and
// the next nothing.
TEST_F(CliTest, OneJobEndsTheAccountsInTheirOrder) {
  Serve({{{"ann", {2000}}, {"bob", {2}}, {"cid", {2}}}, {}});
  ASSERT_EQ(Run({"--input", "-", "--output-dir", "out"}, "ann\nbob\ncid\n").exit_code, 0);
  // ann's first address is new to its list.
  const auto ann = folder_.path() / "out" / "ann.txt";
  const std::string lines = ReadFile(ann);
  std::ofstream(ann, std::ios::binary) << lines.substr(lines.find("\r\n") + 2);
  const Outcome run =
      Run({"--input", "-", "--jobs", "1", "--update", "--output-dir", "out"}, "ann\nbob\ncid\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const auto at = [&run](const char* line) { return run.err.find(line); };
  EXPECT_LT(at("ann: 1 page, 2000 addresses, 1 new"), at("bob: 1 page")) << run.err;
  EXPECT_LT(at("bob: 1 page"), at("cid: 1 page")) << run.err;
}

// A run that ends at once, just after its signal thread was started: the thread, perhaps not yet
// running, must not use what main's end takes away (under AddressSanitizer that showed as a stack
// use after return and a hang, in about one run of three on a busy machine, one of a hundred on
// an idle one). Two threads keep the processors busy meanwhile.
TEST(CliExit, EndsAtOnceRightAfterItsSignalThreadStarts) {
  TempFolder folder;
  std::vector<std::jthread> busy;
  for (int i = 0; i < 2; ++i) {
    busy.emplace_back([](std::stop_token stop) {
      while (!stop.stop_requested()) {
      }
    });
  }
  // The race is the POSIX signal thread's; on Windows, where a console handler stands in its
  // place and every start under Wine costs a second of a busy machine, a few runs show the end.
  const int runs = testing::UnderWine() ? 5 : 40;
  for (int run = 0; run < runs; ++run) {
    ChildProcess cli({PICVAULT_CLI, "--input", "no-such-file"}, {{kConfigHome, kNowhere}},
                     folder.path().string());
    cli.CloseStdin();
    const auto status = cli.WaitExit(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value()) << "run " << run << " did not end: " << cli.Stderr();
    ASSERT_EQ(*status, 2) << "run " << run << ": " << cli.Stderr();
  }
}

TEST_F(CliTest, JsonLinesForOneAccountOrMany) {
  Serve({{{"bob", {1, 1}}}, {{{"bob", 2}, 404}}});
  const std::string address = FullSizeAddresses(PagePrefix("bob", 1), 1)[0];
  Outcome run = Run({"--jsonl", "bob"});
  EXPECT_EQ(run.exit_code, 1);
  // One record for each address, then one summary for the account, which gives the partial counts
  // along with the error.
  EXPECT_EQ(Lines(run.out, "\n"),
            (V{"{\"account\":\"bob\",\"page\":1,\"address\":\"" + address + "\"}",
               "{\"account\":\"bob\",\"pages\":1,\"addresses\":1,\"complete\":false,"
               "\"ended\":\"failed\",\"error\":\"page 2 failed: HTTP 404\"}"}));
  // bob.txt from the first run still holds page 1's address. The update meets it there and ends as
  // saved after one page, so page 2 with its 404 is not reached. No address record is printed
  // because none is new.
  run = Run({"--jsonl", "--update", "--input", "-"}, "bob\n");
  EXPECT_EQ(Lines(run.out, "\n"),
            (V{"{\"account\":\"bob\",\"pages\":1,\"addresses\":1,\"complete\":true,"
               "\"ended\":\"saved\",\"new\":0}"}));
}

TEST(CliUsage, BadUsageExits2WithTheUsageText) {
  TempFolder folder;
  // In turn: no gallery at all, two galleries, two accounts, an unknown option, an option without
  // its value, a blank name, and a viewer with a path.
  for (const V& args : {V{}, V{"--pod", "--popular"}, V{"bob", "alice"}, V{"--frobnicate", "bob"},
                        V{"--viewer"}, V{"   "}, V{"--viewer", "a/b", "bob"}}) {
    const Outcome run = RunCli(args, folder.path().string());
    EXPECT_EQ(run.exit_code, 2) << ::testing::PrintToString(args);
    EXPECT_TRUE(run.err.ends_with("\nTry 'picvault-cli --help'.\n")) << run.err;
    // One line for the error and one for the hint, without the full usage text.
    EXPECT_EQ(Lines(run.err, "\n").size(), 2u) << run.err;
  }
  // Help that was asked for is a success and goes to stdout.
  const Outcome help = RunCli({"--help"}, folder.path().string());
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("usage: picvault-cli"), std::string::npos);
  EXPECT_EQ(RunCli({"--version"}, folder.path().string()).out, "picvault-cli 2.0.0\n");
  EXPECT_TRUE(folder.FileNames().empty());
}

// Starts the sample viewer on a free port and returns its host once it listens.
class SampleViewer {
 public:
  // Port 0 lets the system pick a free port, so the real one has to be read from the announcement
  // on stderr. The constructor polls for it until the deadline.
  explicit SampleViewer(const V& args) : process_(WithBinary(args), {}) {
    const std::regex announced("serving on http://(127\\.0\\.0\\.1:[0-9]+)");
    std::smatch found;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string err;
    while (std::chrono::steady_clock::now() < deadline) {
      // The text is kept in a named string because found points into it, and because the failure
      // message after the loop prints it.
      err = process_.Stderr();
      if (std::regex_search(err, found, announced)) {
        host_ = found[1];
        return;
      }
      // Waiting 5 ms for an exit serves as the pause between polls and also notices a viewer that
      // died early.
      EXPECT_FALSE(process_.WaitExit(std::chrono::milliseconds(5)).has_value()) << "viewer ended";
    }
    // A constructor cannot use ASSERT, so host_ stays empty and the test checks that before going
    // on.
    ADD_FAILURE() << "the sample viewer did not start: " << err;
  }
  const std::string& host() const { return host_; }

 private:
  // Static, because it runs in the initializer list, before the members exist.
  static V WithBinary(V args) {
    args.insert(args.begin(), {PICVAULT_SAMPLE_VIEWER, "--port", "0"});
    return args;
  }
  ChildProcess process_;
  std::string host_;
};

TEST(CliAgainstSampleViewer, PodHarvestUsesOneConnection) {
  SampleViewer viewer({"--pages", "6", "--photos", "20"});
  ASSERT_FALSE(viewer.host().empty());
  TempFolder folder;
  const Outcome run = RunCli({"--viewer", viewer.host(), "--pod"}, folder.path().string());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const V printed = Lines(run.out, "\n");
  EXPECT_EQ(printed.size(), 120u);
  EXPECT_EQ(Lines(ReadFile(folder.path() / "photooftheday.txt"), "\r\n"), printed);
  for (const auto& address : printed) {
    EXPECT_TRUE(std::regex_match(
        address, std::regex("http://127\\.0\\.0\\.1:[0-9]+/photos/photooftheday/[0-9]+_7\\.jpg")))
        << address;
  }
  httplib::Client stats("http://" + viewer.host());
  const auto answer = stats.Get("/stats");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "{\"connections\": 1, \"requests\": 6}\n");
  // A harvested address opens: the viewer serves the full-size picture.
  httplib::Client photos("http://" + viewer.host());
  const auto picture = photos.Get(printed[0].substr(printed[0].find("/photos/")));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->status, 200);
  EXPECT_EQ(picture->get_header_value("Content-Type"), "image/jpeg");
  EXPECT_TRUE(picture->body.starts_with("\xFF\xD8\xFF\xFE"));  // a JPEG, its comment first

  // Many accounts at once: each job over one connection of its own.
  const Outcome batch = RunCli({"--viewer", "http://" + viewer.host() + "/", "--input", "-",
                                "--jobs", "3", "--output-dir", folder.slash() + "many"},
                               folder.path().string(), "a\nb\nc\nd\ne\nf\n");
  EXPECT_EQ(batch.exit_code, 0) << batch.err;
  EXPECT_EQ(Lines(batch.out, "\n").size(), 6u * 120u);
  const auto after = stats.Get("/stats");
  ASSERT_TRUE(after);
  // Each page once, and no more connections than jobs fetching at once: a job keeps its
  // connection for its pages, and one that ends hands it to the next. (Fewer than three when
  // the jobs never all fetched at the same moment, on a busy machine.)
  std::smatch counts;
  ASSERT_TRUE(std::regex_match(after->body, counts,
                               std::regex("\\{\"connections\": ([0-9]+), \"requests\": 43\\}\n")))
      << after->body;
  // Less the Pod harvest's connection and the picture's.
  const int batch_connections = std::stoi(counts[1]) - 2;
  EXPECT_GE(batch_connections, 1);
  EXPECT_LE(batch_connections, 3);
}

}  // namespace
}  // namespace picvault
