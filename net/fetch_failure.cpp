#include "net/fetch_failure.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "text/trim.h"

namespace picvault {

namespace {

std::string CurlWords(const FetchFailure& failure) {
  std::string text = curl_easy_strerror(static_cast<CURLcode>(failure.curl_code));
  if (!failure.detail.empty()) text += ": " + failure.detail;
  return text;
}

bool TransientStatus(long status) {
  switch (status) {
    case 408:
    case 425:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

bool TransientCode(int code) {
  switch (static_cast<CURLcode>(code)) {
    case CURLE_COULDNT_CONNECT:     // refused
    case CURLE_OPERATION_TIMEDOUT:  // connect or stall time-out
    case CURLE_SEND_ERROR:          // reset while asking
    case CURLE_RECV_ERROR:          // reset while receiving
    case CURLE_PARTIAL_FILE:        // shorter than announced, or cut mid-chunk
    case CURLE_GOT_NOTHING:         // closed before answering
      return true;
    default:
      return false;
  }
}

std::string ProxyWords(const FetchFailure& failure) {
  const std::string proxy = "the proxy " + failure.proxy;
  if (failure.http_status == 407) {
    return proxy +
           " asks for a user name and password (HTTP 407); give them in the proxy address, "
           "http://USER:PASSWORD@HOST:PORT";
  }
  if (failure.http_status != 0) {
    return proxy + " would not reach " + failure.host + ": HTTP " +
           std::to_string(failure.http_status);
  }
  switch (static_cast<CURLcode>(failure.curl_code)) {
    case CURLE_COULDNT_CONNECT:
      return "cannot connect to " + proxy + ": " + failure.detail;
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "cannot find " + proxy + ": " + failure.detail;
    default:
      return proxy + " failed: " + CurlWords(failure);
  }
}

}  // namespace

std::string DescribeFailure(const FetchFailure& failure) {
  switch (failure.kind) {
    case FetchFailure::Kind::HttpStatus:
      return "HTTP " + std::to_string(failure.http_status);
    case FetchFailure::Kind::TooLarge:
      return "page larger than " + std::to_string(failure.limit_bytes >> 20) + " MiB";
    case FetchFailure::Kind::Stopped:
      return "stopped";
    case FetchFailure::Kind::File:
      return failure.detail;
    case FetchFailure::Kind::Certificate:
      if (failure.curl_code == CURLE_SSL_CACERT_BADFILE) {
        return "the certificates to trust could not be loaded (" + failure.detail +
               "); check --ca-file or PICVAULT_CA_FILE";
      }
      return "the certificate of " + failure.host + " could not be verified: " + failure.detail +
             "; to trust a private CA, name its PEM file with --ca-file or PICVAULT_CA_FILE";
    case FetchFailure::Kind::Proxy:
      return ProxyWords(failure);
    case FetchFailure::Kind::Challenge:
      return "the viewer answered with a challenge or rate-limit page";
    case FetchFailure::Kind::Transfer:
      break;
  }
  return CurlWords(failure);
}

bool IsTransient(const FetchFailure& failure) {
  switch (failure.kind) {
    case FetchFailure::Kind::HttpStatus:
      return TransientStatus(failure.http_status);
    case FetchFailure::Kind::Transfer:
      return TransientCode(failure.curl_code);
    case FetchFailure::Kind::Proxy:
      return failure.http_status != 0 ? TransientStatus(failure.http_status)
                                      : TransientCode(failure.curl_code);
    case FetchFailure::Kind::Challenge:
      return true;  // as a 429 is
    default:
      return false;
  }
}

bool NeedsTheUser(const FetchFailure& failure) {
  return failure.kind == FetchFailure::Kind::Certificate ||
         failure.kind == FetchFailure::Kind::Proxy || failure.kind == FetchFailure::Kind::Challenge;
}

RetryPlan PlanRetry(const FetchFailure& failure, int retry, const FetchPolicy& policy,
                    double jitter) {
  RetryPlan plan;
  if (!IsTransient(failure) || retry > policy.retries) return plan;
  if (failure.retry_after) {
    if (*failure.retry_after > kLongestRetryAfter) {
      plan.give_up = DescribeFailure(failure) + "; the viewer asks to wait " +
                     std::to_string(failure.retry_after->count()) + " s";
      return plan;
    }
    plan.retry = true;
    plan.wait = *failure.retry_after;
    return plan;
  }
  const double base = static_cast<double>(policy.retry_base.count());
  const double computed =
      base * std::ldexp(1.0, std::min(retry, 31) - 1) * (1.0 + std::clamp(jitter, -0.5, 0.5));
  plan.retry = true;
  plan.wait = std::chrono::milliseconds(std::llround(std::min(computed, 60.0 * base)));
  return plan;
}

std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value, std::time_t now) {
  value = Trim(value);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (value.size() > 9) return std::chrono::seconds(999999999);  // far beyond any wait
    return std::chrono::seconds(std::stol(std::string(value)));
  }
  const std::time_t when = curl_getdate(std::string(value).c_str(), nullptr);
  if (when == -1) return std::nullopt;
  return std::chrono::seconds(when > now ? when - now : 0);
}

std::string RetryNoticeText(const FetchFailure& failure, int retry, int retries,
                            std::chrono::milliseconds wait) {
  char in[32];
  const long long ms = wait.count();
  if (ms % 1000 == 0 || ms >= 10000) {
    std::snprintf(in, sizeof in, "%lld s", (ms + 500) / 1000);
  } else if (ms >= 1000) {
    std::snprintf(in, sizeof in, "%.1f s", ms / 1000.0);
  } else {
    std::snprintf(in, sizeof in, "%lld ms", ms);
  }
  return DescribeFailure(failure) + "; retry " + std::to_string(retry) + " of " +
         std::to_string(retries) + " in " + in;
}

}  // namespace picvault
