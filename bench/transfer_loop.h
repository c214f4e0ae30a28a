#pragma once
// The one loop of bench/read_floor and bench/check_floor: one libcurl multi handle driving its
// transfers on the calling thread, as curl --parallel does.
#include <curl/curl.h>
#include <errno.h>

#include <cstddef>
#include <cstdio>
#include <functional>

namespace picvault::bench {

inline bool Check(CURLcode rc) {
  if (rc != CURLE_OK)
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, curl_easy_strerror(rc));
  return rc == CURLE_OK;
}

inline bool Check(CURLMcode rc) {
  if (rc != CURLM_OK)
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, curl_multi_strerror(rc));
  return rc == CURLM_OK;
}

// Drives `multi` until `running` transfers have ended and none took their place. Each that ends
// well is taken off and handed to `ended` with its CURLINFO_PRIVATE; `ended` sets `again` when
// it started another on the same handle, and returns false to give up. False when a transfer or
// libcurl failed (said on standard error), or `ended` gave up.
inline bool DriveTransfers(CURLM* multi, std::size_t running,
                           const std::function<bool(void* user, bool& again)>& ended) {
  while (running > 0) {
    int still = 0;
    if (!Check(curl_multi_perform(multi, &still))) return false;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* h = message->easy_handle;
      if (!Check(message->data.result)) return false;
      void* user = nullptr;
      if (!Check(curl_easy_getinfo(h, CURLINFO_PRIVATE, &user))) return false;
      if (!Check(curl_multi_remove_handle(multi, h))) return false;
      bool again = false;
      if (!ended(user, again)) return false;
      if (!again) --running;
    }
    if (running > 0 && !Check(curl_multi_poll(multi, nullptr, 0, 1000, nullptr))) return false;
  }
  return true;
}

}  // namespace picvault::bench
