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

void ListedPhotos::AddPage(std::string page, LineBlock photos, LineBlock thumbnails) {
  if (photos.empty()) return;
  if (!thumbnails.empty() && thumbnails.size() != photos.size()) {
    throw std::invalid_argument("a page's thumbnails do not match its photos");
  }
  const std::size_t end = size() + photos.size();
  Thumbnails kept;
  if (!thumbnails.empty()) {
    kept.kept.reserve(photos.size());
    kept.middle_ends.reserve(photos.size());
    for (std::size_t row = 0; row < photos.size(); ++row) {
      const std::string_view full = photos[row], small = thumbnails[row];
      const std::size_t most = std::min<std::size_t>({full.size(), small.size(), 0xFFFF});
      std::size_t begin = 0;
      while (begin < most && full[begin] == small[begin]) ++begin;
      std::size_t tail = 0;
      while (tail < most - begin &&
             full[full.size() - 1 - tail] == small[small.size() - 1 - tail]) {
        ++tail;
      }
      kept.kept.push_back(static_cast<std::uint32_t>(begin << 16 | tail));
      kept.middles.append(small.substr(begin, small.size() - begin - tail));
      kept.middle_ends.push_back(static_cast<std::uint32_t>(kept.middles.size()));
    }
    kept.middles.shrink_to_fit();
  }
  pieces_.push_back({std::move(page), std::move(photos), std::move(kept)});
  ends_.push_back(end);
}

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
  const Thumbnails& small = piece->thumbnails;
  if (small.kept.empty()) return std::string(full);
  const std::size_t begin = small.kept[at] >> 16, tail = small.kept[at] & 0xFFFF;
  const std::size_t middle_begin = at == 0 ? 0 : small.middle_ends[at - 1];
  std::string address(full.substr(0, begin));
  address.append(small.middles, middle_begin, small.middle_ends[at] - middle_begin);
  address.append(full.substr(full.size() - tail));
  return address;
}

const std::string& ListedPhotos::Page(std::size_t row) const {
  return Find(row).first->page;
}

}  // namespace picvault
