/*
 * Keeps the listed photos page by page and finds one by its row in the whole list. AddPage stores
 * a piece and its running end in ends_, Find searches those ends, and the readers of a row go
 * through Find.
 */
#include "grid/listed_photos.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace picvault {

void ListedPhotos::Clear() {
  pieces_.clear();
  ends_.clear();
  ++generation_;
}

void ListedPhotos::AddPage(std::string page, LineBlock photos, LineVariants thumbnails) {
  // An empty page is left out, so the ends rise strictly and no piece is without rows.
  if (photos.empty()) return;
  if (!thumbnails.empty() && thumbnails.size() != photos.size()) {
    throw std::invalid_argument("a page's thumbnails do not match its photos");
  }
  const std::size_t end = size() + photos.size();
  pieces_.push_back({std::move(page), std::move(photos), std::move(thumbnails)});
  ends_.push_back(end);
}

// With pages of 3 and 2 photos ends_ is 3, 5: row 3 finds the end 5, so piece 1, place 0; row 5
// finds none and throws.
std::pair<const ListedPhotos::Piece*, std::size_t> ListedPhotos::Find(std::size_t row) const {
  const auto end = std::upper_bound(ends_.begin(), ends_.end(), row);
  if (end == ends_.end()) throw std::out_of_range("no such listed photo");
  const std::size_t piece = static_cast<std::size_t>(end - ends_.begin());
  const std::size_t begin = piece == 0 ? 0 : ends_[piece - 1];
  return {&pieces_[piece], row - begin};
}

std::string_view ListedPhotos::Full(std::size_t row) const {
  const auto [piece, at] = Find(row);
  return piece->photos[at];
}

std::string ListedPhotos::Thumbnail(std::size_t row) const {
  const auto [piece, at] = Find(row);
  const std::string_view full = piece->photos[at];
  return piece->thumbnails.empty() ? std::string(full) : piece->thumbnails.Line(full, at);
}

const std::string& ListedPhotos::Page(std::size_t row) const {
  return Find(row).first->page;
}

}  // namespace picvault
