// A gallery viewer to run Picvault against: deterministic galleries for any account name,
// served on 127.0.0.1 only.

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "tools/stop_signals.h"

#include "tools/gzip.h"
#include "tools/sample_gallery.h"

namespace {

using picvault::sample::GalleryShape;
using picvault::sample::Gzip;
using picvault::sample::SampleGallery;

constexpr char kUsage[] =
    "usage: picvault-sample-viewer [--port N] [--pages N] [--photos N] [--page-kb N]\n"
    "                              [--encoding gzip|identity] [--fail-every N] [--grow N]\n"
    "                              [--cert FILE --key FILE]\n"
    "Serves sample galleries on 127.0.0.1 (port 8741 by default; 0 takes a free port):\n"
    "  /n/NAME?vm=grid, /n/NAME/?npk=MARKER&vm=grid, /popular?vm=grid\n"
    "  /photos/NAME/ID_7.jpg   the full-size picture of a photo (a small JPEG)\n"
    "  /photos/NAME/ID_6.jpg   its thumbnail (a small JPEG of its own)\n"
    "  /urls/NAME              every page address of NAME's gallery, one a line\n"
    "  /stats                  connections and requests served so far\n"
    "--pages, --photos: the same size for every gallery (default: a few pages of a few\n"
    "dozen photos, decided by the name); --page-kb: pad pages to this many KiB;\n"
    "--encoding gzip|identity: how pages travel to a client that accepts gzip (default gzip);\n"
    "--fail-every N: answer every Nth request for a gallery page, and every Nth for a photo,\n"
    "with HTTP 503, as a busy viewer does now and then.\n"
    "--grow N: every gallery gains N photos a minute at the top of its first page, counted from\n"
    "the viewer's start, as a followed account does.\n"
    "--cert FILE --key FILE: HTTPS with this certificate (PEM, its chain after it) and key;\n"
    "the photo addresses on the pages stay http://, as the built-in page rules read them.\n";

// Connections are told apart by the client's address and port; requests for /stats are left
// out, so a benchmark can read the counts around a harvest.
class Counter {
 public:
  void Count(const httplib::Request& req) {
    if (req.path == "/stats") return;
    std::lock_guard lock(mutex_);
    peers_.insert(req.remote_addr + ":" + std::to_string(req.remote_port));
    ++requests_;
  }
  std::string Json() const {
    std::lock_guard lock(mutex_);
    return "{\"connections\": " + std::to_string(peers_.size()) +
           ", \"requests\": " + std::to_string(requests_) + "}";
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> peers_;
  long requests_ = 0;
};

// Sends a body as it is: a body with a known length goes out without the library's own
// compression, which would pick brotli at its slowest setting.
void SetBody(httplib::Response& res, std::string body, const char* type, const char* encoding) {
  if (encoding != nullptr) res.set_header("Content-Encoding", encoding);
  auto shared = std::make_shared<std::string>(std::move(body));
  res.set_content_provider(shared->size(), type,
                           [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(shared->data() + offset, length);
                           });
}

bool ParseInt(const char* text, int& value) {
  const char* end = text + std::strlen(text);
  const auto [ptr, ec] = std::from_chars(text, end, value);
  return ec == std::errc() && ptr == end && value >= 0;
}

// The host the client used, when it is a plain host[:port]; else our own address.
std::string HostOf(const httplib::Request& req, int port) {
  const std::string host = req.get_header_value("Host");
  const bool plain =
      !host.empty() && host.find_first_not_of(
                           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-:[]") ==
                           std::string::npos;
  return plain ? host : "127.0.0.1:" + std::to_string(port);
}

// What the command line asks for.
struct Options {
  int port = 8741;
  int fail_every = 0;
  int grow = 0;  // photos a minute, every gallery
  GalleryShape shape;
  bool gzip = true;
  std::string cert, key;  // HTTPS with these
};

// The options; an exit status when the program ends here (--help, bad usage).
std::variant<Options, int> ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--encoding" && i + 1 < argc &&
        (std::string_view(argv[i + 1]) == "gzip" || std::string_view(argv[i + 1]) == "identity")) {
      options.gzip = std::string_view(argv[++i]) == "gzip";
      continue;
    }
    if ((arg == "--cert" || arg == "--key") && i + 1 < argc) {
      (arg == "--cert" ? options.cert : options.key) = argv[++i];
      continue;
    }
    int* target = arg == "--port"         ? &options.port
                  : arg == "--pages"      ? &options.shape.pages
                  : arg == "--photos"     ? &options.shape.photos
                  : arg == "--page-kb"    ? &options.shape.page_kb
                  : arg == "--fail-every" ? &options.fail_every
                  : arg == "--grow"       ? &options.grow
                                          : nullptr;
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (target == nullptr || i + 1 >= argc || !ParseInt(argv[i + 1], *target)) {
      std::cerr << kUsage;
      return 2;
    }
    ++i;
  }
  return options;
}

// The viewer's routes: gallery pages, photos, page lists and the counts.
class Viewer {
 public:
  Viewer(const Options& options, httplib::Server& server, Counter& counter)
      : options_(options), gallery_(options.shape), server_(server), counter_(counter) {}

  void Route() {
    server_.Get(R"(/n/([^/]+)/?)", [this](const httplib::Request& req, httplib::Response& res) {
      ServePage(req.matches[1], req, res);
    });
    server_.Get("/popular", [this](const httplib::Request& req, httplib::Response& res) {
      ServePage("popular", req, res);
    });
    server_.Get(
        R"(/photos/([^/]+)/([0-9]+)_([67])\.jpg)",
        [this](const httplib::Request& req, httplib::Response& res) { ServePhoto(req, res); });
    server_.Get(R"(/urls/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      SetBody(res, gallery_.PageAddresses(req.matches[1].str(), HostOf(req, *port_)), "text/plain",
              nullptr);
    });
    server_.Get("/stats", [this](const httplib::Request&, httplib::Response& res) {
      SetBody(res, counter_.Json() + "\n", "application/json", nullptr);
    });
  }

  void SetPort(const int* port) { port_ = port; }

 private:
  // Photos every gallery has gained since the viewer started.
  int Fresh() const {
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(
                             std::chrono::steady_clock::now() - started_)
                             .count();
    return static_cast<int>(std::min<long long>(options_.grow * minutes, 1 << 20));
  }

  bool Busy(std::atomic<long>& requests, httplib::Response& res) {
    if (options_.fail_every <= 0 || ++requests % options_.fail_every != 0) return false;
    res.status = 503;
    res.set_content("busy\n", "text/plain");
    return true;
  }

  void ServePage(const std::string& account, const httplib::Request& req, httplib::Response& res) {
    if (Busy(page_requests_, res)) return;
    int page = 1;
    if (req.has_param("npk")) {
      const auto found = gallery_.PageFromMarker(account, req.get_param_value("npk"));
      if (!found) {
        res.status = 404;
        res.set_content("no such page\n", "text/plain");
        return;
      }
      page = *found;
    }
    std::string html = gallery_.PageHtml(account, page, HostOf(req, *port_), Fresh());
    if (options_.gzip &&
        req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos) {
      SetBody(res, Gzip(html), "text/html; charset=utf-8", "gzip");
    } else {
      SetBody(res, std::move(html), "text/html; charset=utf-8", nullptr);
    }
  }

  void ServePhoto(const httplib::Request& req, httplib::Response& res) {
    if (Busy(photo_requests_, res)) return;
    const std::string picture = req.matches[3] == "6" ? SampleGallery::Thumbnail(req.path)
                                                      : SampleGallery::Picture(req.path);
    // A validator, so that a client can go on from where a transfer was cut short; the library
    // answers a Range with the part asked for.
    res.set_header("ETag", std::string(1, '"')
                               .append(std::to_string(picvault::sample::NameHash(picture)))
                               .append(1, '"'));
    res.set_content(picture, "image/jpeg");
  }

  const Options& options_;
  const SampleGallery gallery_;
  httplib::Server& server_;
  Counter& counter_;
  const int* port_ = nullptr;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::atomic<long> page_requests_{0}, photo_requests_{0};
};

}  // namespace

int main(int argc, char** argv) {
  auto parsed = ParseOptions(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const Options& options = std::get<Options>(parsed);

  // SIGINT and SIGTERM are taken by a thread of their own, which stops the server.
  StopSignals stop_signals;

  if (options.cert.empty() != options.key.empty()) {
    std::cerr << "picvault-sample-viewer: --cert and --key go together\n";
    return 2;
  }
  Counter counter;
  const bool tls = !options.cert.empty();
  const std::unique_ptr<httplib::Server> served =
      tls ? std::make_unique<httplib::SSLServer>(options.cert.c_str(), options.key.c_str())
          : std::make_unique<httplib::Server>();
  if (!served->is_valid()) {
    std::cerr << "picvault-sample-viewer: cannot use the certificate " << options.cert
              << " and the key " << options.key << "\n";
    return 2;
  }
  httplib::Server& server = *served;
  server.set_keep_alive_max_count(1000000);
  server.set_tcp_nodelay(true);  // small pages must not wait for the client's delayed ACK
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response&) {
    counter.Count(req);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  int port = options.port;
  Viewer viewer(options, server, counter);
  viewer.SetPort(&port);
  viewer.Route();

  // Port 0 takes any free port; the line below tells which.
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << "picvault-sample-viewer: cannot listen on 127.0.0.1\n";
    return 1;
  }
  std::atomic<bool> serving_ended{false};
  std::thread stopper([&] {
    stop_signals.Wait();
    // The signal may come before the accept loop runs; stop it once it does.
    while (!serving_ended) {
      if (server.is_running()) server.stop();
      std::this_thread::yield();
    }
  });
  std::cerr << "picvault-sample-viewer: serving on " << (tls ? "https" : "http")
            << "://127.0.0.1:" << port << std::endl;
  server.listen_after_bind();
  serving_ended = true;
  stop_signals.Wake();  // ends the stopper when the loop ended on its own
  stopper.join();
  std::cerr << "picvault-sample-viewer: stopped; " << counter.Json() << "\n";
  return 0;
}
