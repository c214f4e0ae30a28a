#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace picvault {

// A fetch that did not end with the whole resource in the file. what() says why.
class EDownloadError : public std::runtime_error {
 public:
  enum class Kind { Transfer, HttpStatus, File, Aborted };

  EDownloadError(Kind kind, std::string message, long http_status = 0)
      : std::runtime_error(std::move(message)), kind_(kind), http_status_(http_status) {}

  Kind kind() const { return kind_; }
  long http_status() const { return http_status_; }  // 0 when no status was the cause

 private:
  Kind kind_;
  long http_status_;
};

class TDownLoadURL;

// Bytes received so far and bytes expected (0 when unknown), on the fetching thread. Setting
// Cancel ends the fetch as a failure.
using TDownloadProgressEvent =
    std::function<void(TDownLoadURL& Sender, std::uint32_t Progress, std::uint32_t ProgressMax,
                       std::uint32_t StatusCode, const std::string& StatusText, bool& Cancel)>;

// Fetches URL into the file Filename over http or https (redirects too, ten at most).
// The file is replaced only when the whole resource has arrived, so a reader never sees half a
// page and a failed fetch leaves the previous file as it was. An HTTP status of 400 or more,
// a connect slower than the connect time-out and a transfer that stalls fail the fetch;
// compressed responses are decoded.
class TDownLoadURL {
 public:
  std::string URL;
  std::string Filename;
  TDownloadProgressEvent OnDownloadProgress;
  // Runs on the fetching thread when the whole resource has arrived, right before it replaces
  // the file (so a caller can keep others from replacing it until it has read it).
  std::function<void()> OnBeforeReplace;

  // Runs the fetch on the calling thread; returns when it has ended. Throws EDownloadError, or
  // whatever OnDownloadProgress threw.
  void ExecuteTarget();
};

// Receives a body's bytes as they arrive; false (with errno set) when they cannot be kept.
using BodySink = std::function<bool(std::string_view data)>;
// Bytes received so far and expected (0 when unknown); true cancels the fetch.
using ProgressSink = std::function<bool(std::uint32_t received, std::uint32_t expected)>;

// Fetches `url` on the calling thread with the limits TDownLoadURL describes. Throws
// EDownloadError, or whatever `body` or `progress` threw.
void Fetch(const std::string& url, const BodySink& body, const ProgressSink& progress);

// Fetches `url` into memory, for callers that read the page at once.
std::string FetchToMemory(const std::string& url, const ProgressSink& progress);

// Initialises libcurl once per process; the fetch does it too, but the program calls it
// before it starts any thread.
void EnsureDownloadServiceReady();

}  // namespace picvault
