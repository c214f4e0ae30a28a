#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/fetch_failure.h"
#include "net/page_read_ahead.h"
#include "settings/settings.h"
#include "viewer/viewer_profile.h"

namespace picvault {

// What every harvest starts from, in both faces, once its settings are read.

// The viewer profile the settings name, or the built-in one. Throws EProfileError.
std::shared_ptr<const ViewerProfile> ProfileOf(const Settings& settings);

// The viewer a harvest asks: the one set (an option, the environment, the settings file), else
// the profile's host, else the built-in default.
std::string ViewerBaseOf(const Settings& settings, const ViewerProfile& profile);

// The fetch policy of one harvest: the settings' own, with the profile's page headers and a
// cookie jar of its own when a cookie file was given.
FetchPolicy HarvestPolicy(const FetchPolicy& settings_policy, const ViewerProfile& profile);

// How a harvest's read-ahead reads the pages it fetches: the next page's address from a page's
// bytes, and a challenge page as a failure of its fetch.
PageReadAhead::PageLook ReadAheadLook(std::shared_ptr<const ViewerProfile> profile);

}  // namespace picvault
