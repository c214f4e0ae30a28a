#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace picvault {

// Lines each of which differs little from the same line of another block (a photo's thumbnail
// address from its full-size one), kept as that difference: how much of the other line begins
// and ends it, and the part between. 50,000 thumbnail addresses take a few bytes each, not a
// whole address.
class LineVariants {
 public:
  // Adds `line`, a variant of `base`.
  void Append(std::string_view base, std::string_view line);

  std::size_t size() const { return kept_.size(); }
  bool empty() const { return kept_.empty(); }
  // Line `i`, given the line `base` it was added with.
  std::string Line(std::string_view base, std::size_t i) const;

  friend bool operator==(const LineVariants&, const LineVariants&) = default;

 private:
  std::vector<std::uint32_t> kept_;  // the shared beginning's length << 16 | the end's
  std::string middles_;
  std::vector<std::uint32_t> middle_ends_;
};

}  // namespace picvault
