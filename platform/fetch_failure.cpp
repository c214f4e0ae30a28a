#include "platform/fetch_failure.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "harvest/page_rules.h"

namespace picvault {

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
    case FetchFailure::Kind::Transfer:
      break;
  }
  std::string text = curl_easy_strerror(static_cast<CURLcode>(failure.curl_code));
  if (!failure.detail.empty()) text += ": " + failure.detail;
  return text;
}

bool IsTransient(const FetchFailure& failure) {
  switch (failure.kind) {
    case FetchFailure::Kind::HttpStatus:
      switch (failure.http_status) {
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
    case FetchFailure::Kind::Transfer:
      switch (static_cast<CURLcode>(failure.curl_code)) {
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
    default:
      return false;
  }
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
