#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/page_text.h"

namespace picvault {

// The page addresses fetched since a harvest was started, so that a next-page link leading
// back to one of them ends the chain as a last page would, instead of going round forever.
class PageChain {
 public:
  void Restart() { fetched_.clear(); }
  void Visit(const std::string& url) { fetched_.insert(url); }
  bool Seen(const std::string& url) const { return fetched_.contains(url); }

 private:
  std::unordered_set<std::string> fetched_;
};

// The address of the gallery page after the one in `page_text`, on the viewer at `base` for
// `account_name`: empty when the page has no next-page link, or when its link leads back to a
// page the chain has fetched.
std::string NextPageAddress(const PageText& page_text, std::string_view base,
                            std::string_view account_name, const PageChain& chain);

}  // namespace picvault
