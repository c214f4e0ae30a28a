/*
 * Splits a line against its base into a shared beginning, a shared ending and the middle between
 * them, then joins the three again on request.
 */
#include "text/line_variants.h"

#include <algorithm>

namespace picvault {

void LineVariants::Append(std::string_view base, std::string_view line) {
  // The cap lets each length fit in its 16 bits of the packed value.
  const std::size_t most = std::min<std::size_t>({base.size(), line.size(), 0xFFFF});
  std::size_t begin = 0;
  while (begin < most && base[begin] == line[begin]) ++begin;
  std::size_t tail = 0;
  // Stopping at `most - begin` keeps the two shared parts from overlapping: base "aa" and line
  // "aaa" give begin 2, tail 0 and middle "a".
  while (tail < most - begin && base[base.size() - 1 - tail] == line[line.size() - 1 - tail]) {
    ++tail;
  }
  kept_.push_back(static_cast<std::uint32_t>(begin << 16 | tail));
  middles_.append(line.substr(begin, line.size() - begin - tail));
  middle_ends_.push_back(static_cast<std::uint32_t>(middles_.size()));
}

std::string LineVariants::Line(std::string_view base, std::size_t i) const {
  const std::size_t begin = kept_[i] >> 16, tail = kept_[i] & 0xFFFF;
  const std::size_t middle_begin = i == 0 ? 0 : middle_ends_[i - 1];
  std::string line(base.substr(0, begin));
  line.append(middles_, middle_begin, middle_ends_[i] - middle_begin);
  line.append(base.substr(base.size() - tail));
  return line;
}

}  // namespace picvault
