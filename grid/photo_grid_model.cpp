/*
 * Keeps a view's rows in step with a photo list that grows elsewhere, and holds the decoded
 * pictures under a byte budget. The row count is the one last announced to the view, so the list
 * may already be longer until Grow or Reset takes the rest in. Pictures sit in a map by row and in
 * a list ordered by last showing, each map entry holding its place in that list; the two and the
 * byte total must change together. Reading a picture through data counts as showing it.
 */
#include "grid/photo_grid_model.h"

#include <algorithm>

namespace picvault {

PhotoGridModel::PhotoGridModel(const ListedPhotos* photos, std::uint64_t picture_budget_bytes,
                               QObject* parent)
    : QAbstractListModel(parent),
      photos_(photos),
      rows_(static_cast<int>(photos->size())),
      budget_(picture_budget_bytes) {}

int PhotoGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

QVariant PhotoGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_) return {};
  const int row = index.row();
  switch (role) {
    case Qt::DecorationRole: {
      // The splice below moves the list node without invalidating iterators, so the stored place
      // stays good.
      const auto found = pictures_.find(row);
      if (found == pictures_.end()) return {};
      // Shown now: the last to be dropped.
      shown_.splice(shown_.begin(), shown_, found->second.use);
      return found->second.pixmap;
    }
    case Qt::ToolTipRole: {
      QString tip = QString::fromStdString(std::string(photos_->Full(row)));
      if (row < marked_) tip = "New: " + tip;
      const std::string saved = SavedFile(row);
      if (!saved.empty()) tip += "\n" + QString::fromStdString(saved);
      if (const auto failed = failed_.find(row); failed != failed_.end()) {
        tip += "\n" + failed->second;
      }
      return tip;
    }
    case Qt::AccessibleTextRole:
      return QString(row < marked_ ? "New photo %1 of %2" : "Photo %1 of %2")
          .arg(row + 1)
          .arg(rows_);
    case kMarkedRole:
      return row < marked_;
    case Qt::AccessibleDescriptionRole:
      return QString::fromStdString(std::string(photos_->Full(row)));
    case kStateRole:
      // A picture wins over a failure, as SetFailed leaves a picture already there in place.
      return static_cast<int>(pictures_.contains(row) ? State::kShown
                              : failed_.contains(row) ? State::kFailed
                                                      : State::kWaiting);
    default:
      return {};
  }
}

void PhotoGridModel::SetMarked(int rows) {
  const int before = marked_;
  marked_ = std::max(0, rows);
  // Going from 5 marked rows to 2 repaints rows 0 to 4, so lost badges go too; the cap matters
  // when more are marked than the model has rows.
  const int last = std::min(std::max(before, marked_), rows_) - 1;
  if (last >= 0) emit dataChanged(index(0), index(last), {kMarkedRole, Qt::ToolTipRole});
}

void PhotoGridModel::Grow() {
  const int now = static_cast<int>(photos_->size());
  if (now <= rows_) return;
  beginInsertRows({}, rows_, now - 1);
  rows_ = now;
  endInsertRows();
}

void PhotoGridModel::Reset() {
  beginResetModel();
  rows_ = static_cast<int>(photos_->size());
  pictures_.clear();
  shown_.clear();
  picture_bytes_ = 0;
  failed_.clear();
  endResetModel();
}

void PhotoGridModel::SetSaved(std::unordered_map<std::string, std::string> saved) {
  saved_ = std::move(saved);
}

std::string PhotoGridModel::SavedFile(int row) const {
  if (saved_.empty() || row < 0 || row >= rows_) return {};
  const auto found = saved_.find(std::string(photos_->Full(row)));
  return found == saved_.end() ? std::string() : found->second;
}

void PhotoGridModel::SetPicture(int row, QImage picture) {
  if (row < 0 || row >= rows_) return;
  // Without this, a second picture for the row would leave the first one's bytes counted and its
  // list entry stranded.
  Forget(row);
  failed_.erase(row);
  QPixmap pixmap = QPixmap::fromImage(std::move(picture));
  // Four bytes a pixel: 200 by 150 counts 120,000. Forget must subtract by the same formula, or
  // the total drifts.
  const auto bytes = static_cast<std::uint64_t>(pixmap.width()) * pixmap.height() * 4;
  shown_.push_front(row);
  pictures_[row] = {std::move(pixmap), shown_.begin()};
  picture_bytes_ += bytes;
  // The least recently shown go first, never the one just come.
  while (picture_bytes_ > budget_ && shown_.size() > 1) {
    // Copied, since Forget erases the list node it came from. The row then reads as waiting and
    // can be loaded again.
    const int oldest = shown_.back();
    Forget(oldest);
    const QModelIndex at = index(oldest);
    emit dataChanged(at, at, {Qt::DecorationRole, kStateRole});
  }
  const QModelIndex at = index(row);
  emit dataChanged(at, at, {Qt::DecorationRole, kStateRole, Qt::ToolTipRole});
}

void PhotoGridModel::SetFailed(int row, QString cause) {
  if (row < 0 || row >= rows_) return;
  // Stays until a picture comes for the row or the model is reset.
  failed_[row] = std::move(cause);
  const QModelIndex at = index(row);
  emit dataChanged(at, at, {kStateRole, Qt::ToolTipRole});
}

void PhotoGridModel::DropPictures() {
  pictures_.clear();
  shown_.clear();
  picture_bytes_ = 0;
  if (rows_ > 0) emit dataChanged(index(0), index(rows_ - 1), {Qt::DecorationRole, kStateRole});
}

void PhotoGridModel::Forget(int row) {
  const auto found = pictures_.find(row);
  if (found == pictures_.end()) return;
  const QPixmap& pixmap = found->second.pixmap;
  // Size and list place are read before the map entry that holds them is erased.
  picture_bytes_ -= static_cast<std::uint64_t>(pixmap.width()) * pixmap.height() * 4;
  shown_.erase(found->second.use);
  pictures_.erase(found);
}

}  // namespace picvault
