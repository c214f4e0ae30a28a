/*
 * Keeps a page's lines in one string, with the offset at which each begins. Every change passes
 * through Own(), which gives the block storage of its own before anything is written; reads go
 * straight to storage that copies may share.
 */
#include "text/line_block.h"

namespace picvault {

LineBlock::LineBlock(std::span<const std::string> lines) {
  std::size_t total = 0;
  for (const auto& line : lines) total += line.size() + 2;
  Lines& own = Own();
  own.text.reserve(total);
  own.starts.reserve(lines.size());
  for (const auto& line : lines) Append(line);
}

LineBlock::Lines& LineBlock::Own() {
  // Another block holding the same lines keeps them as they are: this one changes a copy.
  if (!lines_) {
    lines_ = std::make_shared<Lines>();
  } else if (lines_.use_count() > 1) {
    lines_ = std::make_shared<Lines>(*lines_);
  }
  return *lines_;
}

void LineBlock::Append(std::string_view line) {
  Lines& own = Own();
  own.starts.push_back(own.text.size());
  own.text += line;
  own.text += "\r\n";
}

std::string_view LineBlock::operator[](std::size_t i) const {
  const std::vector<std::size_t>& starts = lines_->starts;
  const std::string& text = lines_->text;
  const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
  return std::string_view(text).substr(starts[i], end - starts[i] - 2);
}

const std::string& LineBlock::text() const& {
  static const std::string kNone;
  return lines_ ? lines_->text : kNone;
}

std::string LineBlock::text() && {
  if (!lines_) return {};
  if (lines_.use_count() > 1) return lines_->text;
  std::string text = std::move(lines_->text);
  // Leaves this block empty, rather than with starts into a moved-from text.
  lines_.reset();
  return text;
}

bool operator==(const LineBlock& a, const LineBlock& b) {
  if (a.size() != b.size() || a.text() != b.text()) return false;
  // An empty block may have no storage, so empty() is tested before `starts` is read.
  return a.empty() || a.lines_ == b.lines_ || a.lines_->starts == b.lines_->starts;
}

}  // namespace picvault
