#pragma once

#include <cstdio>
#include <stop_token>
#include <string>

#include "settings/settings.h"
#include "viewer/viewer_profile.h"

namespace picvault::cli {

// What --check looks at: an account's gallery on a viewer.
struct CheckRequest {
  std::string account;      // as the gallery's next-page addresses name it
  std::string first_url;    // the gallery's first page
  std::string viewer_base;  // for the next-page addresses
};

// Fetches the gallery's first page, its second when it links to one, and the first photo, and
// writes to `out` what it found, ending with one "verdict: " line. Writes no file. Returns the
// exit status: 0 when the pages read as the profile expects (an empty gallery it tells as one
// included) and the photo is a picture, 1 otherwise.
int CheckViewer(const CheckRequest& request, const Settings& settings, const ViewerProfile& profile,
                std::FILE* out, std::stop_token stop);

}  // namespace picvault::cli
