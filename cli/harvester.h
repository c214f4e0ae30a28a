#pragma once

#include <cstdio>
#include <string>

namespace picvault::cli {

// What to harvest and where the results go.
struct HarvestRequest {
  enum class Gallery { Account, Pod, Popular };
  Gallery gallery = Gallery::Account;
  std::string account;      // trimmed; "photooftheday" or "popular" for the fixed galleries
  std::string viewer_base;  // "http://host[:port]"
  std::string output_path;  // the result file
};

// Follows the gallery from page to page with the same rules as the window: every full-size
// address goes to `out` as it is found and the result file holds the whole list after every
// address. Progress and the summary line go to `err`. Returns the exit code: 0 when the last
// page was reached, 1 when a fetch or a write failed.
int Harvest(const HarvestRequest& request, std::FILE* out, std::FILE* err);

}  // namespace picvault::cli
