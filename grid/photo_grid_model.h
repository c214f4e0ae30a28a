#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QPixmap>

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

#include "grid/listed_photos.h"

namespace picvault {

// The grid's rows: the listed photos in list order, each with what its cell shows now (its
// picture once loaded, a quiet placeholder until then, or why it failed). Decoded pictures are
// kept for at most a budget of bytes, the least recently shown dropped first.
class PhotoGridModel : public QAbstractListModel {
 public:
  // A cell's state, beyond what the standard roles say.
  enum Role { kStateRole = Qt::UserRole + 1, kMarkedRole };
  enum class State { kWaiting, kShown, kFailed };

  // `photos` outlives the model; `saved` tells a row's saved file, if any.
  PhotoGridModel(const ListedPhotos* photos, std::uint64_t picture_budget_bytes,
                 QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // The listed photos grew, or were cleared: the rows follow.
  void Grow();
  void Reset();

  // The first `rows` rows are photos new since the user last looked: marked.
  void SetMarked(int rows);
  int Marked() const { return marked_; }

  void SetSaved(std::unordered_map<std::string, std::string> saved);
  // A row's saved photo file, if the photo folder's index names one.
  std::string SavedFile(int row) const;

  void SetPicture(int row, QImage picture);
  void SetFailed(int row, QString cause);
  // Every picture is dropped (the cells change size); failures are kept.
  void DropPictures();
  bool HasPicture(int row) const { return pictures_.contains(row); }
  bool HasFailed(int row) const { return failed_.contains(row); }
  int Failed() const { return static_cast<int>(failed_.size()); }
  std::uint64_t PictureBytes() const { return picture_bytes_; }

  const ListedPhotos& photos() const { return *photos_; }

 private:
  struct Picture {
    QPixmap pixmap;
    std::list<int>::iterator use;  // its place in the order of showing
  };
  void Forget(int row);

  const ListedPhotos* photos_;
  int rows_ = 0;
  int marked_ = 0;
  const std::uint64_t budget_;
  std::uint64_t picture_bytes_ = 0;
  mutable std::unordered_map<int, Picture> pictures_;
  mutable std::list<int> shown_;  // the most recently shown first
  std::unordered_map<int, QString> failed_;
  std::unordered_map<std::string, std::string> saved_;
};

}  // namespace picvault
