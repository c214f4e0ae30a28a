#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/line_block.h"
#include "text/line_variants.h"

namespace picvault {

// The photos the window lists, in list order, a page at a time as the harvest lists them: each
// photo's full-size address, its thumbnail's address (the full-size one when the viewer profile
// has no thumbnail rule) and the address of the page it was found on.
class ListedPhotos {
 public:
  void Clear();
  // A page's photos: `thumbnails` line for line with `photos`, or empty for none of their own.
  // The list's copy of `photos` and this one share their lines.
  void AddPage(std::string page, LineBlock photos, LineVariants thumbnails);

  std::size_t size() const { return ends_.empty() ? 0 : ends_.back(); }
  bool empty() const { return size() == 0; }
  std::string_view Full(std::size_t row) const;
  std::string Thumbnail(std::size_t row) const;
  const std::string& Page(std::size_t row) const;
  // Changes whenever the list is cleared, so that work asked for before is told apart.
  std::size_t Generation() const { return generation_; }

 private:
  struct Piece {
    std::string page;
    LineBlock photos;
    LineVariants thumbnails;  // none: the photos themselves
  };
  // The piece a row is in, and the row's place in it.
  std::pair<const Piece*, std::size_t> Find(std::size_t row) const;

  std::vector<Piece> pieces_;
  std::vector<std::size_t> ends_;  // rows up to the end of each piece
  std::size_t generation_ = 0;
};

}  // namespace picvault
