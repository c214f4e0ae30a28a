#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "grid/listed_photos.h"
#include "grid/photo_grid_model.h"
#include "grid/thumbnail_cache.h"
#include "grid/thumbnail_loader.h"
#include "photos/photo_saver.h"

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace picvault {

// What the grid fetches with and where it looks: the photo saver's options (the pages' policy,
// the profile's photo headers, transfers at once, size limit, private-address rule), the disk
// cache of thumbnails, and the photo folder whose saved photos it shows first.
struct PhotoGridConfig {
  PhotoSaverOptions fetch;
  std::string cache_folder;
  std::uint64_t cache_bytes = 256ull << 20;
  std::string photo_folder;
  QString account;
};

// A photo and the page it was found on, as Save selected hands them on.
using ChosenPhotos = std::vector<std::pair<std::string, std::string>>;

// The window that shows the listed photos as a grid of square cells, growing while a harvest
// lists them. Only the cells in view, and a screen ahead in the direction of scrolling, are
// loaded (the screen ahead once no harvest runs); a cell scrolled far away has its load called off.
// Enter or a double-click shows a photo at full size in the window's viewer pane (arrows: the photo
// before and after; Escape: back to the grid). Closing the window stops all its work.
class PhotoGridWindow : public QWidget {
 public:
  // Cell sizes, in pixels: the Ctrl+plus and Ctrl+minus steps.
  static constexpr int kSmallestCell = 96, kLargestCell = 320, kCellStep = 32;
  static constexpr int kDefaultCell = 160;
  // While a harvest runs, how long the view rests before its cells are loaded.
  static constexpr int kRestBeforeLoadMs = 125;

  // `photos` outlives the window.
  PhotoGridWindow(const ListedPhotos* photos, PhotoGridConfig config, QWidget* parent = nullptr);
  ~PhotoGridWindow() override;

  // The listed photos grew, or were cleared (a new harvest, for `account`). Growth shows within
  // a quarter of a second near the end of the grid, within a second farther from it: the view
  // lays out all its cells again on each growth, so a harvest's pages are taken in many at a
  // time, not one by one.
  void Grow();
  void Reset(const QString& account, std::string photo_folder);
  // The photo folder's index is read again (photos were saved meanwhile).
  void ReadSavedPhotos();
  // While a harvest runs, only the cells in view are loaded, once the view has rested, one
  // picture at a time: the screen ahead waits for its end, so that the grid takes as little as
  // it can from the harvest.
  void SetHarvesting(bool harvesting);

  // Save selected: the photos chosen, for the window that saves them.
  std::function<void(ChosenPhotos)> OnSaveSelected;

  int CellSize() const { return cell_; }
  void SetCellSize(int size);
  bool ViewerShown() const;
  // The first `rows` photos are new since the user last looked: their cells are marked.
  void MarkNew(int rows);
  // The status line: "1,234 photos · 56 shown · 12 loading · 3 failed" ("1,234 photos (12 new)
  // · ..." with new ones marked).
  QString StatusText() const;
  // Nothing is asked for and not yet come, and nothing waits to be asked for.
  bool Settled() const;
  // The rows whose cells are in view: first and last; first > last when none.
  std::pair<int, int> RowsInView() const;

  // For tests and the figures.
  QListView* Grid() const { return grid_; }
  PhotoGridModel* Model() const { return model_; }
  PictureLoader* Loader() const { return loader_.get(); }
  QLabel* ViewerPicture() const { return viewer_picture_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The window is built in these steps.
  void CreateGrid();
  void CreateViewer();
  void CreateActions();

  // Asks for the cells in view and a screen ahead, and calls off those far away.
  void GrowNow();
  void ScheduleLoads();
  void LoadWanted();
  void ShowStatus();
  void ShowEmptyOrGrid();

  void OpenViewer(int row);
  void ShowInViewer(int row);
  void CloseViewer();

  void SaveSelected();
  void OpenSelectedInBrowser();
  void CopySelectedAddresses();
  std::vector<int> SelectedRows() const;

  std::uint64_t KeyOf(int row) const;  // a cell's picture, for the loader
  std::uint64_t ViewerKeyOf(int row) const;
  PictureSource SourceOf(int row, bool full_size) const;

  const ListedPhotos* photos_;
  PhotoGridConfig config_;
  ThumbnailCache cache_;
  std::unique_ptr<PictureLoader> loader_;
  PhotoGridModel* model_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QLabel* empty_ = nullptr;
  QListView* grid_ = nullptr;
  QWidget* viewer_ = nullptr;
  QLabel* viewer_picture_ = nullptr;
  QLabel* viewer_caption_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* save_ = nullptr;
  QTimer* load_timer_ = nullptr;
  QTimer* grow_timer_ = nullptr;
  int layout_pause_ms_ = 0;  // twenty times the last layout's time
  QTimer* status_timer_ = nullptr;
  int cell_ = kDefaultCell;
  QSize PictureSize() const { return {cell_, cell_}; }  // of a cell
  int last_scroll_ = 0;
  int direction_ = 1;  // of the last scroll: 1 down, -1 up
  bool harvesting_ = false;
  int viewer_row_ = -1;
  std::unordered_set<int> asked_;  // rows whose pictures were asked for and not yet come
  std::uint32_t generation_ = 0;   // changes when the rows or the cells' size change
};

}  // namespace picvault
