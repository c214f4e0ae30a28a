#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/fetch_failure.h"
#include "net/fetch_policy.h"

namespace picvault {

class TDownLoadURL;

// Bytes received so far and bytes expected (0 when unknown), on the fetching thread. Setting
// Cancel ends the fetch as a failure.
using TDownloadProgressEvent =
    std::function<void(TDownLoadURL& Sender, std::uint32_t Progress, std::uint32_t ProgressMax,
                       std::uint32_t StatusCode, const std::string& StatusText, bool& Cancel)>;

// What a fetch that brought the whole resource saw on its way.
struct FetchReport {
  std::string final_url;  // where the resource was, after any redirects
  long first_status = 0;  // the status of the first answer (301 when it moved for good, ...)
  long status = 0;        // the status of the last answer
};

// A try failed with a passing fault; try `retry` of `retries` follows after `wait`.
using RetryEvent = std::function<void(const FetchFailure& failure, int retry, int retries,
                                      std::chrono::milliseconds wait)>;

// Looks at a resource a try has brought whole, before the fetch ends with it: a failure it
// returns is that try's (a passing one, such as a challenge page, is tried again as the policy
// says). What it throws ends the fetch.
using Judge = std::function<std::optional<FetchFailure>()>;

// Fetches URL into the file Filename over http or https (redirects too), with the retries,
// time-outs and page size limit of Policy. The file is written only when the whole resource
// has arrived, in one write, so a failed fetch leaves the previous file as it was. Compressed
// responses are decoded.
class TDownLoadURL {
 public:
  std::string URL;
  std::string Filename;
  TDownloadProgressEvent OnDownloadProgress;
  FetchPolicy Policy;
  std::stop_token StopToken;  // a stop ends the fetch, also while it waits to retry
  RetryEvent OnRetry;
  // When set, also receives the whole resource, for a caller that reads it at once.
  std::string* Contents = nullptr;
  // Runs on the fetching thread when the whole resource has arrived, right before it is written
  // to the file (so a caller can keep others from writing it until it has read it).
  std::function<void()> OnBeforeReplace;
  // Looks at each try's resource, in Contents, before it is taken.
  Judge OnArrived;
  // Filled in when the fetch succeeded.
  FetchReport Report;

  // Runs the fetch on the calling thread; returns when it has ended. Throws EDownloadError, or
  // whatever OnDownloadProgress threw.
  void ExecuteTarget();
  // ExecuteTarget in its two halves, for a caller with the resource from elsewhere: Receive
  // fetches it into memory (Contents), Store writes what Contents holds to the file.
  void Receive();
  void Store();

 private:
  std::string own_;  // the resource, when Contents names no string of the caller's
};

// Receives a body's bytes as they arrive; false (with errno set) when they cannot be kept.
using BodySink = std::function<bool(std::string_view data)>;
// Bytes received so far and expected (0 when unknown); true cancels the fetch.
using ProgressSink = std::function<bool(std::uint32_t received, std::uint32_t expected)>;

struct FetchSinks {
  BodySink body;
  // The body's length, once an answer says it, before its first bytes: room made for them.
  std::function<void(std::uint64_t bytes)> expect;
  std::function<void()> restart;  // a retry begins: forget the bytes of the failed try
  ProgressSink progress;
  RetryEvent on_retry;
  Judge judge;
};

// Fetches `url` on the calling thread: each try goes over a fetch handle taken from a
// process-wide pool (the one given back last goes out first, so a harvest keeps its
// connection), passing faults are tried again as `policy` says, and a stop ends the fetch at
// once. Certificates are verified against the system's trust store or the policy's CA file;
// proxies come from the policy, else from the environment; the policy's headers and cookies go
// with the request. Throws EDownloadError, or whatever a sink threw.
FetchReport Fetch(const std::string& url, const FetchPolicy& policy, const FetchSinks& sinks,
                  std::stop_token stop = {});

// Fetch in two halves, on the one thread: the first try's request goes out as the object is
// made, and Finish drives it, and its retries, to its end. What comes between travels with it:
// a caller reads the page before while the next one is on its way. `policy` and `sinks` outlive
// the object; one destroyed before its end calls its transfer off.
class BegunFetch {
 public:
  BegunFetch(const std::string& url, const FetchPolicy& policy, const FetchSinks& sinks,
             std::stop_token stop = {});
  ~BegunFetch();
  BegunFetch(BegunFetch&&) noexcept;
  BegunFetch& operator=(BegunFetch&&) noexcept;
  // Throws EDownloadError, or whatever a sink threw.
  FetchReport Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Fetches `url` into memory, for callers that read the page at once. `page` is emptied first;
// its room is kept, so a caller that hands the same string in page after page allocates once.
FetchReport FetchToMemory(const std::string& url, const FetchPolicy& policy, std::string& page,
                          const ProgressSink& progress, const RetryEvent& on_retry,
                          const Judge& judge, std::stop_token stop);
std::string FetchToMemory(const std::string& url, const FetchPolicy& policy,
                          const ProgressSink& progress = {}, const RetryEvent& on_retry = {},
                          std::stop_token stop = {});

}  // namespace picvault
