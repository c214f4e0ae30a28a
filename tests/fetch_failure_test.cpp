// Which failed tries are tried again, and after what wait.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "net/fetch_failure.h"

namespace picvault {
namespace {

using namespace std::chrono_literals;
using Kind = FetchFailure::Kind;

// Only the fields the kind needs are set; the rest keep their defaults. Without a second argument
// `retry_after` stays empty, so PlanRetry has to compute the wait itself.
FetchFailure Status(long status, std::optional<std::chrono::seconds> retry_after = {}) {
  return {.kind = Kind::HttpStatus, .http_status = status, .retry_after = retry_after};
}
FetchFailure Curl(CURLcode code) {
  return {.kind = Kind::Transfer, .curl_code = code};
}

TEST(RetryPlan, WhichFailuresAreTriedAgain) {
  struct Row {
    FetchFailure failure;
    bool transient;
  };
  // The kind alone does not settle the answer. A Proxy failure is judged by the code it carries:
  // 407 is final but 503 is tried again, and a failed connection is tried again but an unresolved
  // proxy name is not. Nor do the 5xx statuses go together: 501 and 505 are final.
  const Row rows[] = {
      {Curl(CURLE_COULDNT_CONNECT), true},
      {Curl(CURLE_RECV_ERROR), true},
      {Curl(CURLE_SEND_ERROR), true},
      {Curl(CURLE_OPERATION_TIMEDOUT), true},
      {Curl(CURLE_PARTIAL_FILE), true},
      {Curl(CURLE_GOT_NOTHING), true},
      {Status(408), true},
      {Status(425), true},
      {Status(429), true},
      {Status(500), true},
      {Status(502), true},
      {Status(503), true},
      {Status(504), true},
      {Status(400), false},
      {Status(403), false},
      {Status(404), false},
      {Status(501), false},
      {Status(505), false},
      {Curl(CURLE_TOO_MANY_REDIRECTS), false},
      {Curl(CURLE_UNSUPPORTED_PROTOCOL), false},
      {Curl(CURLE_COULDNT_RESOLVE_HOST), false},
      {{.kind = Kind::TooLarge, .limit_bytes = 128u << 20}, false},
      {{.kind = Kind::File, .detail = "No space left on device"}, false},
      {{.kind = Kind::Stopped}, false},
      {{.kind = Kind::Certificate, .curl_code = CURLE_PEER_FAILED_VERIFICATION}, false},
      {{.kind = Kind::Proxy, .http_status = 407, .proxy = "http://p:3128"}, false},
      {{.kind = Kind::Proxy, .http_status = 503, .proxy = "http://p:3128"}, true},
      {{.kind = Kind::Proxy, .curl_code = CURLE_COULDNT_CONNECT, .proxy = "http://p:3128"}, true},
      {{.kind = Kind::Proxy, .curl_code = CURLE_COULDNT_RESOLVE_PROXY, .proxy = "http://p"}, false},
  };
  for (const Row& row : rows) {
    // The description names the failing row, as the loop has no index to print.
    EXPECT_EQ(IsTransient(row.failure), row.transient) << DescribeFailure(row.failure);
  }
}

TEST(RetryPlan, WaitsDoubleWithJitterUpToSixtyBases) {
  FetchPolicy policy;
  // Retry 10 in the table must still be within the allowance; the default policy already refuses a
  // fifth.
  policy.retries = 10;
  struct Row {
    int retry;
    double jitter;
    std::chrono::milliseconds wait;
  };
  // The wait is the base, 1000 ms by default, doubled for each retry after the first, then times 1
  // + jitter: retry 3 with 0.25 gives 4000 * 1.25 = 5000 ms. The ceiling comes last, so retry 10
  // with 0.5 still gives 60000 ms, not 90000.
  const Row rows[] = {
      {1, 0.0, 1000ms},   {2, 0.0, 2000ms},  {3, 0.0, 4000ms},  {1, -0.5, 500ms},
      {1, 0.5, 1500ms},   {3, 0.25, 5000ms}, {6, 0.0, 32000ms}, {7, 0.0, 60000ms},
      {10, 0.5, 60000ms}, {6, 0.5, 48000ms},
  };
  for (const Row& row : rows) {
    const RetryPlan plan = PlanRetry(Status(503), row.retry, policy, row.jitter);
    EXPECT_TRUE(plan.retry);
    EXPECT_EQ(plan.wait, row.wait) << "retry " << row.retry << ", jitter " << row.jitter;
  }
  policy.retry_base = 10ms;  // scales the computed waits and their ceiling
  EXPECT_EQ(PlanRetry(Status(503), 2, policy, 0.0).wait, 20ms);
  // 10 ms doubled eight times is 2560 ms, cut to 60 bases.
  EXPECT_EQ(PlanRetry(Status(503), 9, policy, 0.0).wait, 600ms);
}

TEST(RetryPlan, RetryAfterIsWaitedAsSentUpToFiveMinutes) {
  FetchPolicy policy;
  policy.retry_base = 10ms;  // not applied to what the viewer asks for
  // The jitter of 0.5 would make this 10500 ms if it were applied to a wait the server sent.
  RetryPlan plan = PlanRetry(Status(429, 7s), 1, policy, 0.5);
  EXPECT_TRUE(plan.retry);
  EXPECT_EQ(plan.wait, 7000ms);
  // Five minutes exactly is still accepted.
  EXPECT_EQ(PlanRetry(Status(503, 300s), 1, policy, 0).wait, 300000ms);
  // A longer wait is not shortened to the limit: the retry is dropped, and `give_up` holds the
  // reason.
  plan = PlanRetry(Status(503, 3600s), 1, policy, 0);
  EXPECT_FALSE(plan.retry);
  EXPECT_EQ(plan.give_up, "HTTP 503; the viewer asks to wait 3600 s");
  // Out of retries, or not a passing fault: no retry, whatever was asked.
  EXPECT_FALSE(PlanRetry(Status(503, 1s), 5, policy, 0).retry);
  EXPECT_FALSE(PlanRetry(Status(404, 1s), 1, policy, 0).retry);
  policy.retries = 0;
  EXPECT_FALSE(PlanRetry(Curl(CURLE_COULDNT_CONNECT), 1, policy, 0).retry);
}

TEST(RetryPlan, RetryAfterValues) {
  // The time is passed in, so the rows with dates do not depend on the clock.
  const std::time_t now = 1784246400;  // Fri, 17 Jul 2026 00:00:00 GMT
  struct Row {
    const char* value;
    std::optional<std::chrono::seconds> seconds;
  };
  // A date in the past means no wait, but a negative number is no value at all. Too large a number
  // is capped, not refused, so it still counts as a very long wait.
  const Row rows[] = {
      {"120", 120s},
      {" 0 ", 0s},
      {"Fri, 17 Jul 2026 00:01:30 GMT", 90s},
      {"Thu, 16 Jul 2026 23:00:00 GMT", 0s},  // already past
      {"99999999999", 999999999s},
      {"-5", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(ParseRetryAfter(row.value, now), row.seconds) << row.value;
}

TEST(RetryPlan, NoticeWords) {
  // The unit and the rounding follow the size of the wait: 12 ms stays in milliseconds, 1370 ms
  // becomes 1.4 s, and 41600 ms becomes a whole 42 s.
  EXPECT_EQ(RetryNoticeText(Status(503), 1, 4, 2000ms), "HTTP 503; retry 1 of 4 in 2 s");
  EXPECT_EQ(RetryNoticeText(Status(429), 2, 4, 1370ms), "HTTP 429; retry 2 of 4 in 1.4 s");
  EXPECT_EQ(RetryNoticeText(Status(500), 3, 4, 12ms), "HTTP 500; retry 3 of 4 in 12 ms");
  EXPECT_EQ(RetryNoticeText(Curl(CURLE_COULDNT_CONNECT), 1, 2, 41600ms),
            "Couldn't connect to server; retry 1 of 2 in 42 s");
  EXPECT_EQ(DescribeFailure({.kind = Kind::TooLarge, .limit_bytes = 128u << 20}),
            "page larger than 128 MiB");
}

}  // namespace
}  // namespace picvault
