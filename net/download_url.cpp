#include "net/download_url.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "net/curl_transfer.h"
#include "picvault/build_settings.h"
#include "store/file_io.h"

namespace picvault {

namespace {

// A transfer handle with a multi handle of its own around it: the multi handle keeps the
// connections, and its wait can be woken from another thread when a harvest is stopped.
class FetchHandle {
 public:
  FetchHandle() : easy_(curl_easy_init()), multi_(curl_multi_init()) {
    if (!easy_ || !multi_) throw EDownloadError(SetUpFailure("cannot create a fetch"));
  }
  CURL* easy() const { return easy_.get(); }
  CURLM* multi() const { return multi_.get(); }

 private:
  struct FreeEasy {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
  };
  struct FreeMulti {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
  };
  std::unique_ptr<CURL, FreeEasy> easy_;
  std::unique_ptr<CURLM, FreeMulti> multi_;  // after the easy handle: goes first
};

// Fetch handles not in use. The one given back last goes out first, so page after page of a
// harvest travels over the connection its previous page left open.
class HandlePool {
 public:
  std::unique_ptr<FetchHandle> Take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        auto handle = std::move(idle_.back());
        idle_.pop_back();
        return handle;
      }
    }
    return std::make_unique<FetchHandle>();
  }
  void GiveBack(std::unique_ptr<FetchHandle> handle) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(handle));
  }

 private:
  static constexpr std::size_t kMaxIdle = 64;
  std::mutex mutex_;
  std::vector<std::unique_ptr<FetchHandle>> idle_;
};

// Never destroyed: fetches may still run on detached threads while the process ends.
HandlePool& Pool() {
  static HandlePool* pool = new HandlePool;
  return *pool;
}

class CheckedOutHandle {
 public:
  CheckedOutHandle() : handle_(Pool().Take()) {}
  ~CheckedOutHandle() { Pool().GiveBack(std::move(handle_)); }
  CheckedOutHandle(const CheckedOutHandle&) = delete;
  CheckedOutHandle& operator=(const CheckedOutHandle&) = delete;
  FetchHandle& operator*() const { return *handle_; }

 private:
  std::unique_ptr<FetchHandle> handle_;
};

// Everything the C callbacks of one try need; errors thrown inside them are kept here and
// thrown again once the transfer has ended, since they must not unwind through libcurl.
struct Transfer {
  CURL* handle = nullptr;
  const FetchSinks* sinks = nullptr;
  std::stop_token stop;
  std::uint64_t limit = 0;
  std::uint64_t received = 0;  // decoded bytes of the page
  bool status_known = false;
  bool error_status = false;  // the body is an error page: read and dropped
  bool too_large = false;
  int write_errno = 0;
  long first_status = 0;                     // of the first answer of this try
  std::optional<std::string> retry_after{};  // of the response being read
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
  return t.sinks->progress(static_cast<std::uint32_t>(now), static_cast<std::uint32_t>(total));
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {  // a new response begins (after a redirect, say)
    t->retry_after.reset();
    t->status_known = false;
    if (t->first_status == 0) t->first_status = StatusOfLine(line).value_or(0);
  } else if (StartsWithNoCase(line, "retry-after:")) {
    t->retry_after = std::string(line.substr(12));
  }
  return size * count;
}

size_t OnData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (!t->status_known) {
    long status = 0;
    t->error_status =
        curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 400;
    t->status_known = true;
  }
  t->received += bytes;
  if (t->received > t->limit) {
    t->too_large = true;
    return 0;
  }
  // An error page is read to its end, so the connection stays usable for the retry.
  if (t->error_status) return bytes;
  try {
    if (!t->sinks->body({data, bytes})) {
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
  if (t->stop.stop_requested()) return 1;
  if (t->error_status) return 0;
  // libcurl calls this often, also when nothing arrived; only a change is a progress report.
  if (!t->sinks->progress || (now == t->last_now && total == t->last_total)) return 0;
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

// Runs the transfer of `h` to its end, or until `stop`; the result of the transfer, or
// nothing when it was stopped.
std::optional<CURLcode> Perform(const FetchHandle& h, const std::stop_token& stop) {
  CheckMulti(curl_multi_add_handle(h.multi(), h.easy()));
  struct Detach {
    const FetchHandle& h;
    ~Detach() { curl_multi_remove_handle(h.multi(), h.easy()); }
  } detach{h};
  // A stop wakes the wait below at once, rather than at its next time-out.
  std::stop_callback wake(stop, [&h] { curl_multi_wakeup(h.multi()); });
  bool acknowledging = false;  // once the request is out, for the rest of its response
  for (;;) {
    if (stop.stop_requested()) return std::nullopt;
    int running = 0;
    CheckMulti(curl_multi_perform(h.multi(), &running));
    if (running == 0) break;
    if (!acknowledging) acknowledging = AcknowledgeArrivals(h.multi());
    CheckMulti(curl_multi_poll(h.multi(), nullptr, 0, 1000, nullptr));
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(h.multi(), &left)) {
    if (message->msg == CURLMSG_DONE) return message->data.result;
  }
  throw EDownloadError(SetUpFailure("the fetch ended without a result"));
}

// One try. Nothing when the whole resource arrived, else why not.
std::optional<FetchFailure> TryOnce(const FetchHandle& fetch, const std::string& url,
                                    const FetchPolicy& policy, const curl_slist* headers,
                                    const FetchSinks& sinks, const std::stop_token& stop,
                                    FetchReport& report) {
  CURL* h = fetch.easy();
  curl_easy_reset(h);
  Transfer transfer{.handle = h,
                    .sinks = &sinks,
                    .stop = stop,
                    .limit = policy.max_page_bytes,
                    .last_report = std::chrono::steady_clock::now()};
  char error_text[CURL_ERROR_SIZE] = "";
  ApplyPolicy(h, url, policy, error_text);
  // A length announced over the limit ends the fetch before the body.
  SetOption(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(policy.max_page_bytes));
  SetOption(h, CURLOPT_ACCEPT_ENCODING, "");
  SetOption(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  SetOption(h, CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  SetOption(h, CURLOPT_WRITEFUNCTION, &OnData);
  SetOption(h, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  SetOption(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  SetOption(h, CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
  SetOption(h, CURLOPT_NOPROGRESS, 0L);
  if (headers != nullptr) SetOption(h, CURLOPT_HTTPHEADER, headers);

  const std::optional<CURLcode> rc = Perform(fetch, stop);
  // A harvest's cookie jar goes when the harvest does; a handle in the pool holds none.
  if (policy.jar) SetOption(h, CURLOPT_SHARE, SharedCaches());
  if (transfer.callback_error) std::rethrow_exception(transfer.callback_error);
  FetchFailure failure;
  if (!rc || stop.stop_requested()) {
    failure.kind = FetchFailure::Kind::Stopped;
    return failure;
  }
  if (transfer.too_large || *rc == CURLE_FILESIZE_EXCEEDED) {
    failure.kind = FetchFailure::Kind::TooLarge;
    failure.limit_bytes = policy.max_page_bytes;
    return failure;
  }
  long status = 0;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
  if (*rc == CURLE_WRITE_ERROR && transfer.write_errno != 0) {
    failure.kind = FetchFailure::Kind::File;
    failure.detail = std::strerror(transfer.write_errno);
    return failure;
  }
  if (*rc != CURLE_OK || status >= 400) {
    failure = Classify(h, *rc, status, url, policy, error_text);
    if (status >= 400 && transfer.retry_after) {
      failure.retry_after = ParseRetryAfter(*transfer.retry_after, std::time(nullptr));
    }
    return failure;
  }
  // The last counts always arrive, also when they came too soon after the report before.
  curl_off_t now = 0, total = 0;
  if (sinks.progress && curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &now) == CURLE_OK &&
      curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total) == CURLE_OK &&
      (now != transfer.last_now ||
       std::max<curl_off_t>(total, 0) != std::max<curl_off_t>(transfer.last_total, 0))) {
    Report(transfer, now, std::max<curl_off_t>(total, 0));
  }
  report.final_url = EffectiveUrl(h, url);
  report.first_status = transfer.first_status;
  report.status = status;
  if (sinks.judge) return sinks.judge();
  return std::nullopt;
}

double Jitter() {
  thread_local std::mt19937 random{std::random_device{}()};
  return std::uniform_real_distribution<double>(-0.5, 0.5)(random);
}

// Waits `wait`, or less when the harvest is stopped meanwhile.
void WaitUnlessStopped(std::chrono::milliseconds wait, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  never.wait_for(lock, stop, wait, [] { return false; });
}

}  // namespace

FetchReport Fetch(const std::string& url, const FetchPolicy& policy, const FetchSinks& sinks,
                  std::stop_token stop) {
  EnsureDownloadServiceReady();
  const HeaderList headers(policy.headers);
  for (int retry = 1;; ++retry) {
    std::optional<FetchFailure> failure;
    FetchReport report;
    {
      // Given back before the caller hears of the outcome, so the page it asks for next
      // takes the same handle and connection.
      CheckedOutHandle handle;
      failure = TryOnce(*handle, url, policy, headers.get(), sinks, stop, report);
    }
    if (!failure) return report;
    if (failure->kind == FetchFailure::Kind::Stopped) throw EDownloadError(*failure);
    const RetryPlan plan = PlanRetry(*failure, retry, policy, Jitter());
    if (!plan.retry) {
      if (!plan.give_up.empty()) throw EDownloadError(*failure, plan.give_up);
      throw EDownloadError(*failure);
    }
    if (sinks.on_retry) sinks.on_retry(*failure, retry, policy.retries, plan.wait);
    WaitUnlessStopped(plan.wait, stop);
    if (stop.stop_requested()) {
      FetchFailure stopped;
      stopped.kind = FetchFailure::Kind::Stopped;
      throw EDownloadError(stopped);
    }
    if (sinks.restart) sinks.restart();
  }
}

std::string FetchToMemory(const std::string& url, const FetchPolicy& policy,
                          const ProgressSink& progress, const RetryEvent& on_retry,
                          std::stop_token stop) {
  std::string page;
  FetchToMemory(url, policy, page, progress, on_retry, {}, std::move(stop));
  return page;
}

FetchReport FetchToMemory(const std::string& url, const FetchPolicy& policy, std::string& page,
                          const ProgressSink& progress, const RetryEvent& on_retry,
                          const Judge& judge, std::stop_token stop) {
  page.clear();
  const FetchSinks sinks{
      .body =
          [&page](std::string_view data) {
            page.append(data);
            return true;
          },
      .restart = [&page] { page.clear(); },
      .progress = progress,
      .on_retry = on_retry,
      .judge = judge,
  };
  return Fetch(url, policy, sinks, std::move(stop));
}

void TDownLoadURL::ExecuteTarget() {
  Receive();
  Store();
}

void TDownLoadURL::Receive() {
  // The page is kept in memory while it arrives and goes to its file only once it is whole, in
  // one write: a fetch that fails leaves the file as it was.
  std::string& page = Contents ? *Contents : own_;
  page.clear();
  std::uint32_t last_total = 0;
  const FetchSinks sinks{
      .body =
          [&page](std::string_view data) {
            page.append(data);
            return true;
          },
      .restart =
          [&] {
            page.clear();
            // The progress bar starts again with the page.
            bool cancel = false;
            if (OnDownloadProgress && last_total > 0) {
              OnDownloadProgress(*this, 0, last_total, 0, std::string(), cancel);
            }
          },
      .progress =
          [&](std::uint32_t now, std::uint32_t total) {
            last_total = total;
            bool cancel = false;
            if (OnDownloadProgress) OnDownloadProgress(*this, now, total, 0, std::string(), cancel);
            return cancel;
          },
      .on_retry = OnRetry,
      .judge = OnArrived,
  };
  Report = Fetch(URL, Policy, sinks, StopToken);
}

void TDownLoadURL::Store() {
  if (OnBeforeReplace) OnBeforeReplace();
  try {
    OverwriteFile(Filename, Contents ? *Contents : own_);
  } catch (const EFileError& e) {
    FetchFailure failure;
    failure.kind = FetchFailure::Kind::File;
    failure.detail = e.what();
    throw EDownloadError(failure);
  }
}

}  // namespace picvault
