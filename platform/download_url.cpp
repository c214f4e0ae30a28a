#include "platform/download_url.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "picvault/build_settings.h"
#include "platform/file_io.h"
#include "platform/settings.h"

namespace picvault {

namespace {

// One connection cache (with DNS and TLS session caches) for every fetch of the process, so
// the pages of a harvest travel over one connection where the viewer keeps it open, although
// each page has a fetch of its own. libcurl asks for a lock per kind of shared data.
class SharedConnections {
 public:
  SharedConnections() : share_(curl_share_init()) {
    if (!share_)
      throw EDownloadError(EDownloadError::Kind::Transfer, "cannot create a connection cache");
    Check(curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &SharedConnections::Lock));
    Check(curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &SharedConnections::Unlock));
    Check(curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, static_cast<void*>(this)));
    Check(curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT));
    Check(curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS));
    Check(curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION));
  }

  CURLSH* get() const { return share_.get(); }

 private:
  struct Free {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
  };

  static void Check(CURLSHcode rc) {
    if (rc != CURLSHE_OK) {
      throw EDownloadError(
          EDownloadError::Kind::Transfer,
          std::string("cannot set up the connection cache: ") + curl_share_strerror(rc));
    }
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedConnections*>(self)->locks_.at(data).lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedConnections*>(self)->locks_.at(data).unlock();
  }

  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  std::unique_ptr<CURLSH, Free> share_;  // after the locks: cleaned up while they still exist
};

SharedConnections& Connections() {
  static SharedConnections connections;
  return connections;
}

struct CurlEasyFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyFree>;

// Everything the C callbacks need; errors thrown inside them are kept here and thrown again
// once curl_easy_perform has returned, since they must not unwind through libcurl.
struct Transfer {
  const BodySink* body = nullptr;
  const ProgressSink* progress = nullptr;
  int write_errno = 0;
  curl_off_t last_now = -1;
  curl_off_t last_total = -1;
  std::chrono::steady_clock::time_point last_report{};
  std::exception_ptr callback_error{};
};

// Progress reports closer together than this (counted from the start of the fetch) are folded
// into the next one: a report costs a round trip to the user-interface thread and a repaint of
// the progress bar, and nobody sees a bar move faster than the screen refreshes. A page that
// arrives within this time gets one report, the last.
constexpr auto kReportInterval = std::chrono::milliseconds(15);

// Hands one progress report on; true when it asks to cancel.
bool Report(Transfer& t, curl_off_t now, curl_off_t total) {
  t.last_now = now;
  t.last_total = total;
  t.last_report = std::chrono::steady_clock::now();
  return (*t.progress)(static_cast<std::uint32_t>(now), static_cast<std::uint32_t>(total));
}

size_t OnData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  try {
    if (!(*t->body)({data, bytes})) {
      t->write_errno = errno;
      return 0;  // makes libcurl fail with CURLE_WRITE_ERROR
    }
  } catch (...) {
    t->callback_error = std::current_exception();
    return 0;
  }
  return bytes;
}

int OnProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // libcurl calls this often, also when nothing arrived; only a change is a progress report.
  if (!*t->progress || (now == t->last_now && total == t->last_total)) return 0;
  // Before the response has begun there is nothing to report yet.
  if (now == 0 && total == 0) return 0;
  const bool complete = total > 0 && now >= total;
  if (!complete && std::chrono::steady_clock::now() - t->last_report < kReportInterval) return 0;
  try {
    return Report(*t, now, total) ? 1 : 0;
  } catch (...) {
    t->callback_error = std::current_exception();
    return 1;
  }
}

template <typename T>
void SetOption(CURL* handle, CURLoption option, T value) {
  const CURLcode rc = curl_easy_setopt(handle, option, value);
  if (rc != CURLE_OK) {
    throw EDownloadError(EDownloadError::Kind::Transfer,
                         std::string("cannot set up the fetch: ") + curl_easy_strerror(rc));
  }
}

}  // namespace

void EnsureDownloadServiceReady() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) {
    throw EDownloadError(EDownloadError::Kind::Transfer,
                         std::string("cannot initialise libcurl: ") + curl_easy_strerror(result));
  }
  Connections();
}

void Fetch(const std::string& url, const BodySink& body, const ProgressSink& progress) {
  EnsureDownloadServiceReady();
  // One handle a thread, set up afresh for every fetch: creating a handle costs more than
  // resetting one when a thread fetches page after page.
  thread_local CurlEasy handle;
  if (handle) {
    curl_easy_reset(handle.get());
  } else {
    handle.reset(curl_easy_init());
    if (!handle) throw EDownloadError(EDownloadError::Kind::Transfer, "cannot create a fetch");
  }

  Transfer transfer{
      .body = &body, .progress = &progress, .last_report = std::chrono::steady_clock::now()};
  char error_text[CURL_ERROR_SIZE] = "";
  const FetchLimits limits = CurrentFetchLimits();
  CURL* h = handle.get();
  SetOption(h, CURLOPT_ERRORBUFFER, error_text);
  SetOption(h, CURLOPT_SHARE, Connections().get());
  SetOption(h, CURLOPT_URL, url.c_str());
  SetOption(h, CURLOPT_PROTOCOLS_STR, "http,https");
  SetOption(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  SetOption(h, CURLOPT_FOLLOWLOCATION, 1L);
  SetOption(h, CURLOPT_MAXREDIRS, limits.max_redirects);
  SetOption(h, CURLOPT_FAILONERROR, 1L);
  SetOption(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout.count()));
  // Less than one byte a second over the stall time is a transfer that stalled.
  SetOption(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  SetOption(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_timeout.count()));
  SetOption(h, CURLOPT_ACCEPT_ENCODING, "");
  SetOption(h, CURLOPT_NOSIGNAL, 1L);
  SetOption(h, CURLOPT_USERAGENT, "Picvault/" PICVAULT_VERSION);
  SetOption(h, CURLOPT_WRITEFUNCTION, &OnData);
  SetOption(h, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  SetOption(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  SetOption(h, CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
  SetOption(h, CURLOPT_NOPROGRESS, 0L);

  const CURLcode rc = curl_easy_perform(h);
  if (transfer.callback_error) std::rethrow_exception(transfer.callback_error);
  if (rc == CURLE_OK) {
    // The last counts always arrive, also when they came too soon after the report before.
    curl_off_t now = 0, total = 0;
    if (progress && curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &now) == CURLE_OK &&
        curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total) == CURLE_OK &&
        (now != transfer.last_now ||
         std::max<curl_off_t>(total, 0) != std::max<curl_off_t>(transfer.last_total, 0))) {
      Report(transfer, now, std::max<curl_off_t>(total, 0));
    }
    return;
  }
  if (rc == CURLE_WRITE_ERROR && transfer.write_errno != 0) {
    throw EDownloadError(EDownloadError::Kind::File, std::strerror(transfer.write_errno));
  }
  long status = 0;
  if (rc == CURLE_HTTP_RETURNED_ERROR &&
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 400) {
    throw EDownloadError(EDownloadError::Kind::HttpStatus, "HTTP status " + std::to_string(status),
                         status);
  }
  std::string message = curl_easy_strerror(rc);
  if (error_text[0] != '\0') message += std::string(": ") + error_text;
  throw EDownloadError(rc == CURLE_ABORTED_BY_CALLBACK ? EDownloadError::Kind::Aborted
                                                       : EDownloadError::Kind::Transfer,
                       message);
}

std::string FetchToMemory(const std::string& url, const ProgressSink& progress) {
  std::string page;
  Fetch(
      url,
      [&page](std::string_view data) {
        page.append(data);
        return true;
      },
      progress);
  return page;
}

void TDownLoadURL::ExecuteTarget() {
  std::optional<SiblingTempFile> temp;
  try {
    temp.emplace(Filename);
  } catch (const EFileError& e) {
    throw EDownloadError(EDownloadError::Kind::File, e.what());
  }
  const int fd = temp->fd();
  const BodySink body = [fd](std::string_view data) { return WriteAll(fd, data); };
  const ProgressSink progress = [this](std::uint32_t now, std::uint32_t total) {
    bool cancel = false;
    if (OnDownloadProgress) OnDownloadProgress(*this, now, total, 0, std::string(), cancel);
    return cancel;
  };
  try {
    Fetch(URL, body, progress);
  } catch (const EDownloadError& e) {
    if (e.kind() != EDownloadError::Kind::File) throw;
    throw EDownloadError(EDownloadError::Kind::File,
                         "Cannot write file \"" + Filename + "\". " + e.what());
  }
  if (OnBeforeReplace) OnBeforeReplace();
  try {
    temp->Commit(/*sync_first=*/false);
  } catch (const EFileError& e) {
    throw EDownloadError(EDownloadError::Kind::File, e.what());
  }
}

}  // namespace picvault
