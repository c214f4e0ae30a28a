#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace picvault {

// Lines each of which differs little from the same line of another block (a photo's thumbnail
// address from its full-size one), kept as that difference: which bytes of the other line are
// replaced, counted from its start or from its end, and by what. Lines that differ from theirs
// alike (every thumbnail's "_6" for its photo's "_7") share one such edit, so 50,000 thumbnail
// addresses of one viewer take a few bytes in all, not a few bytes each.
class LineVariants {
 public:
  // Adds `line`, a variant of `base`.
  void Append(std::string_view base, std::string_view line);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Line `i`, given the line `base` it was added with.
  std::string Line(std::string_view base, std::size_t i) const;

  friend bool operator==(const LineVariants&, const LineVariants&) = default;

 private:
  // The `cut` bytes of a base line that follow its first `begin` bytes, and precede its last
  // `tail` bytes, replaced by `middle`. Lines from `first` on, up to the next edit's first, are
  // made so; once two share it, either their beginnings or their ends were alike in length.
  struct Edit {
    enum class Anchor { kEither, kStart, kEnd };
    std::size_t first = 0;
    std::size_t begin = 0, tail = 0, cut = 0;
    std::string middle;
    Anchor anchor = Anchor::kEither;
    friend bool operator==(const Edit&, const Edit&) = default;
  };
  std::vector<Edit> edits_;
  std::size_t size_ = 0;
};

}  // namespace picvault
