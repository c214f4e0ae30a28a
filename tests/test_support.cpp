#include "tests/test_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace picvault::testing {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "picvault-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempFolder::FileNames() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

LoopbackServer::LoopbackServer() {
  server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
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
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
}

void LoopbackServer::Start() {
  // The socket already listens, so a client may connect before the accept loop runs.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

LoopbackServer::~LoopbackServer() {
  if (thread_.joinable()) {
    while (!server_.is_running()) std::this_thread::yield();
    server_.stop();
    thread_.join();
  }
}

std::vector<std::string> LoopbackServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string PagePrefix(const std::string& account, int page) {
  return "http://cdn.test/" + account + "/p" + std::to_string(page) + "_";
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

void ServeGalleries(LoopbackServer& server, Gallery gallery) {
  auto serve = [gallery](const std::string& account, const httplib::Request& req,
                         httplib::Response& res) {
    const auto pages = gallery.photos_per_page.find(account);
    if (pages == gallery.photos_per_page.end()) {
      res.status = 404;
      return;
    }
    int page = 1;
    if (req.has_param("npk")) page = std::atoi(req.get_param_value("npk").c_str());
    if (page < 1 || page > static_cast<int>(pages->second.size())) {
      res.status = 404;
      return;
    }
    if (const auto failure = gallery.failing.find({account, page}); failure != gallery.failing.end()) {
      res.status = failure->second;
      res.set_content(GalleryPage(PagePrefix(account, page), 3, ""), "text/html");
      return;
    }
    const bool last = page == static_cast<int>(pages->second.size());
    res.set_content(GalleryPage(PagePrefix(account, page), pages->second[page - 1],
                                last ? "" : "npk=" + std::to_string(page + 1)),
                    "text/html; charset=utf-8");
  };
  server.server().Get(R"(/n/([^/]+)/?)", [serve](const httplib::Request& req, httplib::Response& res) {
    serve(req.matches[1], req, res);
  });
  server.server().Get("/popular", [serve](const httplib::Request& req, httplib::Response& res) {
    serve("popular", req, res);
  });
}

}  // namespace picvault::testing
