#pragma once

#include <string>
#include <unordered_set>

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

}  // namespace picvault
