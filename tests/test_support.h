#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_platform.h"

namespace picvault::testing {

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path with the system's separator after it ('/'; '\' on Windows).
  std::string slash() const;
  // Names of the files in the folder, sorted.
  std::vector<std::string> FileNames() const;
  // Leaves the folder where it is when the object goes.
  void Keep() { keep_ = true; }

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};

std::string ReadFile(const std::filesystem::path& path);

// `lines` each followed by CR LF, as a result file holds them.
std::string Joined(const std::vector<std::string>& lines);
// The lines of `text`, each ended by `end` (a last piece without one is left out).
std::vector<std::string> Lines(const std::string& text, const std::string& end);
void WriteFile(const std::filesystem::path& path, const std::string& content);

struct TlsIdentity;

// An HTTP server on 127.0.0.1 and a free port, speaking TLS with `tls` when it is given. Add
// routes through server(), then Start().
class LoopbackServer {
 public:
  explicit LoopbackServer(const TlsIdentity* tls = nullptr);
  ~LoopbackServer();

  httplib::Server& server() { return *server_; }
  void Start();
  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string base() const { return (tls_ ? "https://" : "http://") + host(); }

  // Every request target received ("/path?query"), in order.
  std::vector<std::string> Requests() const;
  // The connections those requests came over.
  std::size_t Connections() const;
  // The User-Agent of the last request.
  std::string LastUserAgent() const;
  // The value of header `name` in each request, in order ("" where it had none).
  std::vector<std::string> HeaderOfEach(const std::string& name) const;

 private:
  bool tls_ = false;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<httplib::Headers> headers_;
  std::set<int> client_ports_;
  std::string user_agent_;
};

// A gallery page as the viewer serves it: `photos` thumbnails, one per line, named from
// `prefix`, and a next-page link carrying `next_marker` unless it is empty.
std::string GalleryPage(const std::string& prefix, int photos, const std::string& next_marker);

// The full-size addresses GalleryPage(prefix, photos, ...) yields, in order.
std::vector<std::string> FullSizeAddresses(const std::string& prefix, int photos);

// Serves galleries: pages[account] lists the pages of that account; page i links to page
// i + 1 with the marker "npk=<i + 1>". A page given as a number of photos is served as
// GalleryPage; `failing` answers a page with an HTTP status.
struct Gallery {
  std::map<std::string, std::vector<int>> photos_per_page{};
  std::map<std::pair<std::string, int>, int> failing{};
  // The last page of these accounts links back to the given page instead of ending.
  std::map<std::string, int> last_links_to{};
  // The pages of any account not named above; none when empty.
  std::vector<int> any_account{};
  // The scheme of the photo addresses on the pages.
  std::string photo_scheme = "http";
};
void ServeGalleries(LoopbackServer& server, Gallery gallery);

// A second viewer layout, "Shelf", read with its own profile (kShelfProfile): an account's first
// page at /u/ACCOUNT/grid, the next at /u/ACCOUNT/grid?after=cN; photos one a line as
// <img data-src='http://HOST/img/ACCOUNT/P-I/thumb.webp'>, whose full size is .../full.jpg; a
// next-page button <button data-after="cN">. The popular gallery's first page is /explore/grid,
// and its account is "popular", as the window and the CLI name it; the Pod account is "daily".
// Pages are served only to requests with the header "X-Shelf-Client: picvault"; every /img/ address
// answers with a small picture, only to a request whose Referer is the page it is on.
extern const char kShelfProfile[];
struct Shelf {
  std::map<std::string, std::vector<int>> photos_per_page{};
  // Accounts whose first page is the layout's empty-gallery page.
  std::set<std::string> empty{};
};
void ServeShelf(LoopbackServer& server, Shelf shelf);
// The full-size addresses of page `page` of an account on a Shelf at `host`, and the address of
// that page.
std::vector<std::string> ShelfAddresses(const std::string& host, const std::string& account,
                                        int page, int photos);
std::string ShelfPageAddress(const std::string& host, const std::string& account, int page);

// The sample viewer's galleries (a few pages of ten photos each, on a LoopbackServer) that grow
// when told: Grow(n) puts n photos more at the top of every gallery's first page. Accounts told
// to fail answer 404; each page can be held `delay`. Counts the requests for each account's
// pages, and serves a small picture at every photo address.
class GrowingViewer {
 public:
  explicit GrowingViewer(int pages = 3, int photos = 10);
  std::string host() const { return server_.host(); }
  std::string base() const { return server_.base(); }
  void Grow(int photos);
  void Fail(const std::string& account, bool failing = true);
  void SetDelay(std::chrono::milliseconds delay);
  int PageRequests(const std::string& account) const;       // every page
  int FirstPageRequests(const std::string& account) const;  // its first page
  // The full-size addresses of an account's gallery as it stands, in order.
  std::vector<std::string> Addresses(const std::string& account) const;

 private:
  const int pages_;
  const int photos_;
  mutable std::mutex mutex_;
  int fresh_ = 0;
  std::set<std::string> failing_;
  std::chrono::milliseconds delay_{0};
  std::map<std::string, int> pages_asked_, first_pages_asked_;
  LoopbackServer server_;  // last: answers once everything above exists
};

// A program started with a pipe on its standard input and its standard output and error going
// to files. Killed when the object goes, if it still runs. On Windows it runs in a console of
// its own (hidden), which is how Ctrl+C reaches it.
class ChildProcess {
 public:
  // With `measure_memory`, its peak memory is known once it ended (see PeakMemoryKb).
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::string& folder = "", bool measure_memory = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void WriteStdin(const std::string& text);
  // SIGINT, SIGTERM, SIGKILL, and so on. On Windows SIGINT is Ctrl+C, SIGBREAK Ctrl+Break and
  // SIGKILL TerminateProcess; SIGTERM has no form there a test can send (a closed console
  // window), and throws.
  void Signal(int signal);
  int pid() const { return pid_; }
  void CloseStdin();
  // The exit status (the exit code, or 128 + N after signal N) once the program has ended, or
  // nothing when it still runs after `limit`.
  std::optional<int> WaitExit(std::chrono::milliseconds limit);
  std::string Stdout() const;
  std::string Stderr() const;
  // The program's peak resident memory, known once it has ended, when it was measured.
  long PeakMemoryKb() const;

 private:
  TempFolder output_;
  int pid_ = -1;
  std::intptr_t process_ = -1;  // Windows' handle of it
  std::intptr_t stdin_ = -1;    // the pipe's end: a descriptor, or Windows' handle
  long peak_kb_ = -1;
};

// Where each thread of a process and of its children waits, for a run that did not end: what a
// failed test shows in place of a bare time-out (empty where the system does not tell).
std::string DescribeStuck(int pid);

// How a program run to its end went.
struct ProgramRun {
  int exit_code = -1;  // as WaitExit says it; -1: it did not end within a minute
  std::string out;
  std::string err;
  long peak_memory_kb = 0;  // with `measure_memory`
};
// Runs `argv` in `folder` with `env` and `input` on its standard input, to its end.
ProgramRun RunProgram(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env, const std::string& folder,
                      const std::string& input = "", bool measure_memory = false);

// A raw HTTP server on 127.0.0.1 for the faults a library server cannot produce. Every
// connection is read up to the end of its request head and handed, with the request's path,
// to `answer`, on a thread of its own; the connection closes when `answer` returns.
class FaultServer {
 public:
  using Answer = std::function<void(int fd, const std::string& path)>;
  // Hears the whole request head, request line included, with the bytes after it that came in
  // the same read.
  using HeadAnswer = std::function<void(int fd, const std::string& head)>;
  explicit FaultServer(Answer answer);
  explicit FaultServer(HeadAnswer answer, int);
  ~FaultServer();  // stops accepting and cuts every connection still open
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // Helpers for answers.
  static void Send(int fd, const std::string& data);
  static void SendResponse(int fd, int status, const std::string& body,
                           const std::string& extra_headers = "");
  // Blocks until the server is being torn down.
  void WaitForStop();

 private:
  void AcceptLoop();

  HeadAnswer answer_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::vector<int> connections_;
  std::vector<std::thread> handlers_;
  std::thread acceptor_;
};

// bob's first page (three photos, linking to page 2), then a page that is never answered: a
// harvest that holds on until it is stopped or the server goes.
class HoldingGallery {
 public:
  HoldingGallery();
  std::string host() const { return server_.host(); }

 private:
  FaultServer server_;
};

// What a faulty gallery does with one request for a page.
enum class Fault {
  None,               // serves the page
  Status503,          // 503 with Retry-After and the page's markup
  Status429,          // 429 with Retry-After
  Status500,          // 500 without Retry-After
  Status404,          // 404, which is not tried again
  ResetMidBody,       // half the page, then a reset
  CloseBeforeAnswer,  // the connection closes without an answer
};

// One account's gallery of `pages` pages of `photos` photos (as GalleryPage, named by
// PagePrefix) on a FaultServer; the n-th request for page p meets plan[p][n - 1], and every
// later one is served.
class FaultyGallery {
 public:
  FaultyGallery(std::string account, int pages, int photos, std::map<int, std::vector<Fault>> plan,
                std::string retry_after = "0");
  std::string host() const { return server_.host(); }
  // Requests for page p, and when each arrived.
  std::vector<std::chrono::steady_clock::time_point> Requests(int page) const;
  // Every full-size address of the gallery, in order.
  std::vector<std::string> AllAddresses() const;

 private:
  void Answer(int fd, const std::string& path);

  const std::string account_;
  const int pages_;
  const int photos_;
  const std::map<int, std::vector<Fault>> plan_;
  const std::string retry_after_;
  mutable std::mutex mutex_;
  std::map<int, std::vector<std::chrono::steady_clock::time_point>> requests_;
  FaultServer server_;  // last: answers once everything above exists
};

// Pages that never end well: at /endless, a chunked page that goes on until the client goes
// (at most `bound` bytes); at /bomb, a gzip body that unpacks to `bomb` bytes of zeros.
void ServeHugePages(LoopbackServer& server, std::size_t bound, std::size_t bomb);

// Serves at /n/ACCOUNT one gallery page of `bytes` bytes: `photos` thumbnails and filler,
// streamed uncompressed from a single copy. Returns the page's size.
std::size_t ServeBigPage(LoopbackServer& server, const std::string& account, std::size_t bytes,
                         int photos);

// `data` in the gzip format.
std::string Gzip(const std::string& data);

// The prefix GalleryPage uses for an account's page, so tests can predict the addresses.
std::string PagePrefix(const std::string& account, int page, const std::string& scheme = "http");

// Serves photos from a FaultServer, with the answers a photo test needs: the bytes of
// PhotoBytes(path, size), a status, a content type, an ETag or none, ranges honoured (with
// If-Range) or ignored, and bodies sent slowly. One request a connection.
struct ServedPhoto {
  int status = 200;
  std::size_t size = 1000;
  std::string type = "image/jpeg";
  bool etag = true;
  bool ranges = true;
  std::chrono::milliseconds chunk_delay{0};  // between chunks of 16 KiB
  int busy_first = 0;                        // the first requests answered 503
};
class PhotoServer {
 public:
  explicit PhotoServer(std::map<std::string, ServedPhoto> photos);
  std::string base() const { return "http://" + server_.host(); }
  // Changes how a photo is served from now on.
  void Set(const std::string& path, ServedPhoto served);
  struct Asked {
    std::string path, range, if_range;
  };
  std::vector<Asked> Requests() const;
  std::vector<Asked> Requests(const std::string& path) const;
  // The most requests that were being answered at one time.
  int MostAtOnce() const;

 private:
  void Answer(int fd, const std::string& head);

  mutable std::mutex mutex_;
  std::map<std::string, ServedPhoto> photos_;
  std::vector<Asked> asked_;
  int at_once_ = 0, most_at_once_ = 0;
  FaultServer server_;  // last: answers once everything above exists
};
// The bytes of the photo at `path`: `size` bytes that differ from path to path.
std::string PhotoBytes(const std::string& path, std::size_t size);

// An HTTP proxy on 127.0.0.1: CONNECT opens a tunnel to the host asked for, and a request for
// an absolute http:// address is passed on to its host; either way the bytes are then relayed
// both ways until a side closes. With `ask_login`, every request without Proxy-Authorization
// is answered 407.
class TestProxy {
 public:
  explicit TestProxy(bool ask_login = false);
  std::string url() const { return "http://" + server_.host(); }
  // The request line of every request the proxy took, in order.
  std::vector<std::string> Requests() const;

 private:
  void Answer(int fd, const std::string& head);

  const bool ask_login_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  FaultServer server_;  // last: answers once everything above exists
};

}  // namespace picvault::testing
