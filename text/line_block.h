#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace picvault {

// Lines as a result file holds them, each followed by CR LF, in one text, with where each
// begins: a page's photo addresses are found, written to the result file and listed as one
// piece, rather than as a string each. Copies share their lines until one of them changes, so
// the list and the photo grid keep a page's addresses once.
class LineBlock {
 public:
  LineBlock() = default;
  explicit LineBlock(std::span<const std::string> lines);

  // Adds a line at the end. It holds no line end of its own.
  void Append(std::string_view line);

  std::size_t size() const { return lines_ ? lines_->starts.size() : 0; }
  bool empty() const { return size() == 0; }
  // A line, without its CR LF.
  std::string_view operator[](std::size_t i) const;
  // Every line followed by CR LF, as the result file takes them.
  const std::string& text() const&;
  std::string text() &&;

  friend bool operator==(const LineBlock& a, const LineBlock& b);

 private:
  struct Lines {
    std::string text;
    std::vector<std::size_t> starts;
  };
  Lines& Own();  // the lines, this block's alone, made when there are none

  std::shared_ptr<Lines> lines_;
};

}  // namespace picvault
