#include "tests/test_support.h"

#include "store/fs_path.h"
#include "store/system.h"

#include "tools/sample_gallery.h"

#include "tests/test_tls.h"
#include "tools/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace picvault::testing {

TempFolder::TempFolder() {
  static std::mt19937_64 random{std::random_device{}()};
  static std::mutex mutex;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "picvault-test-";
    {
      std::lock_guard lock(mutex);
      for (int i = 0; i < 10; ++i) name += "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
    }
    path_ = std::filesystem::temp_directory_path() / name;
    std::error_code error;
    if (std::filesystem::create_directory(path_, error)) return;  // made now, by this one
  }
  throw std::runtime_error("cannot make a temporary folder");
}

std::string TempFolder::slash() const {
  return WithSeparator(path_.string());
}

TempFolder::~TempFolder() {
  if (keep_) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempFolder::FileNames() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(Utf8Path(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // On Windows a file being written is held with no sharing for a moment: a reader tries again.
  for (int attempt = 0; !in && attempt < 50 && std::filesystem::exists(path); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    in.open(path, std::ios::binary);
  }
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

std::vector<std::string> Lines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, next; (next = text.find(end, at)) != std::string::npos;
       at = next + end.size()) {
    lines.push_back(text.substr(at, next - at));
  }
  return lines;
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

LoopbackServer::LoopbackServer(const TlsIdentity* tls) : tls_(tls != nullptr) {
  if (tls != nullptr) {
    server_ = std::make_unique<httplib::SSLServer>(tls->cert.get(), tls->key.get());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("cannot set up the test server");
  // Noted before the answer goes out, so a client that has its answer finds its request noted.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::string target = req.path;
    if (!req.params.empty()) {
      target += '?';
      bool first = true;
      for (const auto& [key, value] : req.params) {
        if (!first) target += '&';
        target += key + "=" + value;
        first = false;
      }
    }
    std::lock_guard lock(mutex_);
    requests_.push_back(target);
    headers_.push_back(req.headers);
    client_ports_.insert(req.remote_port);
    user_agent_ = req.get_header_value("User-Agent");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Kept-alive connections wait this long for another request before the server can stop.
  server_->set_keep_alive_timeout(1);
  server_->set_keep_alive_max_count(100000);  // a harvest keeps its one connection
  // A response goes out in two writes (head, body), which must not wait for a delayed ACK.
  server_->set_tcp_nodelay(true);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
}

void LoopbackServer::Start() {
  // The socket already listens, so a client may connect before the accept loop runs.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

LoopbackServer::~LoopbackServer() {
  if (thread_.joinable()) {
    while (!server_->is_running()) std::this_thread::yield();
    server_->stop();
    thread_.join();
  }
}

std::vector<std::string> LoopbackServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LoopbackServer::Connections() const {
  std::lock_guard lock(mutex_);
  return client_ports_.size();
}

std::string LoopbackServer::LastUserAgent() const {
  std::lock_guard lock(mutex_);
  return user_agent_;
}

std::vector<std::string> LoopbackServer::HeaderOfEach(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> values;
  for (const auto& headers : headers_) {
    const auto found = headers.find(name);
    values.push_back(found == headers.end() ? std::string() : found->second);
  }
  return values;
}

const char kShelfProfile[] = R"(# Shelf: another layout.
name = shelf
gallery = /u/{account}/grid
next = /u/{account}/grid?after={marker}
popular = /explore/grid
pod = daily
photo = data-src='https?://[^']+/thumb\.webp'
photo_rewrite = data-src=' =>
photo_rewrite = /thumb.webp' => /full.jpg
thumbnail_rewrite = data-src=' =>
thumbnail_rewrite = ' =>
next_link = data-after="[^"]+"
next_rewrite = data-after=" =>
next_rewrite = " =>
empty = class="no-posts"
header = X-Shelf-Client: picvault
photo_header = Referer: {page}
)";

std::string ShelfPageAddress(const std::string& host, const std::string& account, int page) {
  const std::string first = account == "popular" ? "http://" + host + "/explore/grid"
                                                 : "http://" + host + "/u/" + account + "/grid";
  if (page == 1) return first;
  return "http://" + host + "/u/" + account + "/grid?after=c" + std::to_string(page);
}

std::vector<std::string> ShelfAddresses(const std::string& host, const std::string& account,
                                        int page, int photos) {
  std::vector<std::string> addresses;
  for (int i = 0; i < photos; ++i) {
    addresses.push_back("http://" + host + "/img/" + account + "/" + std::to_string(page) + "-" +
                        std::to_string(i) + "/full.jpg");
  }
  return addresses;
}

void ServeShelf(LoopbackServer& server, Shelf shelf) {
  const std::string host = server.host();
  auto serve = [shelf, host](const std::string& account, const httplib::Request& req,
                             httplib::Response& res) {
    if (req.get_header_value("X-Shelf-Client") != "picvault") {
      res.status = 403;
      return;
    }
    std::string html = "<html><head><title>@" + account + " on Shelf</title></head><body>\n";
    const auto named = shelf.photos_per_page.find(account);
    int page = 1;
    if (req.has_param("after")) page = std::atoi(req.get_param_value("after").c_str() + 1);
    if (shelf.empty.contains(account)) {
      html += "<p class=\"no-posts\">No posts yet</p>\n";
    } else if (named == shelf.photos_per_page.end() || page < 1 ||
               page > static_cast<int>(named->second.size())) {
      res.status = 404;
      return;
    } else {
      html += "<ul class=\"shelf\">\n";
      for (int i = 0; i < named->second[page - 1]; ++i) {
        html += "<li><img data-src='http://" + host + "/img/" + account + "/" +
                std::to_string(page) + "-" + std::to_string(i) + "/thumb.webp' alt=''></li>\n";
      }
      html += "</ul>\n";
      if (page < static_cast<int>(named->second.size())) {
        html += "<button data-after=\"c" + std::to_string(page + 1) + "\">More</button>\n";
      }
    }
    html += "</body></html>\n";
    res.set_content(html, "text/html; charset=utf-8");
  };
  server.server().Get(R"(/u/([^/]+)/grid)",
                      [serve](const httplib::Request& req, httplib::Response& res) {
                        serve(req.matches[1], req, res);
                      });
  server.server().Get(
      "/explore/grid",
      [serve](const httplib::Request& req, httplib::Response& res) { serve("popular", req, res); });
  server.server().Get(
      R"(/img/([^/]+)/(\d+)-(\d+)/(full\.jpg|thumb\.webp))",
      [host](const httplib::Request& req, httplib::Response& res) {
        const std::string account = req.matches[1];
        const int page = std::atoi(std::string(req.matches[2]).c_str());
        if (req.get_header_value("Referer") != ShelfPageAddress(host, account, page)) {
          res.status = 403;
          return;
        }
        res.set_content(sample::SampleGallery::Picture(req.path), "image/jpeg");
      });
}

ProgramRun RunProgram(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env, const std::string& folder,
                      const std::string& input, bool measure_memory) {
  ChildProcess program(argv, env, folder, measure_memory);
  program.WriteStdin(input);
  program.CloseStdin();
  const auto started = std::chrono::steady_clock::now();
  std::string stuck;
  const int pid = program.pid();
  auto status = program.WaitExit(std::chrono::seconds(60));
  if (!status) {
    stuck = DescribeStuck(pid);
    status = program.WaitExit(std::chrono::milliseconds(0));
  }
  ProgramRun run;
  if (status) run.exit_code = *status;
  run.out = program.Stdout();
  run.err = program.Stderr();
  // Said after the program's own words, so that a failed check shows why it has no exit code.
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
  if (!status) {
    run.err += "[test harness: still running after " + std::to_string(seconds.count()) +
               " s, killed]\n" + stuck;
  }
  if (measure_memory) run.peak_memory_kb = program.PeakMemoryKb();
  return run;
}

FaultServer::FaultServer(Answer answer)
    : FaultServer(
          [answer = std::move(answer)](int fd, const std::string& head) {
            const auto start = head.find(' ') + 1;
            answer(fd, head.substr(start, head.find(' ', start) - start));
          },
          0) {}

FaultServer::FaultServer(HeadAnswer answer, int) : answer_(std::move(answer)) {
  listen_fd_ = ListenOnLoopback(&port_);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FaultServer::~FaultServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const int fd : connections_) ShutdownSocket(fd);
  }
  stopped_.notify_all();
  acceptor_.join();
  for (auto& handler : handlers_) handler.join();
  CloseSocket(listen_fd_);
}

void FaultServer::AcceptLoop() {
  for (;;) {
    // Looks whether it is being torn down between waits of a few milliseconds.
    const int fd = AcceptWithin(listen_fd_, 5);
    std::lock_guard lock(mutex_);
    if (stopping_) {
      if (fd >= 0) CloseSocket(fd);
      return;
    }
    if (fd < 0) continue;
    connections_.push_back(fd);
    handlers_.emplace_back([this, fd] {
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const long n = ReceiveSome(fd, buffer, sizeof buffer);
        if (n <= 0) {
          std::lock_guard done(mutex_);
          std::erase(connections_, fd);
          CloseSocket(fd);
          return;
        }
        head.append(buffer, static_cast<std::size_t>(n));
      }
      answer_(fd, head);
      std::lock_guard done(mutex_);
      std::erase(connections_, fd);
      CloseSocket(fd);  // with ResetOnClose set by the answer, a reset
    });
  }
}

void FaultServer::Send(int fd, const std::string& data) {
  SendAll(fd, data);
}

void FaultServer::SendResponse(int fd, int status, const std::string& body,
                               const std::string& extra_headers) {
  Send(fd, "HTTP/1.1 " + std::to_string(status) +
               " X\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body);
}

HoldingGallery::HoldingGallery()
    : server_([this](int fd, const std::string& path) {
        if (path == "/n/bob?vm=grid") {
          FaultServer::SendResponse(fd, 200, GalleryPage(PagePrefix("bob", 1), 3, "npk=2"));
        } else {
          server_.WaitForStop();
        }
      }) {}

void FaultServer::WaitForStop() {
  std::unique_lock lock(mutex_);
  stopped_.wait(lock, [this] { return stopping_; });
}

std::string Gzip(const std::string& data) {
  return sample::Gzip(data);
}

std::size_t ServeBigPage(LoopbackServer& server, const std::string& account, std::size_t bytes,
                         int photos) {
  std::string text = GalleryPage(PagePrefix(account, 1), photos, "");
  text.insert(text.rfind("</body>"), "<!--" + std::string(bytes - text.size() - 8, 'x') + "-->\n");
  // Owned by the handler, which may outlive the caller; streamed from this one copy, so the
  // first bytes leave at once, and sent as they are, not compressed.
  const auto page = std::make_shared<const std::string>(std::move(text));
  server.server().Get("/n/" + account, [page](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(
        page->size(), "application/octet-stream",
        [page](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(page->data() + offset, length);
        });
  });
  return page->size();
}

std::string PagePrefix(const std::string& account, int page, const std::string& scheme) {
  return scheme + "://cdn.test/" + account + "/p" + std::to_string(page) + "_";
}

std::string GalleryPage(const std::string& prefix, int photos, const std::string& next_marker) {
  std::string html = "<!DOCTYPE html>\n<html><head><title>gallery</title></head><body>\n";
  html += "<div class=\"grid\">\n";
  for (int i = 0; i < photos; ++i) {
    html += "  <a href=\"/p/" + std::to_string(i) + "\"><img class=\"thumb\" src=\"" + prefix +
            std::to_string(i) + "_6.jpg\" alt=\"\"></a>\n";
  }
  html += "</div>\n";
  if (!next_marker.empty()) {
    html += "<a class=\"next\" href=\"?" + next_marker + "\" rel=\"next\">Older</a>\n";
  }
  html += "</body></html>\n";
  return html;
}

std::vector<std::string> FullSizeAddresses(const std::string& prefix, int photos) {
  std::vector<std::string> addresses;
  for (int i = 0; i < photos; ++i) {
    addresses.push_back(prefix + std::to_string(i) + "_7.jpg");
  }
  return addresses;
}

GrowingViewer::GrowingViewer(int pages, int photos) : pages_(pages), photos_(photos) {
  server_.server().Get(
      R"(/n/([^/]+)/?)", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string account = req.matches[1];
        const sample::SampleGallery gallery({pages_, photos_, 0});
        int page = 1;
        if (req.has_param("npk")) {
          const auto found = gallery.PageFromMarker(account, req.get_param_value("npk"));
          if (!found) {
            res.status = 404;
            return;
          }
          page = *found;
        }
        int fresh = 0;
        std::chrono::milliseconds delay{0};
        {
          std::lock_guard lock(mutex_);
          ++pages_asked_[account];
          if (page == 1) ++first_pages_asked_[account];
          if (failing_.contains(account)) {
            res.status = 404;
            return;
          }
          fresh = fresh_;
          delay = delay_;
        }
        std::this_thread::sleep_for(delay);
        res.set_content(gallery.PageHtml(account, page, host(), fresh), "text/html; charset=utf-8");
      });
  server_.server().Get(R"(/photos/.*_([67])\.jpg)",
                       [](const httplib::Request& req, httplib::Response& res) {
                         res.set_content(sample::SampleGallery::Thumbnail(req.path), "image/jpeg");
                       });
  server_.Start();
}

void GrowingViewer::Grow(int photos) {
  std::lock_guard lock(mutex_);
  fresh_ += photos;
}

void GrowingViewer::Fail(const std::string& account, bool failing) {
  std::lock_guard lock(mutex_);
  if (failing) {
    failing_.insert(account);
  } else {
    failing_.erase(account);
  }
}

void GrowingViewer::SetDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

int GrowingViewer::PageRequests(const std::string& account) const {
  std::lock_guard lock(mutex_);
  const auto found = pages_asked_.find(account);
  return found == pages_asked_.end() ? 0 : found->second;
}

int GrowingViewer::FirstPageRequests(const std::string& account) const {
  std::lock_guard lock(mutex_);
  const auto found = first_pages_asked_.find(account);
  return found == first_pages_asked_.end() ? 0 : found->second;
}

std::vector<std::string> GrowingViewer::Addresses(const std::string& account) const {
  int fresh = 0;
  {
    std::lock_guard lock(mutex_);
    fresh = fresh_;
  }
  const sample::SampleGallery gallery({pages_, photos_, 0});
  std::vector<std::string> all;
  for (int page = 1; page <= pages_; ++page) {
    const std::string html = gallery.PageHtml(account, page, host(), page == 1 ? fresh : 0);
    const std::string head = "src=\"http://" + host() + "/photos/";
    for (auto at = html.find(head); at != std::string::npos; at = html.find(head, at + 1)) {
      const auto start = at + 5;
      const auto end = html.find("_6.jpg", start);
      all.push_back(html.substr(start, end - start) + "_7.jpg");
    }
  }
  return all;
}

void ServeGalleries(LoopbackServer& server, Gallery gallery) {
  auto serve = [gallery](const std::string& account, const httplib::Request& req,
                         httplib::Response& res) {
    const auto named = gallery.photos_per_page.find(account);
    const std::vector<int>& pages =
        named != gallery.photos_per_page.end() ? named->second : gallery.any_account;
    if (pages.empty()) {
      res.status = 404;
      return;
    }
    int page = 1;
    if (req.has_param("npk")) page = std::atoi(req.get_param_value("npk").c_str());
    if (page < 1 || page > static_cast<int>(pages.size())) {
      res.status = 404;
      return;
    }
    if (const auto failure = gallery.failing.find({account, page});
        failure != gallery.failing.end()) {
      res.status = failure->second;
      res.set_content(GalleryPage(PagePrefix(account, page, gallery.photo_scheme), 3, ""),
                      "text/html");
      return;
    }
    int next = page + 1;
    if (page == static_cast<int>(pages.size())) {
      const auto back = gallery.last_links_to.find(account);
      next = back == gallery.last_links_to.end() ? 0 : back->second;
    }
    res.set_content(GalleryPage(PagePrefix(account, page, gallery.photo_scheme), pages[page - 1],
                                next == 0 ? "" : "npk=" + std::to_string(next)),
                    "text/html; charset=utf-8");
  };
  server.server().Get(R"(/n/([^/]+)/?)",
                      [serve](const httplib::Request& req, httplib::Response& res) {
                        serve(req.matches[1], req, res);
                      });
  server.server().Get("/popular", [serve](const httplib::Request& req, httplib::Response& res) {
    serve("popular", req, res);
  });
}

}  // namespace picvault::testing

namespace picvault::testing {

FaultyGallery::FaultyGallery(std::string account, int pages, int photos,
                             std::map<int, std::vector<Fault>> plan, std::string retry_after)
    : account_(std::move(account)),
      pages_(pages),
      photos_(photos),
      plan_(std::move(plan)),
      retry_after_(std::move(retry_after)),
      server_([this](int fd, const std::string& path) { Answer(fd, path); }) {}

std::vector<std::chrono::steady_clock::time_point> FaultyGallery::Requests(int page) const {
  std::lock_guard lock(mutex_);
  const auto found = requests_.find(page);
  return found == requests_.end() ? std::vector<std::chrono::steady_clock::time_point>{}
                                  : found->second;
}

std::vector<std::string> FaultyGallery::AllAddresses() const {
  std::vector<std::string> all;
  for (int page = 1; page <= pages_; ++page) {
    const auto some = FullSizeAddresses(PagePrefix(account_, page), photos_);
    all.insert(all.end(), some.begin(), some.end());
  }
  return all;
}

void FaultyGallery::Answer(int fd, const std::string& path) {
  int page = 0;
  if (path == "/n/" + account_ + "?vm=grid") {
    page = 1;
  } else if (const std::string head = "/n/" + account_ + "/?npk="; path.starts_with(head)) {
    page = std::atoi(path.c_str() + head.size());
  }
  if (page < 1 || page > pages_) {
    FaultServer::SendResponse(fd, 404, "");
    return;
  }
  std::size_t asked = 0;
  {
    std::lock_guard lock(mutex_);
    auto& times = requests_[page];
    times.push_back(std::chrono::steady_clock::now());
    asked = times.size();
  }
  Fault fault = Fault::None;
  if (const auto planned = plan_.find(page);
      planned != plan_.end() && asked <= planned->second.size()) {
    fault = planned->second[asked - 1];
  }
  const std::string body = GalleryPage(PagePrefix(account_, page), photos_,
                                       page < pages_ ? "npk=" + std::to_string(page + 1) : "");
  const std::string wait = "Retry-After: " + retry_after_ + "\r\n";
  switch (fault) {
    case Fault::None:
      FaultServer::SendResponse(fd, 200, body);
      break;
    case Fault::Status503:
      FaultServer::SendResponse(fd, 503, body, wait);
      break;
    case Fault::Status429:
      FaultServer::SendResponse(fd, 429, "slow down", wait);
      break;
    case Fault::Status500:
      FaultServer::SendResponse(fd, 500, body);
      break;
    case Fault::Status404:
      FaultServer::SendResponse(fd, 404, body);
      break;
    case Fault::ResetMidBody: {
      FaultServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body.substr(0, body.size() / 2));
      ResetOnClose(fd);
      break;
    }
    case Fault::CloseBeforeAnswer:
      break;
  }
}

namespace {

// `size` zero bytes in the gzip format, made a piece at a time.
std::string GzipZeros(std::size_t size) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  for (std::size_t left = size;;) {
    const std::size_t piece = std::min(left, zeros.size());
    left -= piece;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(piece);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      rc = deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
    if (left == 0 && rc == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  return out;
}

}  // namespace

void ServeHugePages(LoopbackServer& server, std::size_t bound, std::size_t bomb) {
  server.server().Get("/endless", [bound](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/octet-stream",
        [bound, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
          static const std::string filler(1 << 16, 'x');
          if (sent >= bound) {
            sink.done();
            return true;
          }
          sent += filler.size();
          return sink.write(filler.data(), filler.size());
        });
  });
  const auto body = std::make_shared<const std::string>(GzipZeros(bomb));
  server.server().Get("/bomb", [body](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content_provider(
        body->size(), "application/octet-stream",
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(body->data() + offset, length);
        });
  });
}

}  // namespace picvault::testing

namespace picvault::testing {

namespace {

// Copies bytes both ways until either side closes.
// Both ways, a thread for each; a side that closes, or stays quiet for 5 s, ends both.
void Relay(int a, int b) {
  auto copy = [](int from, int to) {
    char buffer[65536];
    while (Readable(from, 5000)) {
      const long n = ReceiveSome(from, buffer, sizeof buffer);
      if (n <= 0 || !SendAll(to, std::string_view(buffer, static_cast<std::size_t>(n)))) break;
    }
    ShutdownSocket(from);
    ShutdownSocket(to);
  };
  std::thread back(copy, b, a);
  copy(a, b);
  back.join();
}

}  // namespace

TestProxy::TestProxy(bool ask_login)
    : ask_login_(ask_login),
      server_([this](int fd, const std::string& head) { Answer(fd, head); }, 0) {}

std::vector<std::string> TestProxy::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TestProxy::Answer(int fd, const std::string& head) {
  const std::string line = head.substr(0, head.find("\r\n"));
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(line);
  }
  if (ask_login_ && head.find("\r\nProxy-Authorization:") == std::string::npos) {
    FaultServer::Send(fd,
                      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                      "realm=\"test\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  const auto space = line.find(' ');
  const std::string method = line.substr(0, space);
  std::string target = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
  if (method == "CONNECT") {
    const int upstream = ConnectTo(target);
    if (upstream < 0) {
      FaultServer::Send(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    FaultServer::Send(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
    // Anything the client sent after its CONNECT head belongs to the tunnel.
    FaultServer::Send(upstream, head.substr(head.find("\r\n\r\n") + 4));
    Relay(fd, upstream);
    CloseSocket(upstream);
    return;
  }
  // GET http://HOST:PORT/PATH: passed on as GET /PATH to HOST:PORT.
  if (!target.starts_with("http://")) {
    FaultServer::Send(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  target.erase(0, 7);
  const auto slash = target.find('/');
  const int upstream = ConnectTo(target.substr(0, slash));
  if (upstream < 0) {
    FaultServer::Send(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  const std::string path = slash == std::string::npos ? "/" : target.substr(slash);
  FaultServer::Send(upstream,
                    method + " " + path + line.substr(line.rfind(' ')) + head.substr(line.size()));
  Relay(fd, upstream);
  CloseSocket(upstream);
}

}  // namespace picvault::testing

namespace picvault::testing {

std::string PhotoBytes(const std::string& path, std::size_t size) {
  std::string bytes(size, '\0');
  std::uint64_t state = 1469598103934665603ULL;
  for (const char c : path) state = (state ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    bytes[i] = static_cast<char>(state >> 56);
  }
  return bytes;
}

PhotoServer::PhotoServer(std::map<std::string, ServedPhoto> photos)
    : photos_(std::move(photos)),
      server_([this](int fd, const std::string& head) { Answer(fd, head); }, 0) {}

void PhotoServer::Set(const std::string& path, ServedPhoto served) {
  std::lock_guard lock(mutex_);
  photos_[path] = served;
}

std::vector<PhotoServer::Asked> PhotoServer::Requests() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

std::vector<PhotoServer::Asked> PhotoServer::Requests(const std::string& path) const {
  std::vector<Asked> some;
  for (const auto& asked : Requests()) {
    if (asked.path == path) some.push_back(asked);
  }
  return some;
}

int PhotoServer::MostAtOnce() const {
  std::lock_guard lock(mutex_);
  return most_at_once_;
}

namespace {

std::string HeaderIn(const std::string& head, const std::string& name) {
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return {};
  std::size_t start = at + 3 + name.size();
  while (start < head.size() && head[start] == ' ') ++start;
  return head.substr(start, head.find("\r\n", start) - start);
}

}  // namespace

void PhotoServer::Answer(int fd, const std::string& head) {
  const auto start = head.find(' ') + 1;
  const std::string path = head.substr(start, head.find(' ', start) - start);
  const Asked asked{path, HeaderIn(head, "range"), HeaderIn(head, "if-range")};
  std::optional<ServedPhoto> served;
  bool busy = false;
  {
    std::lock_guard lock(mutex_);
    asked_.push_back(asked);
    if (const auto found = photos_.find(path); found != photos_.end()) {
      served = found->second;
      busy = found->second.busy_first-- > 0;
    }
    most_at_once_ = std::max(most_at_once_, ++at_once_);
  }
  // An answer stops counting before its last bytes go out: the client, which may begin another
  // once it has them, then never finds this one still counted.
  struct Leave {
    PhotoServer* server;
    bool left = false;
    void Now() {
      if (std::exchange(left, true)) return;
      std::lock_guard lock(server->mutex_);
      --server->at_once_;
    }
    ~Leave() { Now(); }
  } leave{this};
  if (!served) {
    leave.Now();
    FaultServer::SendResponse(fd, 404, "no such photo");
    return;
  }
  if (busy) {
    leave.Now();
    FaultServer::SendResponse(fd, 503, "busy", "Retry-After: 0\r\n");
    return;
  }
  const std::string bytes = PhotoBytes(path, served->size);
  const std::string etag = "\"" + std::to_string(std::hash<std::string>{}(bytes)) + "\"";
  std::string extra = served->etag ? "ETag: " + etag + "\r\n" : "";
  if (served->status != 200) {
    leave.Now();
    FaultServer::Send(fd, "HTTP/1.1 " + std::to_string(served->status) + " X\r\nContent-Type: " +
                              served->type + "\r\nContent-Length: " + std::to_string(bytes.size()) +
                              "\r\nConnection: close\r\n\r\n" + bytes);
    return;
  }
  std::size_t from = 0;
  int status = 200;
  if (served->ranges && asked.range.starts_with("bytes=") &&
      (asked.if_range.empty() || (served->etag && asked.if_range == etag))) {
    from = std::min<std::size_t>(std::stoull(asked.range.substr(6)), bytes.size());
    status = 206;
    extra += "Content-Range: bytes " + std::to_string(from) + "-" +
             std::to_string(bytes.size() - 1) + "/" + std::to_string(bytes.size()) + "\r\n";
  }
  if (from == bytes.size()) leave.Now();  // nothing after the head
  FaultServer::Send(fd, "HTTP/1.1 " + std::to_string(status) +
                            " X\r\nContent-Type: " + served->type +
                            "\r\nContent-Length: " + std::to_string(bytes.size() - from) +
                            "\r\nConnection: close\r\n" + extra + "\r\n");
  for (std::size_t at = from; at < bytes.size(); at += 16384) {
    if (served->chunk_delay.count() > 0) std::this_thread::sleep_for(served->chunk_delay);
    const std::size_t length = std::min<std::size_t>(16384, bytes.size() - at);
    if (at + length == bytes.size()) leave.Now();
    if (!SendAll(fd, std::string_view(bytes).substr(at, length))) return;  // the client went away
  }
}

}  // namespace picvault::testing
