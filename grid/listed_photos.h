#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/line_block.h"

namespace picvault {

// The photos the window lists, in list order, a page at a time as the harvest lists them: each
// photo's full-size address, its thumbnail's address (the full-size one when the viewer profile
// has no thumbnail rule) and the address of the page it was found on.
class ListedPhotos {
 public:
  void Clear();
  // A page's photos: `thumbnails` line for line with `photos`, or empty for none of their own.
  void AddPage(std::string page, LineBlock photos, LineBlock thumbnails);

  std::size_t size() const { return ends_.empty() ? 0 : ends_.back(); }
  bool empty() const { return size() == 0; }
  std::string_view Full(std::size_t row) const;
  std::string Thumbnail(std::size_t row) const;
  const std::string& Page(std::size_t row) const;
  // Changes whenever the list is cleared, so that work asked for before is told apart.
  std::size_t Generation() const { return generation_; }

 private:
  // A thumbnail's address as it differs from its photo's: most of the two are the same, and a
  // harvest of 50,000 photos would otherwise keep 50,000 more addresses whole. Each row keeps
  // how much of the photo's address begins and ends it, and the part between.
  struct Thumbnails {
    std::vector<std::uint32_t> kept;  // the shared beginning's length << 16 | the end's
    std::string middles;
    std::vector<std::uint32_t> middle_ends;
  };
  struct Piece {
    std::string page;
    LineBlock photos;       // shares its lines with the list's copy
    Thumbnails thumbnails;  // none: the photos themselves
  };
  // The piece a row is in, and the row's place in it.
  std::pair<const Piece*, std::size_t> Find(std::size_t row) const;

  std::vector<Piece> pieces_;
  std::vector<std::size_t> ends_;  // rows up to the end of each piece
  std::size_t generation_ = 0;
};

}  // namespace picvault
