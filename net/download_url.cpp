#include "net/download_url.h"

#include <curl/curl.h>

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
    curl_off_t length = 0;
    if (!t->error_status && t->sinks->expect &&
        curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0) {
      t->sinks->expect(std::min<std::uint64_t>(static_cast<std::uint64_t>(length), t->limit));
    }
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

// One try of a fetch: its request goes out as it is made, and Finish drives it to its end (or to
// a stop). A try destroyed before its end is called off.
class Try {
 public:
  Try(const FetchHandle& fetch, const std::string& url, const FetchPolicy& policy,
      const curl_slist* headers, const FetchSinks& sinks, const std::stop_token& stop)
      : fetch_(fetch),
        url_(url),
        policy_(policy),
        sinks_(sinks),
        stop_(stop),
        transfer_{.handle = fetch.easy(),
                  .sinks = &sinks,
                  .stop = stop,
                  .limit = policy.max_page_bytes,
                  .last_report = std::chrono::steady_clock::now()} {
    try {
      SetUp(headers);
      // The request goes out now (on a connection already open, at once), and travels while
      // the caller does something else.
      int running = 0;
      CheckMulti(curl_multi_perform(fetch.multi(), &running));
    } catch (...) {
      Detach();
      LetGoOfJar(fetch.easy(), policy);
      throw;
    }
  }

  ~Try() { Detach(); }
  Try(const Try&) = delete;
  Try& operator=(const Try&) = delete;

 private:
  void SetUp(const curl_slist* headers) {
    CURL* h = fetch_.easy();
    curl_easy_reset(h);
    ApplyPolicy(h, url_, policy_, error_text_);
    // A length announced over the limit ends the fetch before the body.
    SetOption(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(policy_.max_page_bytes));
    SetOption(h, CURLOPT_ACCEPT_ENCODING, "");
    SetOption(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    SetOption(h, CURLOPT_HEADERDATA, static_cast<void*>(&transfer_));
    SetOption(h, CURLOPT_WRITEFUNCTION, &OnData);
    SetOption(h, CURLOPT_WRITEDATA, static_cast<void*>(&transfer_));
    SetOption(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    SetOption(h, CURLOPT_XFERINFODATA, static_cast<void*>(&transfer_));
    SetOption(h, CURLOPT_NOPROGRESS, 0L);
    if (headers != nullptr) SetOption(h, CURLOPT_HTTPHEADER, headers);
    CheckMulti(curl_multi_add_handle(fetch_.multi(), h));
    attached_ = true;
  }

 public:
  // Nothing when the whole resource arrived (`report` then says what the fetch saw), else why
  // not.
  std::optional<FetchFailure> Finish(FetchReport& report) {
    const std::optional<CURLcode> rc = Drive();
    Detach();
    if (transfer_.callback_error) std::rethrow_exception(transfer_.callback_error);
    CURL* h = fetch_.easy();
    FetchFailure failure;
    if (!rc || stop_.stop_requested()) {
      failure.kind = FetchFailure::Kind::Stopped;
      return failure;
    }
    if (transfer_.too_large || *rc == CURLE_FILESIZE_EXCEEDED) {
      failure.kind = FetchFailure::Kind::TooLarge;
      failure.limit_bytes = policy_.max_page_bytes;
      return failure;
    }
    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
    if (*rc == CURLE_WRITE_ERROR && transfer_.write_errno != 0) {
      failure.kind = FetchFailure::Kind::File;
      failure.detail = std::strerror(transfer_.write_errno);
      return failure;
    }
    if (*rc != CURLE_OK || status >= 400) {
      failure = Classify(h, *rc, status, url_, policy_, error_text_);
      if (status >= 400 && transfer_.retry_after) {
        failure.retry_after = ParseRetryAfter(*transfer_.retry_after, std::time(nullptr));
      }
      return failure;
    }
    // The last counts always arrive, also when they came too soon after the report before.
    curl_off_t now = 0, total = 0;
    if (sinks_.progress && curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &now) == CURLE_OK &&
        curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total) == CURLE_OK &&
        (now != transfer_.last_now ||
         std::max<curl_off_t>(total, 0) != std::max<curl_off_t>(transfer_.last_total, 0))) {
      Report(transfer_, now, std::max<curl_off_t>(total, 0));
    }
    report.final_url = EffectiveUrl(h, url_);
    report.first_status = transfer_.first_status;
    report.status = status;
    if (sinks_.judge) return sinks_.judge();
    return std::nullopt;
  }

 private:
  // Runs the transfer to its end, or until the stop; its result, or nothing when stopped.
  std::optional<CURLcode> Drive() {
    CURLM* multi = fetch_.multi();
    // A stop wakes the wait below at once, rather than at its next time-out.
    std::stop_callback wake(stop_, [multi] { curl_multi_wakeup(multi); });
    bool acknowledging = false;  // once the request is out, for the rest of its response
    for (;;) {
      if (stop_.stop_requested()) return std::nullopt;
      int running = 0;
      CheckMulti(curl_multi_perform(multi, &running));
      if (running == 0) break;
      if (!acknowledging) acknowledging = AcknowledgeArrivals(multi);
      CheckMulti(curl_multi_poll(multi, nullptr, 0, 1000, nullptr));
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE) return message->data.result;
    }
    throw EDownloadError(SetUpFailure("the fetch ended without a result"));
  }

  void Detach() {
    if (!attached_) return;
    attached_ = false;
    curl_multi_remove_handle(fetch_.multi(), fetch_.easy());
    // A harvest's cookie jar goes when the harvest does; a handle in the pool holds none.
    LetGoOfJar(fetch_.easy(), policy_);
  }

  const FetchHandle& fetch_;
  const std::string& url_;
  const FetchPolicy& policy_;
  const FetchSinks& sinks_;
  const std::stop_token& stop_;
  Transfer transfer_;
  char error_text_[CURL_ERROR_SIZE] = "";
  bool attached_ = false;
};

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

struct BegunFetch::State {
  State(const std::string& url, const FetchPolicy& policy, const FetchSinks& sinks,
        std::stop_token stop)
      : url(url), policy(policy), sinks(sinks), stop(std::move(stop)), headers(policy.headers) {}

  void StartTry() {
    handle.emplace();
    try_.emplace(**handle, url, policy, headers.get(), sinks, stop);
  }

  const std::string url;
  const FetchPolicy& policy;
  const FetchSinks& sinks;
  const std::stop_token stop;
  const HeaderList headers;
  int retry = 1;
  std::optional<CheckedOutHandle> handle;
  std::optional<Try> try_;  // after the handle: ends first
};

BegunFetch::BegunFetch(const std::string& url, const FetchPolicy& policy, const FetchSinks& sinks,
                       std::stop_token stop) {
  EnsureDownloadServiceReady();
  state_ = std::make_unique<State>(url, policy, sinks, std::move(stop));
  state_->StartTry();
}

BegunFetch::~BegunFetch() = default;
BegunFetch::BegunFetch(BegunFetch&&) noexcept = default;
BegunFetch& BegunFetch::operator=(BegunFetch&&) noexcept = default;

FetchReport BegunFetch::Finish() {
  State& s = *state_;
  for (;; ++s.retry) {
    FetchReport report;
    const std::optional<FetchFailure> failure = s.try_->Finish(report);
    // Given back before the caller hears of the outcome, so the page it asks for next takes the
    // same handle and connection.
    s.try_.reset();
    s.handle.reset();
    if (!failure) return report;
    if (failure->kind == FetchFailure::Kind::Stopped) throw EDownloadError(*failure);
    const RetryPlan plan = PlanRetry(*failure, s.retry, s.policy, Jitter());
    if (!plan.retry) {
      if (!plan.give_up.empty()) throw EDownloadError(*failure, plan.give_up);
      throw EDownloadError(*failure);
    }
    if (s.sinks.on_retry) s.sinks.on_retry(*failure, s.retry, s.policy.retries, plan.wait);
    WaitUnlessStopped(plan.wait, s.stop);
    if (s.stop.stop_requested()) {
      FetchFailure stopped;
      stopped.kind = FetchFailure::Kind::Stopped;
      throw EDownloadError(stopped);
    }
    if (s.sinks.restart) s.sinks.restart();
    s.StartTry();
  }
}

FetchReport Fetch(const std::string& url, const FetchPolicy& policy, const FetchSinks& sinks,
                  std::stop_token stop) {
  return BegunFetch(url, policy, sinks, std::move(stop)).Finish();
}

namespace {

// Room for a body of `bytes` in one piece, so that it is not copied as it grows; a length a
// viewer claims is believed up to a point.
void MakeRoom(std::string& page, std::uint64_t bytes) {
  constexpr std::uint64_t kMostRoom = 16 << 20;
  page.reserve(static_cast<std::size_t>(std::min(bytes, kMostRoom)));
}

}  // namespace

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
      .expect = [&page](std::uint64_t bytes) { MakeRoom(page, bytes); },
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
      .expect = [&page](std::uint64_t bytes) { MakeRoom(page, bytes); },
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
