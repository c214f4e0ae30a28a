#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace picvault {

// Lines as a result file holds them, each followed by CR LF, in one text, with where each
// begins: a page's photo addresses are found, written to the result file and listed as one
// piece, rather than as a string each.
class LineBlock {
 public:
  LineBlock() = default;
  explicit LineBlock(std::span<const std::string> lines);

  // Adds a line at the end. It holds no line end of its own.
  void Append(std::string_view line);

  std::size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  // A line, without its CR LF.
  std::string_view operator[](std::size_t i) const;
  // Every line followed by CR LF, as the result file takes them.
  const std::string& text() const& { return text_; }
  std::string text() && { return std::move(text_); }

  friend bool operator==(const LineBlock&, const LineBlock&) = default;

 private:
  std::string text_;
  std::vector<std::size_t> starts_;
};

}  // namespace picvault
