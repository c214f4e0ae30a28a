#include "net/curl_transfer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>

#ifdef __linux__
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#endif

#include "net/proxy_choice.h"
#include "net/system_trust.h"
#include "net/url_parts.h"
#include "picvault/build_settings.h"

namespace picvault {

void EnsureDownloadServiceReady() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) {
    throw EDownloadError(
        SetUpFailure(std::string("cannot initialise libcurl: ") + curl_easy_strerror(result)));
  }
  SharedCaches();
}

FetchFailure SetUpFailure(std::string what) {
  FetchFailure failure;
  failure.kind = FetchFailure::Kind::Transfer;
  failure.curl_code = CURLE_FAILED_INIT;
  failure.detail = std::move(what);
  return failure;
}

namespace {

// DNS answers and TLS sessions are shared by every fetch of the process. Connections are not:
// libcurl does not support sharing its connection cache between threads that fetch at once,
// so each fetch handle keeps its own.
class Caches {
 public:
  Caches() : share_(curl_share_init()) {
    if (!share_) throw EDownloadError(SetUpFailure("cannot create the shared caches"));
    Check(curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &Caches::Lock));
    Check(curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &Caches::Unlock));
    Check(curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, static_cast<void*>(this)));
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
          SetUpFailure(std::string("cannot set up the shared caches: ") + curl_share_strerror(rc)));
    }
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Caches*>(self)->locks_.at(data).lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Caches*>(self)->locks_.at(data).unlock();
  }

  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  std::unique_ptr<CURLSH, Free> share_;  // after the locks: cleaned up while they still exist
};

}  // namespace

CURLSH* SharedCaches() {
  static Caches caches;
  return caches.get();
}

namespace {

void CheckShare(CURLSHcode rc) {
  if (rc != CURLSHE_OK) {
    throw EDownloadError(
        SetUpFailure(std::string("cannot set up the cookies: ") + curl_share_strerror(rc)));
  }
}

}  // namespace

void CookieJar::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<CookieJar*>(self)->locks_.at(data).lock();
}

void CookieJar::Unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<CookieJar*>(self)->locks_.at(data).unlock();
}

CookieJar::CookieJar(std::string_view netscape_text) : share_(curl_share_init()) {
  if (!share_) throw EDownloadError(SetUpFailure("cannot create a cookie jar"));
  CheckShare(curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &CookieJar::Lock));
  CheckShare(curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &CookieJar::Unlock));
  CheckShare(curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, static_cast<void*>(this)));
  for (const curl_lock_data data :
       {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    CheckShare(curl_share_setopt(share_.get(), CURLSHOPT_SHARE, data));
  }
  // The file's cookies go into the jar through a handle that uses it.
  const std::unique_ptr<CURL, void (*)(CURL*)> loader(curl_easy_init(), &curl_easy_cleanup);
  if (!loader) throw EDownloadError(SetUpFailure("cannot create a cookie jar"));
  SetOption(loader.get(), CURLOPT_SHARE, share_.get());
  while (!netscape_text.empty()) {
    const auto end = netscape_text.find('\n');
    std::string line(netscape_text.substr(0, end));
    netscape_text.remove_prefix(end == std::string_view::npos ? netscape_text.size() : end + 1);
    if (line.ends_with('\r')) line.pop_back();
    // A cookie line has its fields apart by tabs; "#HttpOnly_" begins one too. Anything else
    // (comments, blank lines, the words libcurl takes as commands) is not given to it.
    if (line.find('\t') == std::string::npos) continue;
    if (line.starts_with('#') && !line.starts_with("#HttpOnly_")) continue;
    SetOption(loader.get(), CURLOPT_COOKIELIST, line.c_str());
  }
  SetOption(loader.get(), CURLOPT_SHARE, static_cast<CURLSH*>(nullptr));
}

FetchPolicy WithCookieJar(FetchPolicy policy) {
  if (policy.cookies) {
    EnsureDownloadServiceReady();
    policy.jar = std::make_shared<CookieJar>(*policy.cookies);
  }
  return policy;
}

void LetGoOfJar(CURL* handle, const FetchPolicy& policy) {
  if (!policy.jar) return;
  // The list of cookie files to read ("" turned the engine on) would be lost by a reset.
  curl_easy_setopt(handle, CURLOPT_COOKIEFILE, static_cast<const char*>(nullptr));
  curl_easy_setopt(handle, CURLOPT_SHARE, SharedCaches());
}

HeaderList::HeaderList(const std::vector<std::string>& lines) {
  for (const auto& line : lines) Append(line);
}

void HeaderList::Append(const std::string& line) {
  curl_slist* longer = curl_slist_append(list_.get(), line.c_str());
  if (longer == nullptr) throw EDownloadError(SetUpFailure("cannot set up the request's headers"));
  list_.release();
  list_.reset(longer);
}

void CheckMulti(CURLMcode rc) {
  if (rc != CURLM_OK) {
    throw EDownloadError(SetUpFailure(std::string("fetch failed: ") + curl_multi_strerror(rc)));
  }
}

bool AcknowledgeArrivals(CURLM* multi) {
  bool reading = false;
#ifdef TCP_QUICKACK
  fd_set reads, writes, errors;
  FD_ZERO(&reads);
  FD_ZERO(&writes);
  FD_ZERO(&errors);
  int most = -1;
  CheckMulti(curl_multi_fdset(multi, &reads, &writes, &errors, &most));
  for (int fd = 0; fd <= most; ++fd) {
    if (!FD_ISSET(fd, &reads)) continue;
    reading = true;
    // Leaves the interactive mode in which acknowledgements wait for the next request, and
    // sends the one owed now. Should it fail, they come as they would have: nothing else.
    const int on = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on) != 0) continue;
  }
#else
  static_cast<void>(multi);  // Windows acknowledges as it does
#endif
  return reading;
}

bool StartsWithNoCase(std::string_view text, std::string_view head) {
  return text.size() >= head.size() &&
         std::equal(head.begin(), head.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

std::optional<long> StatusOfLine(std::string_view line) {
  if (!line.starts_with("HTTP/")) return std::nullopt;
  const auto space = line.find(' ');
  long status = 0;
  if (space != std::string_view::npos) {
    for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
      status = status * 10 + (line[i] - '0');
    }
  }
  return status;
}

void ApplyPolicy(CURL* h, const std::string& url, const FetchPolicy& policy, char* error_text) {
  SetOption(h, CURLOPT_ERRORBUFFER, error_text);
  if (policy.jar) {
    SetOption(h, CURLOPT_SHARE, policy.jar->share());
    SetOption(h, CURLOPT_COOKIEFILE, "");  // the cookie engine, on the jar's cookies
  } else {
    SetOption(h, CURLOPT_SHARE, SharedCaches());
  }
  SetOption(h, CURLOPT_URL, url.c_str());
  SetOption(h, CURLOPT_PROTOCOLS_STR, "http,https");
  SetOption(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  SetOption(h, CURLOPT_FOLLOWLOCATION, 1L);
  SetOption(h, CURLOPT_MAXREDIRS, policy.max_redirects);
  SetOption(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(policy.connect_timeout.count()));
  SetOption(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  SetOption(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(policy.stall_timeout.count()));
  // A page of a hundred kilobytes or so is taken in one or two reads rather than seven
  // (libcurl's own buffer is 16 KB): each read less is one wake-up less on the way. libcurl
  // refuses a new size while the handle still holds the buffer of a transfer that failed
  // before it began reading (a redirect it would not follow, say); that buffer is the size
  // asked for here, and the transfer goes on with it.
  if (const CURLcode rc = curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
      rc != CURLE_OK && rc != CURLE_BAD_FUNCTION_ARGUMENT) {
    throw EDownloadError(
        SetUpFailure(std::string("cannot set up the fetch: ") + curl_easy_strerror(rc)));
  }
  SetOption(h, CURLOPT_NOSIGNAL, 1L);
  SetOption(h, CURLOPT_USERAGENT,
            policy.user_agent.empty() ? "Picvault/" PICVAULT_VERSION : policy.user_agent.c_str());
  // Certificates are always checked, host name included; a CA file replaces the system's
  // trust store (and its folder) rather than adding to it.
  SetOption(h, CURLOPT_SSL_VERIFYPEER, 1L);
  SetOption(h, CURLOPT_SSL_VERIFYHOST, 2L);
  SetOption(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  SetOption(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (!policy.ca_file.empty()) {
    SetOption(h, CURLOPT_CAINFO, policy.ca_file.c_str());
    SetOption(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    SetOption(h, CURLOPT_PROXY_CAINFO, policy.ca_file.c_str());
    SetOption(h, CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  } else {
    UseSystemTrustStore(h);
  }
  // Without a proxy of the policy's, libcurl takes the environment's (http_proxy, ...).
  if (!policy.proxy.empty()) SetOption(h, CURLOPT_PROXY, policy.proxy.c_str());
  // The proxy's own answer to CONNECT is not the server's: it is not read as one.
  SetOption(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

std::string EffectiveUrl(CURL* h, const std::string& asked) {
  char* url = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) return url;
  return asked;
}

FetchFailure Classify(CURL* h, CURLcode rc, long status, const std::string& url,
                      const FetchPolicy& policy, const char* error_text) {
  FetchFailure failure;
  const std::string where = EffectiveUrl(h, url);
  failure.host = HostOf(where);
  failure.curl_code = rc;
  failure.detail = error_text;
  long tunnel = 0;
  if (curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &tunnel) != CURLE_OK) tunnel = 0;
  const std::string proxy = ProxyFor(where, policy.proxy);
  if (!proxy.empty()) failure.proxy = HidePassword(proxy);
  if (tunnel != 0 && (tunnel < 200 || tunnel > 299)) {
    failure.kind = FetchFailure::Kind::Proxy;  // the proxy would not open the tunnel
    failure.http_status = tunnel;
    return failure;
  }
  if (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE) {
    failure.kind = FetchFailure::Kind::Certificate;
    return failure;
  }
  if (!proxy.empty() &&
      (rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_COULDNT_CONNECT || status == 407)) {
    // Over a proxy every connection goes to the proxy, so a refused one is the proxy's.
    failure.kind = FetchFailure::Kind::Proxy;
    if (status == 407) failure.http_status = status;
    return failure;
  }
  if (status >= 400) {
    failure.kind = FetchFailure::Kind::HttpStatus;
    failure.http_status = status;
    return failure;
  }
  failure.kind = FetchFailure::Kind::Transfer;
  return failure;
}

}  // namespace picvault
