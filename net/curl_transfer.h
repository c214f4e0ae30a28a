#pragma once

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/fetch_failure.h"
#include "net/fetch_policy.h"

namespace picvault {

// What every transfer of ours is made of, pages and photos alike: the policy's options on a
// libcurl handle, the caches the process shares, and the failure of a try in the user's terms.

// Initialises libcurl once per process; a fetch does it too, but a program calls it before it
// starts any thread.
void EnsureDownloadServiceReady();

// A failure to set a transfer up at all.
FetchFailure SetUpFailure(std::string what);

// Sets `option`, throwing EDownloadError when libcurl refuses it.
template <typename T>
void SetOption(CURL* handle, CURLoption option, T value) {
  const CURLcode rc = curl_easy_setopt(handle, option, value);
  if (rc != CURLE_OK) {
    throw EDownloadError(
        SetUpFailure(std::string("cannot set up the fetch: ") + curl_easy_strerror(rc)));
  }
}

void CheckMulti(CURLMcode rc);

// Has what arrived on the connections `multi` waits to read from acknowledged at once, and
// what arrives next as soon as it is read, until the next request (Linux; elsewhere nothing).
// Without it a request-and-response connection holds its acknowledgements back to send them
// with the next request, and a server that holds the rest of a response until its first part
// is acknowledged (Nagle's rule; nginx after a sendfile with tcp_nopush, say) waits for the
// kernel's delayed acknowledgement: 40 ms. True when there was such a connection.
bool AcknowledgeArrivals(CURLM* multi);

// The DNS answers and TLS sessions every transfer of the process shares.
CURLSH* SharedCaches();

// The cookies of one harvest: those of a cookie file, and those its viewer sets while it runs,
// which go with it. Its transfers share them, with their DNS answers and TLS sessions, in place
// of the process's caches; a transfer gives the jar back (ApplyPolicy's caches) once it ends.
class CookieJar {
 public:
  // `netscape_text`: a cookie file as browsers' exporters write it. Lines that are not cookies
  // are left out, as libcurl leaves them out of a file.
  explicit CookieJar(std::string_view netscape_text);
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;
  CURLSH* share() const { return share_.get(); }

 private:
  struct Free {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
  };
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void Unlock(CURL*, curl_lock_data data, void* self);

  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  std::unique_ptr<CURLSH, Free> share_;  // after the locks: cleaned up while they still exist
};

// The policy with a cookie jar of its own made from its cookie file, for one harvest; as it
// was when it has no cookie file.
FetchPolicy WithCookieJar(FetchPolicy policy);

// A transfer of `policy` has ended on `handle`: the handle lets go of the policy's cookie jar
// (which goes when its harvest does) and of what libcurl keeps to read into it, so that nothing
// is left behind when the handle is reset for the next transfer.
void LetGoOfJar(CURL* handle, const FetchPolicy& policy);

// A libcurl list of header lines, freed with it; null when there are none.
class HeaderList {
 public:
  HeaderList() = default;
  explicit HeaderList(const std::vector<std::string>& lines);
  void Append(const std::string& line);  // throws EDownloadError
  const curl_slist* get() const { return list_.get(); }
  curl_slist* get() { return list_.get(); }

 private:
  struct Free {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  std::unique_ptr<curl_slist, Free> list_;
};

// Everything the policy says of a transfer of `url`: http and https only (redirects too, at
// most the policy's number), time-outs, the user agent, certificates always verified against
// the system's trust store or the policy's CA file, the policy's proxy (else the
// environment's), and the shared caches (its cookie jar's, when it has one). Headers are the
// caller's. `error_text` (CURL_ERROR_SIZE bytes) receives
// libcurl's words for a failure.
void ApplyPolicy(CURL* handle, const std::string& url, const FetchPolicy& policy, char* error_text);

// The status of a response's first line ("HTTP/2 301" gives 301); nothing when `line` is not
// one.
std::optional<long> StatusOfLine(std::string_view line);

bool StartsWithNoCase(std::string_view text, std::string_view head);

// Where the transfer ended up, after redirects; `asked` when libcurl cannot tell.
std::string EffectiveUrl(CURL* handle, const std::string& asked);

// The failure of a try of `url` that did not end well (`rc`, or a status of 400 and up), in the
// terms the user can act on: a certificate, a proxy, the server's answer, or the transfer.
FetchFailure Classify(CURL* handle, CURLcode rc, long status, const std::string& url,
                      const FetchPolicy& policy, const char* error_text);

}  // namespace picvault
