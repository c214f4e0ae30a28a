// The headless harvester saving photos: exact bytes, failures that stand alone, runs that go
// on where the last one stopped, names that never leave their folder or cover another file.

#include <gtest/gtest.h>
#include <csignal>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"

namespace picvault {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::Lines;
using testing::PhotoBytes;
using testing::PhotoServer;
using testing::ReadFile;
using testing::ServedPhoto;
using testing::TempFolder;
using testing::WriteFile;
using V = std::vector<std::string>;
using Env = std::map<std::string, std::string>;
using testing::kConfigHome;
using testing::kNowhere;

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Longest time allowed between SIGINT and the exit of the harvester. Sanitizer builds run slower,
// so they get three seconds instead of one.
constexpr auto kStopLimit = 3s;
#else
constexpr auto kStopLimit = 1s;
#endif

class PhotosTest : public ::testing::Test {
 protected:
  std::unique_ptr<ChildProcess> Start(V args, Env env = {}) {
    args.insert(args.begin(), PICVAULT_CLI);
    env.emplace("PICVAULT_RETRY_BASE_MS", "10");
    env.emplace(kConfigHome, kNowhere);
    auto cli = std::make_unique<ChildProcess>(args, env, folder_.path().string());
    cli->CloseStdin();
    return cli;
  }
  // Saves the photos of `addresses` into photos/ with --list; the exit code.
  int SaveList(const V& addresses, V more = {}, Env env = {}) {
    std::string list;
    for (const auto& a : addresses) list += a + "\r\n";
    WriteFile(folder_.path() / "list.txt", list);
    V args = {"--photos", "photos", "--list", "list.txt"};
    args.insert(args.end(), more.begin(), more.end());
    cli_ = Start(args, env);
    const auto status = cli_->WaitExit(60s);
    return status.value_or(-1);
  }
  std::string Err() const { return cli_->Stderr(); }
  bool Says(const std::string& text) const { return Err().find(text) != std::string::npos; }
  fs::path Photos() const { return folder_.path() / "photos"; }
  // The files of the photo folder, sorted, its index and lock left out.
  V Saved() const {
    V names;
    for (const auto& entry : fs::directory_iterator(Photos())) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with(".picvault-photos.")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared before cli_ and therefore destroyed after it: the child process object goes away
  // while its folder still exists.
  TempFolder folder_;
  std::unique_ptr<ChildProcess> cli_;
};

TEST_F(PhotosTest, ExactBytesFailuresAloneAndNothingAskedTwice) {
  // The server has no entry for missing_7.jpg, which yields the 404 below. The huge photo is 3 MiB
  // against a limit of 2 MiB, and busy_7.jpg is refused twice before it is served.
  PhotoServer server({{"/a/one_7.jpg", {.size = 1}},
                      {"/a/two_7.jpg", {.size = 70000}},
                      {"/a/three_7.jpg", {.size = 300000}},
                      {"/a/gone_7.jpg", {.status = 410}},
                      {"/a/page_7.jpg", {.type = "text/html; charset=utf-8"}},
                      {"/a/huge_7.jpg", {.size = 3u << 20}},
                      {"/a/busy_7.jpg", {.size = 500, .busy_first = 2}}});
  const std::string b = server.base();
  const V list = {b + "/a/one_7.jpg",     b + "/a/two_7.jpg",  b + "/a/three_7.jpg",
                  b + "/a/missing_7.jpg", b + "/a/gone_7.jpg", b + "/a/page_7.jpg",
                  b + "/a/huge_7.jpg",    b + "/a/one_7.jpg",  "ftp://x/a_7.jpg",
                  b + "/a/busy_7.jpg"};
  EXPECT_EQ(SaveList(list, {"--max-photo-mb", "2"}), 1);
  for (const char* name : {"one_7.jpg", "two_7.jpg", "three_7.jpg"}) {
    // PhotoBytes rebuilds the expected content from path and size. The second letter of the name
    // picks the size: n for one, w for two, otherwise three.
    EXPECT_EQ(ReadFile(Photos() / name),
              PhotoBytes(std::string("/a/") + name, name[1] == 'n'   ? 1
                                                    : name[1] == 'w' ? 70000
                                                                     : 300000))
        << name;
  }
  EXPECT_TRUE(Says("photo failed: " + b + "/a/missing_7.jpg: HTTP 404\n")) << Err();
  EXPECT_TRUE(Says("photo failed: " + b + "/a/gone_7.jpg: HTTP 410\n")) << Err();
  // The served type carries a charset parameter, but the message names the bare type. The line
  // feed in the searched text makes sure that nothing follows it.
  EXPECT_TRUE(Says("photo failed: " + b + "/a/page_7.jpg: not a picture: text/html\n")) << Err();
  EXPECT_TRUE(Says("photo failed: " + b + "/a/huge_7.jpg: larger than 2 MiB\n")) << Err();
  EXPECT_TRUE(Says("photo failed: ftp://x/a_7.jpg: not an http or https address\n")) << Err();
  // Ten addresses were listed, one of them twice. The repeat counts nowhere: one, two, three and
  // busy are saved, while missing, gone, page, huge and the ftp address fail, so 4 and 5 make
  // nine.
  EXPECT_TRUE(Says("photos: 4 saved, 0 already there, 5 failed\n")) << Err();
  // A passing fault is tried again.
  EXPECT_EQ(ReadFile(Photos() / "busy_7.jpg"), PhotoBytes("/a/busy_7.jpg", 500));
  // Two busy answers and then the good one.
  EXPECT_EQ(server.Requests("/a/busy_7.jpg").size(), 3u);
  fs::remove(Photos() / "busy_7.jpg");
  EXPECT_EQ(Saved(), (V{"one_7.jpg", "three_7.jpg", "two_7.jpg"}));  // no .part is left
  EXPECT_EQ(server.Requests("/a/one_7.jpg").size(), 1u);             // listed twice, asked once

  // A second run asks for none of the saved photos; one that was deleted comes again under
  // its own name.
  fs::remove(Photos() / "two_7.jpg");
  const std::size_t before = server.Requests().size();
  EXPECT_EQ(SaveList({b + "/a/one_7.jpg", b + "/a/two_7.jpg", b + "/a/three_7.jpg"}), 0) << Err();
  EXPECT_TRUE(Says("photos: 1 saved, 2 already there, 0 failed\n")) << Err();
  // Must hold before back() is read below. One more request than before means that only the
  // deleted photo was fetched.
  ASSERT_EQ(server.Requests().size(), before + 1);
  EXPECT_EQ(server.Requests().back().path, "/a/two_7.jpg");
  EXPECT_EQ(Saved(), (V{"one_7.jpg", "three_7.jpg", "two_7.jpg"}));
}

// A photo cut short keeps its .part; the next run asks for the rest with Range and If-Range,
// and starts over when the server sends the whole picture, or when the first answer named no
// validator to go on from.
TEST_F(PhotosTest, InterruptedPhotoGoesOnFromItsPart) {
  struct Row {
    const char* name;
    ServedPhoto first, second;  // how the server answers the two runs
    bool asks_for_rest;         // the next run sends Range and If-Range
  };
  const std::size_t size = 2u << 20;
  const ServedPhoto slow{.size = size, .chunk_delay = 20ms};
  const Row rows[] = {
      {"server honours ranges", slow, {.size = size}, true},
      {"server ignores ranges", slow, {.size = size, .ranges = false}, true},
      {"no validator", {.size = size, .etag = false, .chunk_delay = 20ms}, {.size = size}, false},
  };
  int n = 0;
  for (const Row& row : rows) {
    const std::string folder = "photos" + std::to_string(++n);
    PhotoServer server({{"/big_7.jpg", row.first}});
    const std::string address = server.base() + "/big_7.jpg";
    WriteFile(folder_.path() / "list.txt", address + "\r\n");
    cli_ = Start({"--photos", folder, "--list", "list.txt"});
    const fs::path part = folder_.path() / folder / "big_7.jpg.part";
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((!fs::exists(part) || fs::file_size(part) < 100000) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    const auto sent = std::chrono::steady_clock::now();
    cli_->Signal(SIGINT);
    const auto status = cli_->WaitExit(5s);
    ASSERT_TRUE(status) << row.name;
    EXPECT_LT(std::chrono::steady_clock::now() - sent, kStopLimit) << row.name;
    EXPECT_EQ(*status, 130) << row.name;
    ASSERT_TRUE(fs::exists(part)) << row.name;
    const std::uintmax_t kept = fs::file_size(part);
    EXPECT_GT(kept, 0u);
    EXPECT_FALSE(fs::exists(folder_.path() / folder / "big_7.jpg"));

    server.Set("/big_7.jpg", row.second);
    cli_ = Start({"--photos", folder, "--list", "list.txt"});
    ASSERT_TRUE(cli_->WaitExit(30s)) << row.name;
    const auto asked = server.Requests("/big_7.jpg");
    ASSERT_EQ(asked.size(), 2u) << row.name;
    EXPECT_EQ(asked[0].range, "");
    EXPECT_EQ(asked[1].range, row.asks_for_rest ? "bytes=" + std::to_string(kept) + "-" : "")
        << row.name;
    EXPECT_EQ(asked[1].if_range.empty(), !row.asks_for_rest) << row.name;
    EXPECT_EQ(ReadFile(folder_.path() / folder / "big_7.jpg"), PhotoBytes("/big_7.jpg", size))
        << row.name;
    EXPECT_FALSE(fs::exists(part)) << row.name;
  }
}

TEST_F(PhotosTest, NamesStayInTheFolderAndNeverCoverAnotherFile) {
  PhotoServer server({{"/a/x.jpg", {.size = 10}},
                      {"/b/x.jpg", {.size = 20}},
                      {"/c/..%2Fy.jpg", {.size = 30}},
                      {"/d/%2E%2E", {.size = 40}},
                      {"/e/", {.size = 50}},
                      {"/f/z.jpg", {.size = 60}},
                      {"/g/w.jpg.part", {.size = 70}},
                      {"/h/q%3F%00r.jpg", {.size = 80}}});
  const std::string b = server.base();
  fs::create_directories(Photos());
  // This file was not saved by the harvester, so the photo from /f/z.jpg has to step aside to a
  // numbered name.
  WriteFile(Photos() / "z.jpg", "the user's own picture");
  const V list = {b + "/a/x.jpg", b + "/b/x.jpg", b + "/c/..%2Fy.jpg", b + "/d/%2E%2E",
                  b + "/e/",      b + "/f/z.jpg", b + "/g/w.jpg.part", b + "/h/q%3F%00r.jpg"};
  ASSERT_EQ(SaveList(list), 0) << Err();
  // Names are decoded first and then cleaned: ..%2Fy.jpg becomes .._y.jpg, %2E%2E becomes two
  // underscores, and the query mark and NUL become one each. An empty name turns into photo. The
  // ending .part is changed to _part, which keeps a finished photo apart from the partial files.
  // Blanks sort before dots, so x (2).jpg precedes x.jpg.
  const V expected = {".._y.jpg",  "__",    "photo",     "q__r.jpg", "w.jpg_part",
                      "x (2).jpg", "x.jpg", "z (2).jpg", "z.jpg"};
  EXPECT_EQ(Saved(), expected);
  EXPECT_EQ(ReadFile(Photos() / "z.jpg"), "the user's own picture");
  EXPECT_EQ(ReadFile(Photos() / "z (2).jpg"), PhotoBytes("/f/z.jpg", 60));
  EXPECT_EQ(ReadFile(Photos() / "x (2).jpg"), PhotoBytes("/b/x.jpg", 20));
  // The names stay with their addresses from run to run.
  fs::remove(Photos() / "x.jpg");
  // The order is reversed on purpose. If names were handed out by turn, /b/x.jpg would now take
  // the free x.jpg; it has to keep x (2).jpg and leave x.jpg to /a/x.jpg.
  ASSERT_EQ(SaveList({b + "/b/x.jpg", b + "/a/x.jpg"}), 0) << Err();
  EXPECT_EQ(ReadFile(Photos() / "x.jpg"), PhotoBytes("/a/x.jpg", 10));
  EXPECT_EQ(Saved(), expected);
}

TEST_F(PhotosTest, PhotoJobsBoundTheTransfersAtOnce) {
  std::map<std::string, ServedPhoto> photos;
  for (int i = 0; i < 8; ++i) {
    // The pauses make each transfer last, so that more than two would overlap if the limit were
    // not kept.
    photos["/p" + std::to_string(i) + ".jpg"] = {.size = 100000, .chunk_delay = 30ms};
  }
  PhotoServer server(photos);
  V list;
  for (const auto& [path, served] : photos) list.push_back(server.base() + path);
  ASSERT_EQ(SaveList(list, {"--photo-jobs", "2"}), 0) << Err();
  EXPECT_LE(server.MostAtOnce(), 2);
  EXPECT_GE(server.MostAtOnce(), 1);  // (how many ran side by side depends on the load)
  EXPECT_EQ(Saved().size(), 8u);
  // The values just outside both ends of the allowed range. Exit status 2 marks a bad argument,
  // unlike 1 for photos that failed.
  for (const char* bad : {"0", "17"}) {
    EXPECT_EQ(SaveList(list, {"--photo-jobs", bad}), 2);
    EXPECT_TRUE(Says(std::string("picvault-cli: --photo-jobs: ") + bad +
                     " is not a whole number from 1 to 16"))
        << Err();
  }
}

// Photo addresses are outside input: one on this machine or a private network is refused
// unless the viewer is on one too.
TEST_F(PhotosTest, PrivateHostsOnlyWhenTheViewerIsOnOne) {
  PhotoServer server(std::map<std::string, ServedPhoto>{{"/a_7.jpg", ServedPhoto{}}});
  // The viewer given here is from a block reserved for documentation and lies outside the private
  // ranges, while the photo server runs on this machine.
  EXPECT_EQ(SaveList({server.base() + "/a_7.jpg"}, {"--viewer", "203.0.113.7"}), 1);
  EXPECT_TRUE(Says("photo failed: " + server.base() +
                   "/a_7.jpg: refused: 127.0.0.1 is on this machine or a private network"))
      << Err();
  // The refusal has to come before any request is sent, not after an answer.
  EXPECT_TRUE(server.Requests().empty());
  // The viewer's port differs from the photo server's, so it is the kind of host that counts, not
  // the same server.
  EXPECT_EQ(SaveList({server.base() + "/a_7.jpg"}, {"--viewer", "127.0.0.1:1"}), 0) << Err();
}

// The harvest and its photos: every photo of the sample viewer's gallery, byte for byte, into
// a folder per account, starting while the chain goes on.
TEST_F(PhotosTest, HarvestSavesEachAccountsPhotosIntoItsFolder) {
  ChildProcess viewer({PICVAULT_SAMPLE_VIEWER, "--port", "0", "--pages", "3", "--photos", "5"}, {});
  std::string host;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (host.empty() && std::chrono::steady_clock::now() < deadline) {
    const std::string err = viewer.Stderr();
    const auto at = err.find("http://");
    // The line ends in LF, or CR LF where the C library writes text so (Windows).
    if (at != std::string::npos && err.find('\n', at) != std::string::npos) {
      host = err.substr(at + 7, err.find_first_of("\r\n", at) - at - 7);
    }
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(host.empty());
  WriteFile(folder_.path() / "names.txt", "ann\nbob\n");
  cli_ = Start({"--viewer", host, "--photos", "photos", "--jsonl", "--input", "names.txt"});
  const auto status = cli_->WaitExit(60s);
  ASSERT_EQ(status, 0) << Err();
  EXPECT_TRUE(Says("photos: 30 saved, 0 already there, 0 failed\n")) << Err();
  httplib::Client client("http://" + host);
  std::size_t records = 0;
  for (const auto& line : Lines(cli_->Stdout(), "\n")) {
    if (line.find("\"result\":\"saved\"") == std::string::npos) continue;
    ++records;
    const auto address_at = line.find("\"address\":\"") + 11;
    const std::string address = line.substr(address_at, line.find('"', address_at) - address_at);
    const auto file_at = line.find("\"file\":\"") + 8;
    const std::string file = line.substr(file_at, line.find('"', file_at) - file_at);
    const auto picture = client.Get(address.substr(address.find("/photos/")));
    ASSERT_TRUE(picture);
    EXPECT_EQ(ReadFile(folder_.path() / file), picture->body) << file;
    // The path as the system joins it, its separators ('\\' on Windows, escaped in JSON) as '/'.
    std::string joined = file;
    for (std::size_t at; (at = joined.find("\\\\")) != std::string::npos;)
      joined.replace(at, 2, "/");
    EXPECT_TRUE(joined.starts_with("photos/ann/") || joined.starts_with("photos/bob/")) << file;
  }
  EXPECT_EQ(records, 30u);
  // An update with photos asks for no photo that is saved.
  cli_ = Start({"--viewer", host, "--photos", "photos", "--update", "bob"});
  ASSERT_TRUE(cli_->WaitExit(60s));
  EXPECT_TRUE(Says("photos: 0 saved, 0 already there, 0 failed\n")) << Err();
}

}  // namespace
}  // namespace picvault
