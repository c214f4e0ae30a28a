#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "net/download_url.h"
#include "net/page_pacer.h"
#include "net/page_read_ahead.h"
#include "settings/settings.h"
#include "store/file_lock.h"
#include "text/page_text.h"
#include "viewer/harvest_setup.h"
#include "viewer/page_chain.h"
#include "viewer/viewer_profile.h"

namespace picvault {

// One harvest as its workers see it, from the start command to its end: the settings and the
// viewer profile it was started with (read once, when it starts), where its viewer is, the pace
// of its pages, the stop that ends it, and its workers still to report. Touched on the
// user-interface thread only, except `settings`, `profile` and `policy`, which do not change
// once the chain exists, and `pacer` and the read-ahead (which keeps the page addresses asked
// for), which its workers share.
struct HarvestChain {
  HarvestChain(Settings started_with, std::shared_ptr<const ViewerProfile> viewer_profile)
      : settings(std::move(started_with)),
        profile(std::move(viewer_profile)),
        policy(HarvestPolicy(settings.policy, *profile)),
        viewer_base(ViewerBaseOf(settings, *profile)),
        pacer(settings.policy.page_wait) {}

  const Settings settings;
  const std::shared_ptr<const ViewerProfile> profile;
  const FetchPolicy policy;  // the settings' own, with the profile's headers and a cookie jar
  // The result file this harvest holds from its first page to its end, and its lock.
  std::string result_path;
  std::optional<FileLock> lock;
  std::string viewer_base;  // the settings' one, or where the viewer moved to
  bool moved = false;
  // The account name the next page's address is formed with, as the user name field reads when
  // a page is asked for; each worker takes it when it is made.
  std::string next_account;
  PagePacer pacer;
  std::stop_source stop;
  int pages_started = 0;
  int pages_read = 0;
  int workers = 0;  // started and not yet reported
  // For the library: the account, when the harvest began, the addresses it listed.
  std::string account;
  std::int64_t started = 0;
  std::size_t addresses = 0;

  PageReadAhead read_ahead{policy, stop.get_token(), pacer,
                           ReadAheadLook(profile)};  // last: uses the above
};

// What a page worker brings back to the window once its fetch has ended.
struct PageOutcome {
  bool succeeded = false;
  std::string url;                    // the address fetched
  FetchReport report;                 // what the fetch saw on its way, when it succeeded
  std::optional<PageText> text;       // the page file turned into text, when the worker did that
  std::optional<PageFindings> found;  // what the worker's scans of that text found
  std::string failure_for_user;       // why it failed, when the user must mend it (a certificate)
  bool challenged = false;            // it failed on a challenge or rate-limit page
};

}  // namespace picvault
