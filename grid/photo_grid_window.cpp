#include "grid/photo_grid_window.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

#include "photos/photo_folder.h"
#include "store/system.h"
#include "toolkit/application.h"
#include "toolkit/shell.h"

namespace picvault {

namespace {

constexpr int kSpacing = 4;                            // between cells
constexpr std::uint64_t kPictureBudget = 96ull << 20;  // decoded pictures kept in memory
constexpr std::uint64_t kViewerKey = 1ull << 63;

// A cell's whole place in the grid, its spacing on every side with it; the cell is drawn in its
// middle.
QSize PlaceOf(int cell) {
  return {cell + 2 * kSpacing, cell + 2 * kSpacing};
}

const QColor kPlaceholder(0x2c, 0x2c, 0x33);
const QColor kFailedCell(0x3a, 0x24, 0x24);
const QColor kNewBadge(0x2e, 0x9b, 0xf0);  // a photo new since the user last looked

// The window's own state, kept between runs: state.ini in the user's state folder (the
// settings file is the user's, never written).
QSettings& State() {
  static QSettings* state = [] {
    const std::string path = JoinPath(PicvaultFolder(UserFolder::kState), "state.ini");
    return new QSettings(QString::fromStdString(path), QSettings::IniFormat);
  }();
  return *state;
}

// "1,234": digits grouped by commas, whatever the locale.
QString Grouped(long long n) {
  QString digits = QString::number(n);
  for (int at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, ',');
  return digits;
}

// A cell: its picture, or a quiet placeholder while it waits, a darker one with a mark when it
// failed; the selection as a frame over it.
class CellDelegate : public QStyledItemDelegate {
 public:
  CellDelegate(QObject* parent, const int* cell) : QStyledItemDelegate(parent), cell_(cell) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return PlaceOf(*cell_);
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const QRect cell(option.rect.center().x() - *cell_ / 2, option.rect.center().y() - *cell_ / 2,
                     *cell_, *cell_);
    const auto state =
        static_cast<PhotoGridModel::State>(index.data(PhotoGridModel::kStateRole).toInt());
    const QVariant decoration =
        state == PhotoGridModel::State::kShown ? index.data(Qt::DecorationRole) : QVariant();
    if (decoration.canConvert<QPixmap>()) {
      const QPixmap pixmap = decoration.value<QPixmap>();
      painter->fillRect(cell, kPlaceholder);
      const QRect at(cell.center().x() - pixmap.width() / 2,
                     cell.center().y() - pixmap.height() / 2, pixmap.width(), pixmap.height());
      painter->drawPixmap(at, pixmap);
    } else if (state == PhotoGridModel::State::kFailed) {
      painter->fillRect(cell, kFailedCell);
      painter->setPen(QColor(0xc0, 0x80, 0x80));
      painter->drawText(cell, Qt::AlignCenter, "!");
    } else {
      painter->fillRect(cell, kPlaceholder);
    }
    if (index.data(PhotoGridModel::kMarkedRole).toBool()) {
      // New since the user last looked: a badge in the corner.
      painter->setRenderHint(QPainter::Antialiasing);
      painter->setPen(QPen(Qt::white, 2));
      painter->setBrush(kNewBadge);
      painter->drawEllipse(QPoint(cell.right() - 14, cell.top() + 14), 8, 8);
      painter->setBrush(Qt::NoBrush);
      painter->setRenderHint(QPainter::Antialiasing, false);
    }
    if (option.state & QStyle::State_Selected) {
      painter->setPen(QPen(option.palette.highlight(), 4));
      painter->drawRect(cell.adjusted(2, 2, -2, -2));
    }
    if (option.state & QStyle::State_HasFocus) {
      painter->setPen(QPen(option.palette.highlightedText(), 1, Qt::DashLine));
      painter->drawRect(cell.adjusted(0, 0, -1, -1));
    }
  }

 private:
  const int* cell_;
};

// The list view lays every cell out again (a tenth of a second later) whenever a cell's data
// changes, as a cell's size might have; here every cell is one size whatever it shows, and each
// picture that comes changes a cell. Scrolling 10,000 cells, those layouts were a third of the
// user-interface thread's work, each a pause of milliseconds growing with the grid: the view is
// only repainted.
class CellsView : public QListView {
 public:
  using QListView::QListView;

 protected:
  void dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                   const QList<int>& roles) override {
    QAbstractItemView::dataChanged(top_left, bottom_right, roles);
  }
};

}  // namespace

PhotoGridWindow::PhotoGridWindow(const ListedPhotos* photos, PhotoGridConfig config,
                                 QWidget* parent)
    : QWidget(parent, Qt::Window),
      photos_(photos),
      config_(std::move(config)),
      cache_(config_.cache_folder, config_.cache_bytes) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("PhotoGrid");
  setWindowTitle(QString("Photos \u2014 %1").arg(config_.account));
  setAccessibleName("Photos");
  resize(900, 640);
  cell_ = std::clamp(State().value("grid/cell", kDefaultCell).toInt(), kSmallestCell, kLargestCell);

  loader_ = std::make_unique<PictureLoader>(config_.fetch, &cache_);
  loader_->MakeReadyFor(PictureSize());
  model_ = new PhotoGridModel(photos_, kPictureBudget, this);
  model_->SetSaved(SavedPhotosIn(config_.photo_folder));
  connect(loader_.get(), &PictureLoader::Loaded, this, [this](quint64 key, QImage picture) {
    const int row = static_cast<int>(key & 0xFFFFFFFFu);
    if (key & kViewerKey) {
      if (row == viewer_row_ && ViewerShown()) {
        viewer_picture_->setPixmap(QPixmap::fromImage(std::move(picture)));
      }
      return;
    }
    if (((key >> 32) & 0x7FFFFFFFu) != generation_) return;
    asked_.erase(row);
    model_->SetPicture(row, std::move(picture));
  });
  connect(loader_.get(), &PictureLoader::Failed, this, [this](quint64 key, QString cause) {
    const int row = static_cast<int>(key & 0xFFFFFFFFu);
    if (key & kViewerKey) {
      if (row == viewer_row_ && ViewerShown()) viewer_picture_->setText(cause);
      return;
    }
    if (((key >> 32) & 0x7FFFFFFFu) != generation_) return;
    asked_.erase(row);
    model_->SetFailed(row, std::move(cause));
  });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  pages_ = new QStackedWidget(this);
  layout->addWidget(pages_, 1);
  empty_ =
      new QLabel("No photos are listed yet: download an account's gallery to see them here", this);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  empty_->setAccessibleName("No photos listed");
  pages_->addWidget(empty_);
  CreateGrid();
  CreateViewer();

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(8, 4, 8, 4);
  status_ = new QLabel(this);
  status_->setAccessibleName("Photo grid status");
  bar->addWidget(status_, 1);
  save_ = new QPushButton("Save selected", this);
  save_->setAccessibleName("Save selected");
  save_->setAccessibleDescription("Saves the selected photos into the photo folder (Ctrl+S)");
  save_->setFocusPolicy(Qt::TabFocus);
  connect(save_, &QPushButton::clicked, this, Guarded(this, [this] { SaveSelected(); }));
  bar->addWidget(save_);
  layout->addLayout(bar);
  CreateActions();

  grow_timer_ = new QTimer(this);
  grow_timer_->setSingleShot(true);
  connect(grow_timer_, &QTimer::timeout, this, Guarded(this, [this] { GrowNow(); }));
  load_timer_ = new QTimer(this);
  load_timer_->setSingleShot(true);
  connect(load_timer_, &QTimer::timeout, this, Guarded(this, [this] { LoadWanted(); }));
  status_timer_ = new QTimer(this);
  status_timer_->setInterval(100);
  connect(status_timer_, &QTimer::timeout, this, Guarded(this, [this] { ShowStatus(); }));
  status_timer_->start();
  ShowEmptyOrGrid();
  ShowStatus();
}

PhotoGridWindow::~PhotoGridWindow() {
  // Everything under way is called off before the rows it is for go.
  loader_.reset();
}

void PhotoGridWindow::CreateGrid() {
  grid_ = new CellsView(this);
  grid_->setObjectName("PhotoGridView");
  grid_->setAccessibleName("Photo grid");
  grid_->setAccessibleDescription(
      "The listed photos; Enter opens one, Ctrl+A selects all, Ctrl+S saves the selected ones");
  // The list mode, wrapped, draws the same grid as the icon mode: with cells that never move and
  // are all one size it needs none of the icon mode's free placement. Each growth lays every cell
  // out again, and the icon mode places each one on its own (a rectangle kept and filed in a tree
  // a cell): 45,000 cells took it 6 ms, the list mode 3 ms; and it repainted twenty new pictures
  // in 1.8 ms against 0.3 ms.
  grid_->setViewMode(QListView::ListMode);
  grid_->setMovement(QListView::Static);
  grid_->setSelectionRectVisible(true);
  grid_->setResizeMode(QListView::Adjust);
  grid_->setFlow(QListView::LeftToRight);
  grid_->setWrapping(true);
  grid_->setUniformItemSizes(true);
  grid_->setLayoutMode(QListView::SinglePass);
  grid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  grid_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->setContextMenuPolicy(Qt::CustomContextMenu);
  grid_->setItemDelegate(new CellDelegate(grid_, &cell_));
  grid_->setGridSize(PlaceOf(cell_));
  grid_->setModel(model_);
  grid_->installEventFilter(this);
  QPalette colors = grid_->palette();
  colors.setColor(QPalette::Base, QColor(0x16, 0x16, 0x1a));
  grid_->setPalette(colors);
  pages_->addWidget(grid_);

  connect(grid_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (value != last_scroll_) direction_ = value > last_scroll_ ? 1 : -1;
    last_scroll_ = value;
    ScheduleLoads();
  });
  connect(model_, &QAbstractItemModel::rowsInserted, this, [this] {
    ShowEmptyOrGrid();
    ScheduleLoads();
  });
  connect(model_, &QAbstractItemModel::modelReset, this, [this] {
    ShowEmptyOrGrid();
    ScheduleLoads();
  });
  connect(grid_, &QListView::activated, this,
          Guarded(this, [this] { OpenViewer(grid_->currentIndex().row()); }));
  connect(grid_, &QListView::doubleClicked, this,
          [this](const QModelIndex& index) { OpenViewer(index.row()); });
  connect(grid_, &QListView::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(this);
    menu.setAccessibleName("Photo menu");
    QAction* open = menu.addAction("Open in browser");
    QAction* copy = menu.addAction("Copy address");
    const bool any = !SelectedRows().empty();
    open->setEnabled(any);
    copy->setEnabled(any);
    QAction* chosen = menu.exec(grid_->viewport()->mapToGlobal(at));
    if (chosen == open) OpenSelectedInBrowser();
    if (chosen == copy) CopySelectedAddresses();
  });
}

void PhotoGridWindow::CreateViewer() {
  viewer_ = new QWidget(this);
  viewer_->setObjectName("PhotoViewer");
  viewer_->setAccessibleName("Photo viewer");
  viewer_->setAccessibleDescription(
      "A photo at full size; Left and Right show the photo before and after, Escape goes back");
  viewer_->setFocusPolicy(Qt::StrongFocus);
  viewer_->installEventFilter(this);
  auto* layout = new QVBoxLayout(viewer_);
  viewer_picture_ = new QLabel(viewer_);
  viewer_picture_->setAccessibleName("Photo");
  viewer_picture_->setAlignment(Qt::AlignCenter);
  viewer_picture_->setMinimumSize(1, 1);
  viewer_picture_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  layout->addWidget(viewer_picture_, 1);
  viewer_caption_ = new QLabel(viewer_);
  viewer_caption_->setAccessibleName("Photo address");
  viewer_caption_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(viewer_caption_);
  pages_->addWidget(viewer_);
}

void PhotoGridWindow::CreateActions() {
  auto add = [this](const QString& name, QList<QKeySequence> keys, auto handler) {
    auto* action = new QAction(name, this);
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, Guarded(this, handler));
    addAction(action);
    return action;
  };
  add("Save selected", {QKeySequence::Save}, [this] { SaveSelected(); });
  add("Larger cells", {QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)},
      [this] { SetCellSize(cell_ + kCellStep); });
  add("Smaller cells", {QKeySequence::ZoomOut}, [this] { SetCellSize(cell_ - kCellStep); });
  add("Photo menu", {QKeySequence(Qt::SHIFT | Qt::Key_F10)}, [this] {
    if (!ViewerShown() && grid_->currentIndex().isValid()) {
      emit grid_->customContextMenuRequested(grid_->visualRect(grid_->currentIndex()).center());
    }
  });
}

void PhotoGridWindow::SetCellSize(int size) {
  size = std::clamp(size, kSmallestCell, kLargestCell);
  if (size == cell_) return;
  cell_ = size;
  State().setValue("grid/cell", cell_);
  // The pictures were decoded for the old size: they are asked for again at the new one.
  ++generation_;
  loader_->CallOffAll();
  asked_.clear();
  model_->DropPictures();
  loader_->MakeReadyFor(PictureSize());
  grid_->setGridSize(PlaceOf(cell_));
  ScheduleLoads();
}

void PhotoGridWindow::Grow() {
  // Each growth lays out every cell again and repaints the grid, on the thread that also reads
  // a harvest's pages. So the first cells come at once; then growth is taken in at most four
  // times a second while the end of the grid is in view or a screen or two away, and once a
  // second while it is farther (what comes then only lengthens the scroll bar; the status line
  // counts it at once); never oftener than twenty times the last layout's time allows.
  if (model_->rowCount() == 0) {
    GrowNow();
    return;
  }
  if (grow_timer_->isActive()) return;
  const auto [first, last] = RowsInView();
  const bool end_near = first <= last && last + 2 * (last - first + 1) >= model_->rowCount();
  grow_timer_->start(std::max(end_near ? 250 : 1000, layout_pause_ms_));
}

void PhotoGridWindow::GrowNow() {
  QElapsedTimer clock;
  clock.start();
  model_->Grow();
  // Laid out here, not later, so that the time it takes is known.
  if (isVisible()) grid_->doItemsLayout();
  layout_pause_ms_ = static_cast<int>(std::min<qint64>(20 * clock.elapsed(), 2000));
}

void PhotoGridWindow::Reset(const QString& account, std::string photo_folder) {
  config_.account = account;
  config_.photo_folder = std::move(photo_folder);
  setWindowTitle(QString("Photos \u2014 %1").arg(account));
  ++generation_;
  grow_timer_->stop();
  loader_->CallOffAll();
  asked_.clear();
  CloseViewer();
  model_->SetSaved(SavedPhotosIn(config_.photo_folder));
  model_->Reset();
}

void PhotoGridWindow::ReadSavedPhotos() {
  model_->SetSaved(SavedPhotosIn(config_.photo_folder));
}

void PhotoGridWindow::ShowEmptyOrGrid() {
  if (ViewerShown()) return;
  pages_->setCurrentWidget(model_->rowCount() == 0 ? static_cast<QWidget*>(empty_) : grid_);
}

std::uint64_t PhotoGridWindow::KeyOf(int row) const {
  return (static_cast<std::uint64_t>(generation_ & 0x7FFFFFFFu) << 32) |
         static_cast<std::uint32_t>(row);
}

std::uint64_t PhotoGridWindow::ViewerKeyOf(int row) const {
  return kViewerKey | static_cast<std::uint32_t>(row);
}

PictureSource PhotoGridWindow::SourceOf(int row, bool full_size) const {
  PictureSource source;
  source.saved_file = model_->SavedFile(row);
  source.address = std::string(full_size ? photos_->Full(row) : photos_->Thumbnail(row));
  source.page = photos_->Page(row);
  source.keep = !full_size;
  return source;
}

std::pair<int, int> PhotoGridWindow::RowsInView() const {
  const int rows = model_->rowCount();
  const QRect area = grid_->viewport()->rect();
  if (rows == 0 || area.isEmpty()) return {0, -1};
  const int pitch = PlaceOf(cell_).width();
  const int columns = std::max(1, area.width() / pitch);
  const int top = grid_->verticalScrollBar()->value();
  const int first_line = top / pitch;
  const int last_line = (top + area.height() - 1) / pitch;
  return {std::min(rows - 1, first_line * columns),
          std::min(rows - 1, (last_line + 1) * columns - 1)};
}

void PhotoGridWindow::ScheduleLoads() {
  // While a harvest runs, the cells are loaded once the view has rested: a screen scrolled
  // past at once would take its pictures from the harvest and be gone before they show.
  if (harvesting_) {
    load_timer_->start(kRestBeforeLoadMs);
  } else if (!load_timer_->isActive()) {
    load_timer_->start(0);
  }
}

void PhotoGridWindow::LoadWanted() {
  if (!isVisible() || ViewerShown()) return;
  const auto [first, last] = RowsInView();
  if (first > last) return;
  const int screen = last - first + 1;
  const int rows = model_->rowCount();
  // In view first, then a screen ahead in the direction of scrolling.
  const int ahead_first = direction_ > 0 ? last + 1 : std::max(0, first - screen);
  const int ahead_last = direction_ > 0 ? std::min(rows - 1, last + screen) : first - 1;
  // Far away: more than a screen beyond what is wanted.
  const int keep_first = std::min(first, ahead_first) - screen;
  const int keep_last = std::max(last, ahead_last) + screen;
  for (auto it = asked_.begin(); it != asked_.end();) {
    if (*it < keep_first || *it > keep_last) {
      loader_->CallOff(KeyOf(*it));
      it = asked_.erase(it);
    } else {
      ++it;
    }
  }
  const QSize size = PictureSize();
  auto ask = [&](int from, int to) {
    for (int row = from; row <= to; ++row) {
      if (model_->HasPicture(row) || model_->HasFailed(row) || asked_.contains(row)) continue;
      asked_.insert(row);
      loader_->Load(KeyOf(row), SourceOf(row, false), size);
    }
  };
  ask(first, last);
  if (!harvesting_) ask(ahead_first, ahead_last);
}

void PhotoGridWindow::SetHarvesting(bool harvesting) {
  if (harvesting_ == harvesting) return;
  harvesting_ = harvesting;
  loader_->GiveWay(harvesting);
  if (!harvesting_) ScheduleLoads();
}

QString PhotoGridWindow::StatusText() const {
  const auto [first, last] = RowsInView();
  int shown = 0;
  for (int row = first; row <= last; ++row) shown += model_->HasPicture(row) ? 1 : 0;
  // Every listed photo, those the grid has not taken in yet too.
  const auto rows = static_cast<long long>(photos_->size());
  const QString marked =
      model_->Marked() > 0 ? QString(" (%1 new)").arg(Grouped(model_->Marked())) : QString();
  return QString("%1 %2%3 \u00b7 %4 shown \u00b7 %5 loading \u00b7 %6 failed")
      .arg(Grouped(rows), rows == 1 ? "photo" : "photos", marked, Grouped(shown),
           Grouped(static_cast<long long>(asked_.size())), Grouped(model_->Failed()));
}

void PhotoGridWindow::MarkNew(int rows) {
  model_->SetMarked(rows);
  ShowStatus();
}

bool PhotoGridWindow::Settled() const {
  return !grow_timer_->isActive() && !load_timer_->isActive() && asked_.empty();
}

void PhotoGridWindow::ShowStatus() {
  const QString text = StatusText();
  if (status_->text() != text) status_->setText(text);
}

bool PhotoGridWindow::ViewerShown() const {
  return pages_->currentWidget() == viewer_;
}

void PhotoGridWindow::OpenViewer(int row) {
  if (row < 0 || row >= model_->rowCount()) return;
  pages_->setCurrentWidget(viewer_);
  viewer_->setFocus();
  ShowInViewer(row);
}

void PhotoGridWindow::ShowInViewer(int row) {
  if (viewer_row_ >= 0 && viewer_row_ != row) loader_->CallOff(ViewerKeyOf(viewer_row_));
  viewer_row_ = row;
  viewer_picture_->clear();
  viewer_picture_->setText("Loading\u2026");
  viewer_caption_->setText(QString::fromStdString(std::string(photos_->Full(row))));
  grid_->setCurrentIndex(model_->index(row));
  const QSize size = viewer_picture_->size().expandedTo({64, 64});
  loader_->Load(ViewerKeyOf(row), SourceOf(row, true), size, /*fit=*/true);
}

void PhotoGridWindow::CloseViewer() {
  if (viewer_row_ >= 0) loader_->CallOff(ViewerKeyOf(viewer_row_));
  viewer_row_ = -1;
  if (!ViewerShown()) return;
  pages_->setCurrentWidget(grid_);
  ShowEmptyOrGrid();
  grid_->setFocus();
  ScheduleLoads();
}

std::vector<int> PhotoGridWindow::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : grid_->selectionModel()->selectedIndexes()) {
    rows.push_back(index.row());
  }
  if (rows.empty() && grid_->currentIndex().isValid()) rows.push_back(grid_->currentIndex().row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

void PhotoGridWindow::SaveSelected() {
  ChosenPhotos chosen;
  for (const int row : SelectedRows()) {
    chosen.emplace_back(std::string(photos_->Full(row)), photos_->Page(row));
  }
  if (!chosen.empty() && OnSaveSelected) OnSaveSelected(std::move(chosen));
}

void PhotoGridWindow::OpenSelectedInBrowser() {
  for (const int row : SelectedRows()) OpenInBrowser(std::string(photos_->Full(row)), this);
}

void PhotoGridWindow::CopySelectedAddresses() {
  QString text;
  for (const int row : SelectedRows()) {
    text += QString::fromStdString(std::string(photos_->Full(row))) + "\n";
  }
  QGuiApplication::clipboard()->setText(text);
}

bool PhotoGridWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && watched == grid_) ScheduleLoads();
  if (event->type() == QEvent::Show && watched == grid_) ScheduleLoads();
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (watched == grid_ && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
      OpenViewer(grid_->currentIndex().row());
      return true;
    }
    if (watched == viewer_) {
      switch (key->key()) {
        case Qt::Key_Escape:
          CloseViewer();
          return true;
        case Qt::Key_Left:
          if (viewer_row_ > 0) ShowInViewer(viewer_row_ - 1);
          return true;
        case Qt::Key_Right:
          if (viewer_row_ + 1 < model_->rowCount()) ShowInViewer(viewer_row_ + 1);
          return true;
        default:
          break;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PhotoGridWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && ViewerShown()) {
    CloseViewer();
    return;
  }
  QWidget::keyPressEvent(event);
}

void PhotoGridWindow::closeEvent(QCloseEvent* event) {
  // Nothing of this window goes on once it is closed.
  status_timer_->stop();
  load_timer_->stop();
  loader_->CallOffAll();
  asked_.clear();
  QWidget::closeEvent(event);
}

}  // namespace picvault
