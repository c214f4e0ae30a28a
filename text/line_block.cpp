#include "text/line_block.h"

namespace picvault {

LineBlock::LineBlock(std::span<const std::string> lines) {
  std::size_t total = 0;
  for (const auto& line : lines) total += line.size() + 2;
  text_.reserve(total);
  starts_.reserve(lines.size());
  for (const auto& line : lines) Append(line);
}

void LineBlock::Append(std::string_view line) {
  starts_.push_back(text_.size());
  text_ += line;
  text_ += "\r\n";
}

std::string_view LineBlock::operator[](std::size_t i) const {
  const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : text_.size();
  return std::string_view(text_).substr(starts_[i], end - starts_[i] - 2);
}

}  // namespace picvault
