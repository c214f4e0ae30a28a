#include "text/line_variants.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace picvault {

namespace {

// How many of the first `most` bytes of `a` and `b` are alike, eight at a time.
std::size_t CommonStart(const char* a, const char* b, std::size_t most) {
  std::size_t n = 0;
  for (; n + 8 <= most; n += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) return n + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
  }
  while (n < most && a[n] == b[n]) ++n;
  return n;
}

// How many of the last `most` bytes of the ranges that end at `a_end` and `b_end` are alike.
std::size_t CommonEnd(const char* a_end, const char* b_end, std::size_t most) {
  std::size_t n = 0;
  for (; n + 8 <= most; n += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a_end - n - 8, 8);
    std::memcpy(&y, b_end - n - 8, 8);
    if (x != y) return n + static_cast<std::size_t>(std::countl_zero(x ^ y)) / 8;
  }
  while (n < most &&
         a_end[-1 - static_cast<std::ptrdiff_t>(n)] == b_end[-1 - static_cast<std::ptrdiff_t>(n)]) {
    ++n;
  }
  return n;
}

}  // namespace

void LineVariants::Append(std::string_view base, std::string_view line) {
  const std::size_t most = std::min(base.size(), line.size());
  const std::size_t begin = CommonStart(base.data(), line.data(), most);
  const std::size_t tail =
      CommonEnd(base.data() + base.size(), line.data() + line.size(), most - begin);
  const std::size_t cut = base.size() - begin - tail;
  const std::string_view middle = line.substr(begin, line.size() - begin - tail);
  const std::size_t line_index = size_++;
  if (!edits_.empty()) {
    Edit& last = edits_.back();
    using Anchor = Edit::Anchor;
    if (last.cut == cut && last.middle == middle) {
      const bool same_end = last.tail == tail && last.anchor != Anchor::kStart;
      const bool same_start = last.begin == begin && last.anchor != Anchor::kEnd;
      if (same_end || same_start) {
        // The first line that joins an edit decides which end it is counted from.
        if (last.anchor == Anchor::kEither) last.anchor = same_end ? Anchor::kEnd : Anchor::kStart;
        return;
      }
    }
  }
  edits_.push_back({line_index, begin, tail, cut, std::string(middle), Edit::Anchor::kEither});
}

std::string LineVariants::Line(std::string_view base, std::size_t i) const {
  const auto after = std::upper_bound(edits_.begin(), edits_.end(), i,
                                      [](std::size_t row, const Edit& e) { return row < e.first; });
  const Edit& edit = *(after - 1);
  const std::size_t keep =
      edit.anchor == Edit::Anchor::kEnd ? base.size() - edit.tail - edit.cut : edit.begin;
  std::string line(base.substr(0, keep));
  line.append(edit.middle);
  line.append(base.substr(keep + edit.cut));
  return line;
}

}  // namespace picvault
