// The photo grid: its rows, where each cell's picture comes from, the disk cache, loading only
// what is looked at, and using it from the keyboard.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/form1.h"
#include "grid/listed_photos.h"
#include "grid/photo_grid_window.h"
#include "grid/picture_decoding.h"
#include "grid/thumbnail_cache.h"
#include "grid/thumbnail_loader.h"
#include "photos/photo_folder.h"
#include "tests/picture_fixtures.h"
#include "tests/qt_wait.h"
#include "tests/test_support.h"
#include "tests/window_fixture.h"
#include "toolkit/controls.h"
#include "tools/sample_gallery.h"

namespace picvault {
namespace {

using namespace std::chrono_literals;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;
using V = std::vector<std::string>;
using testing::kCacheHome;
using testing::kStateHome;
using testing::SetEnv;
using testing::UnsetEnv;

namespace fs = std::filesystem;

// Pictures at /img/N_6.jpg (thumbnails) and /img/N_7.jpg (full size), each a JPEG of its own,
// answered after `delay`; the rows in `missing` answer 404, those in `bodies` their bytes. Counts
// the requests for each path, and the most it answered at once.
class PictureServer {
 public:
  explicit PictureServer(std::chrono::milliseconds delay = 0ms, std::set<int> missing = {},
                         std::map<int, std::string> bodies = {})
      : delay_(delay), missing_(std::move(missing)), bodies_(std::move(bodies)) {
    server_.server().Get(
        R"(/img/(\d+)_([67])\.jpg)", [this](const httplib::Request& req, httplib::Response& res) {
          {
            std::lock_guard lock(mutex_);
            ++asked_[req.path];
            most_at_once_ = std::max(most_at_once_, ++at_once_);
          }
          std::this_thread::sleep_for(delay_);
          {
            std::lock_guard lock(mutex_);
            --at_once_;
          }
          const int row = std::atoi(std::string(req.matches[1]).c_str());
          if (missing_.contains(row)) {
            res.status = 404;
            return;
          }
          if (const auto body = bodies_.find(row); body != bodies_.end()) {
            res.set_content(body->second, "image/jpeg");
            return;
          }
          res.set_content(sample::SampleGallery::Thumbnail(req.path), "image/jpeg");
        });
    server_.Start();
  }
  std::string Address(int row, bool thumbnail) const {
    return server_.base() + "/img/" + std::to_string(row) + (thumbnail ? "_6.jpg" : "_7.jpg");
  }
  std::map<std::string, int> Asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  int AskedFor(int row, bool thumbnail) const {
    const auto asked = Asked();
    const auto found =
        asked.find("/img/" + std::to_string(row) + (thumbnail ? "_6.jpg" : "_7.jpg"));
    return found == asked.end() ? 0 : found->second;
  }
  int MostAtOnce() const {
    std::lock_guard lock(mutex_);
    return most_at_once_;
  }
  std::string base() const { return server_.base(); }

 private:
  const std::chrono::milliseconds delay_;
  const std::set<int> missing_;
  const std::map<int, std::string> bodies_;  // rows answered with these bytes
  mutable std::mutex mutex_;
  std::map<std::string, int> asked_;
  int at_once_ = 0, most_at_once_ = 0;
  testing::LoopbackServer server_;
};

// `rows` photos of `server`, a page of ten at a time; with thumbnails of their own or not.
void List(ListedPhotos& photos, const PictureServer& server, int rows, bool thumbnails = true) {
  for (int first = 0; first < rows; first += 10) {
    LineBlock full;
    LineVariants small;
    for (int row = first; row < std::min(rows, first + 10); ++row) {
      full.Append(server.Address(row, false));
      if (thumbnails) small.Append(server.Address(row, false), server.Address(row, true));
    }
    photos.AddPage(server.base() + "/page/" + std::to_string(first / 10 + 1), std::move(full),
                   std::move(small));
  }
}

class GridTest : public ::testing::Test {
 protected:
  void SetUp() override { SetEnv(kStateHome, state_.path().string()); }
  void TearDown() override {
    delete window_;
    UnsetEnv(kStateHome);
  }
  PhotoGridWindow* Open(std::string photo_folder = {}, bool harvesting = false) {
    PhotoSaverOptions fetch;
    fetch.policy.retries = 0;
    fetch.private_hosts = true;
    window_ = new PhotoGridWindow(
        &photos_, {fetch, cache_.path().string(), 64ull << 20, std::move(photo_folder), "bob"});
    window_->SetHarvesting(harvesting);
    window_->resize(900, 640);
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_));
    return window_;
  }
  // Waits until nothing is loading and the cells in view have their pictures or failed.
  bool Settled() {
    return WaitUntil([this] { return window_->Settled(); }, 10000);
  }
  PhotoGridModel::State StateOf(int row) const {
    return static_cast<PhotoGridModel::State>(
        window_->Model()->data(window_->Model()->index(row), PhotoGridModel::kStateRole).toInt());
  }

  TempFolder cache_, state_;
  ListedPhotos photos_;
  PhotoGridWindow* window_ = nullptr;
};

TEST(ListedPhotos, RowsInListOrderWithTheirThumbnailsAndPages) {
  ListedPhotos photos;
  LineVariants ab;
  ab.Append("a7", "a6");
  ab.Append("b7", "b6");
  photos.AddPage("p1", LineBlock(V{"a7", "b7"}), ab);
  photos.AddPage("p2", LineBlock(V{"c7"}), {});  // no thumbnail rule: the photo itself
  photos.AddPage("p3", LineBlock(), {});         // a page without photos adds no rows
  ASSERT_EQ(photos.size(), 3u);
  EXPECT_EQ(
      V({std::string(photos.Full(0)), std::string(photos.Full(1)), std::string(photos.Full(2))}),
      (V{"a7", "b7", "c7"}));
  EXPECT_EQ(photos.Thumbnail(1), "b6");
  EXPECT_EQ(photos.Thumbnail(2), "c7");
  // Each thumbnail's address comes back whole, however it differs from its photo's.
  const std::string long_part(70000, 'x');
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"http://v/p/12_7.jpg", "http://v/p/12_6.jpg"},  // one character apart
      {"http://v/p/1.jpg", "http://v/p/1.jpg"},        // the same
      {"aXa", "aa"},                                   // what begins and ends them overlaps
      {"http://v/p/aaaaaaaaaaaa_7.jpg", "http://v/p/aaaaaaaaaaa_7.jpg"},  // by whole words
      {"ab", "aXYb"},                                                     // longer than the photo's
      {"abc", ""},                                                        // none
      {long_part + "7", long_part + "6"},  // longer than a kept length can say
      {"7" + long_part, "6" + long_part},
      // Lines that differ alike share one edit, counted from their ends or their starts.
      {"http://v/p/1_7.jpg", "http://v/p/1_6.jpg"},
      {"http://v/p/123_7.jpg", "http://v/p/123_6.jpg"},
      {"http://v/full/1.jpg", "http://v/thumb/1.jpg"},
      {"http://v/full/123.jpg", "http://v/thumb/123.jpg"},
      {"http://v/full/9_7.jpg", "http://v/full/9_6.jpg"},
  };
  LineBlock full;
  LineVariants small;
  for (const auto& [photo, thumbnail] : pairs) {
    full.Append(photo);
    small.Append(photo, thumbnail);
  }
  photos.AddPage("p4", full, small);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(photos.Thumbnail(3 + i), pairs[i].second) << i;
    EXPECT_EQ(photos.Full(3 + i), pairs[i].first) << i;
  }
  EXPECT_EQ(photos.Page(1), "p1");
  EXPECT_EQ(photos.Page(2), "p2");
  EXPECT_THROW(photos.Full(3 + pairs.size()), std::out_of_range);
  const std::size_t generation = photos.Generation();
  photos.Clear();
  EXPECT_TRUE(photos.empty());
  EXPECT_NE(photos.Generation(), generation);
}

// Cells come from their cheapest source: the saved photo's file, else the thumbnail's address,
// else (no thumbnail rule) the full-size photo's; the grid grows as pages are listed.
// A picture is scaled to cover its cell and cut to it, centred, whichever reader decodes it;
// a ready picture of the size and format it decodes to is decoded into, another is left alone.
TEST(DecodePicture, CutToTheCellCentredAndIntoReadyMemory) {
  // 320 by 160: a red quarter, a green half, a blue quarter.
  QImage stripes(320, 160, QImage::Format_RGB32);
  stripes.fill(Qt::green);
  for (int y = 0; y < 160; ++y) {
    for (int x = 0; x < 80; ++x) {
      stripes.setPixel(x, y, qRgb(255, 0, 0));
      stripes.setPixel(319 - x, y, qRgb(0, 0, 255));
    }
  }
  auto encoded = [&](const char* format) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    stripes.save(&buffer, format, 95);
    return buffer.data();
  };
  auto green = [](QRgb pixel) {
    return qGreen(pixel) > 200 && qRed(pixel) < 60 && qBlue(pixel) < 60;
  };
  for (const char* format : {"PNG", "JPG"}) {
    SCOPED_TRACE(format);
    const QByteArray bytes = encoded(format);
    QString error;
    const QImage cell = DecodePicture(bytes, QSize(80, 80), false, &error);
    ASSERT_EQ(cell.size(), QSize(80, 80)) << error.toStdString();
    EXPECT_EQ(cell.format(), QImage::Format_RGB32);
    for (const QPoint at : {QPoint(1, 1), QPoint(78, 1), QPoint(40, 40), QPoint(1, 78)}) {
      EXPECT_TRUE(green(cell.pixel(at))) << at.x() << "," << at.y();
    }
    EXPECT_EQ(DecodePicture(bytes, QSize(80, 80), true, &error).size(), QSize(80, 40));  // fit
  }
  const QByteArray jpeg = encoded("JPG");
  QString error;
  QImage ready(80, 80, QImage::Format_RGB32);
  const uchar* memory = ready.constBits();
  const QImage into = DecodePicture(jpeg, QSize(80, 80), false, &error, &ready);
  EXPECT_TRUE(ready.isNull());
  EXPECT_EQ(into.constBits(), memory);
  EXPECT_EQ(into, DecodePicture(jpeg, QSize(80, 80), false, &error));
  QImage other(96, 96, QImage::Format_RGB32);
  DecodePicture(jpeg, QSize(80, 80), false, &error, &other);
  EXPECT_EQ(other.size(), QSize(96, 96));
  EXPECT_TRUE(DecodePicture("no picture", QSize(80, 80), false, &error).isNull());
  EXPECT_TRUE(error.startsWith("not a picture")) << error.toStdString();
}

TEST_F(GridTest, EachCellFromItsCheapestSource) {
  PictureServer server;
  List(photos_, server, 10);
  // Row 0's photo is saved in the photo folder, as its index says.
  TempFolder folder;
  WriteFile(folder.path() / "zero.jpg", sample::SampleGallery::Thumbnail("/zero"));
  WriteFile(folder.path() / kPhotoIndexName, "{\"address\":\"" + server.Address(0, false) +
                                                 "\",\"file\":\"zero.jpg\",\"bytes\":1}\n");
  Open(folder.path().string());
  ASSERT_TRUE(Settled());
  EXPECT_EQ(window_->Model()->rowCount(), 10);
  EXPECT_EQ(server.AskedFor(0, true) + server.AskedFor(0, false), 0);  // read from the disk
  EXPECT_EQ(StateOf(0), PhotoGridModel::State::kShown);
  for (int row = 1; row < 10; ++row) {
    EXPECT_EQ(server.AskedFor(row, true), 1) << row;
    EXPECT_EQ(server.AskedFor(row, false), 0) << row;
    EXPECT_EQ(StateOf(row), PhotoGridModel::State::kShown) << row;
  }
  const QString tip =
      window_->Model()->data(window_->Model()->index(0), Qt::ToolTipRole).toString();
  EXPECT_EQ(tip.toStdString(),
            server.Address(0, false) + "\n" + (folder.path() / "zero.jpg").string());

  // A page listed while the grid is open adds its cells; without a thumbnail rule, a cell shows
  // the full-size photo.
  LineBlock more;
  more.Append(server.Address(10, false));
  photos_.AddPage("p", std::move(more), LineVariants());
  window_->Grow();
  ASSERT_TRUE(WaitUntil([&] { return StateOf(10) == PhotoGridModel::State::kShown; }, 10000));
  EXPECT_EQ(server.AskedFor(10, false), 1);
  EXPECT_EQ(server.AskedFor(10, true), 0);
  EXPECT_TRUE(window_->StatusText().startsWith("11 photos \u00b7 11 shown \u00b7 0 loading"))
      << window_->StatusText().toStdString();

  // Cleared: the grid says so.
  photos_.Clear();
  window_->Reset("ann", "");
  EXPECT_EQ(window_->Model()->rowCount(), 0);
  EXPECT_EQ(window_->windowTitle(), "Photos \u2014 ann");
}

// The disk cache: a thumbnail fetched once is read from the disk next time; one that does not
// decode is dropped and fetched again; the cache keeps no more than its bound, the oldest going
// first, and never a file half written.
TEST_F(GridTest, DiskCacheOfThumbnails) {
  PictureServer server;
  List(photos_, server, 4);
  Open();
  ASSERT_TRUE(Settled());
  delete window_;
  window_ = nullptr;
  ThumbnailCache cache(cache_.path().string(), 64ull << 20);
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(cache.Read(server.Address(row, true)),
              sample::SampleGallery::Thumbnail("/img/" + std::to_string(row) + "_6.jpg"))
        << row;
  }
  WriteFile(cache.PathOf(server.Address(2, true)), "\xFF\xD8 torn");
  Open();
  ASSERT_TRUE(Settled());
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(server.AskedFor(row, true), row == 2 ? 2 : 1) << row;
    EXPECT_EQ(StateOf(row), PhotoGridModel::State::kShown) << row;
  }
  EXPECT_EQ(cache.Read(server.Address(2, true))->size(),
            sample::SampleGallery::Thumbnail("/img/2_6.jpg").size());

  // Bounded: three pictures of 1,000 bytes in a cache of 2,500.
  TempFolder small;
  ThumbnailCache bounded(small.path().string(), 2500);
  for (const char* address : {"a", "b", "c"}) {
    bounded.Store(address, std::string(1000, *address));
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(bounded.Read("a").has_value());
  EXPECT_EQ(bounded.Read("b"), std::string(1000, 'b'));
  EXPECT_EQ(bounded.Read("c"), std::string(1000, 'c'));
  EXPECT_EQ(bounded.Bytes(), 2000u);
  EXPECT_EQ(small.FileNames().size(), 2u);  // no temporary file left beside them
  // What a cache made before holds counts from the start, the oldest going first. Files
  // written within one tick of the kernel's clock carry one time (on a loaded machine even 5 ms
  // apart), so b is made plainly the older.
  std::filesystem::last_write_time(
      bounded.PathOf("b"),
      std::filesystem::last_write_time(bounded.PathOf("c")) - std::chrono::seconds(10));
  ThumbnailCache again(small.path().string(), 1500);
  EXPECT_EQ(again.Bytes(), 1000u);
  EXPECT_EQ(again.Read("c"), std::string(1000, 'c'));
}

// Scrolling past 1,000 cells asks only for the cells that came into view (and a screen ahead),
// and calls off those scrolled far away before they came.
TEST_F(GridTest, OnlyWhatIsLookedAtIsFetched) {
  PictureServer server(150ms);
  List(photos_, server, 2000);
  Open();
  QScrollBar* bar = window_->Grid()->verticalScrollBar();
  std::set<int> ever_in_view;
  const int per_screen = 5 * 3;  // at least: 900 x 640 holds 5 columns of 3 rows of 168
  const QRect area = window_->Grid()->viewport()->rect();
  for (int step = 0; step <= 40; ++step) {
    bar->setValue(bar->maximum() * step / 40);
    QTest::qWait(20);
    for (int row = 0; row < 2000; ++row) {
      if (window_->Grid()->visualRect(window_->Model()->index(row)).intersects(area)) {
        ever_in_view.insert(row);
      }
    }
  }
  ASSERT_TRUE(Settled());
  const auto asked = server.Asked();
  int transfers = 0;
  for (const auto& [path, count] : asked) transfers += count;
  EXPECT_GE(static_cast<int>(ever_in_view.size()), per_screen);
  EXPECT_LE(transfers, 2 * static_cast<int>(ever_in_view.size()))
      << transfers << " transfers for " << ever_in_view.size() << " cells in view";
  EXPECT_LT(transfers, 400);
  // The cells now in view are shown.
  const QModelIndex last_cell = window_->Model()->index(1999);
  EXPECT_EQ(StateOf(last_cell.row()), PhotoGridModel::State::kShown);
}

// While a harvest runs the grid loads what is in view, one picture at a time, and nothing
// ahead, and keeps the thumbnails for the disk cache until the harvest has ended; the screen
// ahead comes then, several at a time.
TEST_F(GridTest, WhileAHarvestRunsOnlyTheCellsInViewAreLoaded) {
  PictureServer server(5ms);
  List(photos_, server, 600);
  Open({}, /*harvesting=*/true);
  ASSERT_TRUE(Settled());
  auto transfers = [&server] {
    int count = 0;
    for (const auto& [path, times] : server.Asked()) count += times;
    return count;
  };
  const auto [first, last] = window_->RowsInView();
  const int screen = last - first + 1;
  ASSERT_GT(screen, 0);
  EXPECT_EQ(transfers(), screen);
  EXPECT_EQ(server.MostAtOnce(), 1);
  // Screens scrolled past before the view rests are not loaded at all; where it rests is.
  QScrollBar* bar = window_->Grid()->verticalScrollBar();
  for (int step = 1; step <= 3; ++step) {
    bar->setValue(step * bar->pageStep());
    QTest::qWait(1);  // the event loop runs: a load not held back until the view rests begins
  }
  const auto [rest_first, rest_last] = window_->RowsInView();
  ASSERT_GT(rest_first, 2 * screen);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(transfers(), screen + (rest_last - rest_first + 1));
  EXPECT_EQ(server.AskedFor(first + screen, true), 0);  // passed by
  EXPECT_EQ(cache_.FileNames().size(), 0u);
  const int before = transfers();
  window_->SetHarvesting(false);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(transfers(), before + (rest_last - rest_first + 1));  // the screen ahead, now
  EXPECT_GT(server.MostAtOnce(), 1);
  EXPECT_TRUE(
      WaitUntil([&] { return static_cast<int>(cache_.FileNames().size()) == transfers(); }, 10000))
      << cache_.FileNames().size() << " in the disk cache of " << transfers();
}

TEST_F(GridTest, FailedCellSaysWhyAndTheStatusCountsIt) {
  PictureServer server(0ms, {3});
  List(photos_, server, 5);
  Open();
  ASSERT_TRUE(Settled());
  EXPECT_EQ(StateOf(3), PhotoGridModel::State::kFailed);
  const QString tip =
      window_->Model()->data(window_->Model()->index(3), Qt::ToolTipRole).toString();
  EXPECT_EQ(tip.toStdString(), server.Address(3, false) + "\nHTTP 404");
  EXPECT_EQ(window_->StatusText(), "5 photos \u00b7 4 shown \u00b7 0 loading \u00b7 1 failed");
}

// What a viewer may serve as a picture that would cost too much to decode, or is none Picvault
// shows, fails its cell and nothing else, whatever its address and Content-Type say; the viewer
// pane says the same.
TEST_F(GridTest, PicturesThatCostTooMuchOrAreNoneFailTheirCellOnly) {
  const std::map<int, std::string> served = {
      {1, testing::JpegHeader(0xC2, 9000, 9000, {0x22, 0x11, 0x11}, 1)},
      {2, testing::PngHeader(30000, 30000, 8)},
      {3, testing::JpegHeader(0xC0, 65000, 65000, {0x11}, 1)},
      {4, "BM\x36\x00\x00\x00 a bitmap"},
      {5, "\xFF\xD8\xFF\xE0 cut short"},
  };
  const std::map<int, std::string> causes = {
      {1, "too large to show here: 9000 x 9000, progressive JPEG"},
      {2, "too large to show here: 30000 x 30000, PNG"},
      {3, "too large to show here: 65000 x 65000, JPEG"},
      {4, "not a picture Picvault shows: BMP"},
      {5, "not a picture: JPEG header without a size"},
  };
  PictureServer server(0ms, {}, served);
  List(photos_, server, 7);
  Open();
  ASSERT_TRUE(Settled());
  for (int row = 0; row < 7; ++row) {
    SCOPED_TRACE(row);
    const QString tip =
        window_->Model()->data(window_->Model()->index(row), Qt::ToolTipRole).toString();
    if (const auto cause = causes.find(row); cause != causes.end()) {
      EXPECT_EQ(StateOf(row), PhotoGridModel::State::kFailed);
      EXPECT_EQ(tip.toStdString(), server.Address(row, false) + "\n" + cause->second);
    } else {
      EXPECT_EQ(StateOf(row), PhotoGridModel::State::kShown);
    }
  }
  window_->Grid()->setCurrentIndex(window_->Model()->index(1));
  QTest::keyClick(window_->Grid(), Qt::Key_Return);
  ASSERT_TRUE(window_->ViewerShown());
  EXPECT_TRUE(WaitUntil(
      [&] { return window_->ViewerPicture()->text() == QString::fromStdString(causes.at(1)); },
      10000))
      << window_->ViewerPicture()->text().toStdString();
  EXPECT_EQ(DecodingBudget::Shared().InUse(), 0u);
}

// From the keyboard: Ctrl+A, the arrows across the grid, Enter into the viewer pane, the arrows,
// Escape back; the cell size with Ctrl+plus and Ctrl+minus, kept for the next window; Copy address.
TEST_F(GridTest, KeyboardPaths) {
  PictureServer server;
  List(photos_, server, 12);
  Open();
  ASSERT_TRUE(Settled());
  QListView* grid = window_->Grid();
  grid->setFocus();
  QTest::keyClick(grid, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(grid->selectionModel()->selectedIndexes().size(), 12);
  // The arrows go from cell to cell as they lie: Down to the one below.
  const int columns = grid->viewport()->width() / grid->gridSize().width();
  ASSERT_GE(columns, 2);
  grid->setCurrentIndex(window_->Model()->index(1));
  QTest::keyClick(grid, Qt::Key_Down);
  EXPECT_EQ(grid->currentIndex().row(), 1 + columns);
  QTest::keyClick(grid, Qt::Key_Right);
  QTest::keyClick(grid, Qt::Key_Up);
  EXPECT_EQ(grid->currentIndex().row(), 2);
  grid->setCurrentIndex(window_->Model()->index(4));
  QTest::keyClick(grid, Qt::Key_Return);
  ASSERT_TRUE(window_->ViewerShown());
  ASSERT_TRUE(WaitUntil([&] { return !window_->ViewerPicture()->pixmap().isNull(); }, 10000));
  EXPECT_EQ(server.AskedFor(4, false), 1);  // the full size, for the viewer
  QWidget* viewer = window_->ViewerPicture()->parentWidget();
  QTest::keyClick(viewer, Qt::Key_Right);
  ASSERT_TRUE(WaitUntil([&] { return server.AskedFor(5, false) == 1; }, 10000));
  QTest::keyClick(viewer, Qt::Key_Left);
  QTest::keyClick(viewer, Qt::Key_Left);
  ASSERT_TRUE(WaitUntil([&] { return server.AskedFor(3, false) == 1; }, 10000));
  QTest::keyClick(viewer, Qt::Key_Escape);
  EXPECT_FALSE(window_->ViewerShown());
  EXPECT_EQ(grid->currentIndex().row(), 3);

  EXPECT_EQ(window_->CellSize(), PhotoGridWindow::kDefaultCell);
  QTest::keyClick(window_, Qt::Key_Plus, Qt::ControlModifier);
  QTest::keyClick(window_, Qt::Key_Plus, Qt::ControlModifier);
  EXPECT_EQ(window_->CellSize(), PhotoGridWindow::kDefaultCell + 2 * PhotoGridWindow::kCellStep);
  for (int i = 0; i < 10; ++i) QTest::keyClick(window_, Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_EQ(window_->CellSize(), PhotoGridWindow::kSmallestCell);
  // The cells are asked for again at their new size.
  ASSERT_TRUE(WaitUntil([&] { return StateOf(0) == PhotoGridModel::State::kShown; }, 10000));
  delete window_;
  window_ = nullptr;
  Open();
  EXPECT_EQ(window_->CellSize(), PhotoGridWindow::kSmallestCell);  // remembered

  window_->Grid()->setCurrentIndex(window_->Model()->index(1));
  window_->Grid()->selectionModel()->select(window_->Model()->index(1),
                                            QItemSelectionModel::ClearAndSelect);
  std::vector<std::pair<std::string, std::string>> chosen;
  window_->OnSaveSelected = [&chosen](ChosenPhotos photos) { chosen = std::move(photos); };
  QTest::keyClick(window_, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(chosen, (ChosenPhotos{{server.Address(1, false), server.base() + "/page/1"}}));
}

TEST_F(GridTest, EveryControlHasAnAccessibleName) {
  PictureServer server;
  List(photos_, server, 1);
  Open();
  for (QWidget* widget : window_->findChildren<QWidget*>()) {
    if (widget->isWindow() || widget->inherits("QScrollBar") ||
        widget->inherits("QStackedWidget") || widget->parentWidget() == nullptr ||
        widget->objectName().startsWith("qt_")) {
      continue;
    }
    if (widget->inherits("QAbstractButton") || widget->inherits("QAbstractItemView") ||
        widget->inherits("QLabel") || widget->focusPolicy() != Qt::NoFocus) {
      EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->metaObject()->className();
    }
  }
}

// From the main window: File > Show photos over a harvest's list, and Save selected saving just
// the photos chosen, with the main window's progress.
class GridInWindowTest : public testing::WithWindow<::testing::Test> {
 protected:
  void TearDown() override {
    UnsetEnv("PICVAULT_PHOTO_FOLDER");
    UnsetEnv("PICVAULT_VIEWER_HOST");
    UnsetEnv(kCacheHome);
    UnsetEnv(kStateHome);
    WithWindow::TearDown();
  }
};

TEST_F(GridInWindowTest, SaveSelectedSavesJustThose) {
  PictureServer pictures;
  testing::LoopbackServer viewer;
  viewer.server().Get("/n/bob", [&pictures](const httplib::Request&, httplib::Response& res) {
    std::string html;
    for (int row = 0; row < 6; ++row) {
      html += "<img src=\"" + pictures.Address(row, true) + "\">\n";
    }
    res.set_content(html, "text/html");
  });
  viewer.Start();
  TempFolder photos, cache, state;
  SetEnv("PICVAULT_VIEWER_HOST", viewer.host().c_str());
  SetEnv("PICVAULT_PHOTO_FOLDER", photos.path().string());
  SetEnv(kCacheHome, cache.path().string());
  SetEnv(kStateHome, state.path().string());
  form_->Edit1->setText("bob");
  form_->Image2Click(form_->Image2);
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(form_->Photos().size(), 6u);

  form_->ShowPhotos1Click(form_->ShowPhotos1);
  PhotoGridWindow* grid = form_->PhotoGrid();
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->windowTitle(), "Photos \u2014 bob");
  ASSERT_TRUE(WaitUntil([&] { return grid->StatusText().contains("6 shown"); }, 10000))
      << grid->StatusText().toStdString();
  EXPECT_EQ(pictures.AskedFor(2, true), 1);  // the thumbnail rule of the built-in profile
  auto* selection = grid->Grid()->selectionModel();
  selection->select(grid->Model()->index(1), QItemSelectionModel::Select);
  selection->select(grid->Model()->index(4), QItemSelectionModel::Select);
  QTest::keyClick(grid, Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(WaitUntil([&] { return form_->PB1->isHidden(); }, 10000));
  EXPECT_EQ(form_->StatusBar1->PanelText(0), "Saved 2 photos");
  V saved;
  for (const auto& entry : fs::directory_iterator(photos.path() / "bob")) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(".picvault-photos.")) saved.push_back(name);
  }
  std::sort(saved.begin(), saved.end());
  EXPECT_EQ(saved, (V{"1_7.jpg", "4_7.jpg"}));
  EXPECT_EQ(ReadFile(photos.path() / "bob" / "4_7.jpg"),
            sample::SampleGallery::Thumbnail("/img/4_7.jpg"));
  // Saved now: the grid takes those two from their files from here on.
  EXPECT_EQ(grid->Model()->SavedFile(4), (photos.path() / "bob" / "4_7.jpg").string());

  // A new harvest empties the grid with the list.
  form_->Image2Click(form_->Image2);
  ASSERT_TRUE(WaitIdle());
  grid->close();
}

}  // namespace
}  // namespace picvault
