// The window and the photo grid on a real X server (Xvfb in CI; the Windows build under Wine on
// it): the sample viewer's gallery harvested, the grid opened, and screenshots of both, the
// grid's showing the cells painted with their pictures, not all placeholders; the window laid
// out at the screen's scale as at 100 %. Skipped unless PICVAULT_SCREENSHOT is set and a display
// is there; .ci/run runs it under xvfb-run. The screenshots go into the folder PICVAULT_SCREENSHOT
// names, else into the build folder.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QScreen>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "app/form1.h"
#include "grid/photo_grid_window.h"
#include "net/curl_transfer.h"
#include "store/program_folder.h"
#include "store/system.h"
#include "tests/private_data_home.h"
#include "tests/qt_wait.h"
#include "tests/test_support.h"
#include "toolkit/application.h"
#include "toolkit/controls.h"
#include "toolkit/tthread.h"

namespace picvault {
namespace {

using namespace std::chrono_literals;

std::string ShotPath(const char* name) {
  const char* folder = std::getenv("PICVAULT_SCREENSHOT");
  const std::string base =
      folder != nullptr && std::filesystem::is_directory(folder) ? folder : PICVAULT_BUILD_DIR;
  return base + "/" + name;
}
using testing::kCacheHome;
using testing::kConfigHome;
using testing::kNowhere;
using testing::kStateHome;
using testing::SetEnv;

std::string StartViewer(testing::ChildProcess& viewer) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string err = viewer.Stderr();
    const auto at = err.find("http://");
    // The line ends in LF, or CR LF where the C library writes text so (Windows).
    if (at != std::string::npos && err.find('\n', at) != std::string::npos) {
      return err.substr(at + 7, err.find_first_of("\r\n", at) - at - 7);
    }
    std::this_thread::sleep_for(5ms);
  }
  return {};
}

TEST(GridScreenshot, CellsArePaintedWithTheirPictures) {
  if (std::getenv("PICVAULT_SCREENSHOT") == nullptr || std::getenv("DISPLAY") == nullptr) {
    GTEST_SKIP() << "set PICVAULT_SCREENSHOT and run under an X server (xvfb-run)";
  }
  testing::ChildProcess viewer(
      {PICVAULT_SAMPLE_VIEWER, "--port", "0", "--pages", "2", "--photos", "40"}, {});
  const std::string host = StartViewer(viewer);
  ASSERT_FALSE(host.empty());
  testing::TempFolder folder, cache, state;
  SetEnv("PICVAULT_VIEWER_HOST", host.c_str());
  SetEnv(kCacheHome, cache.path().string());
  SetEnv(kStateHome, state.path().string());
  OverrideProgramFolder(folder.path().string());

  TForm1 form;
  Form1 = &form;
  form.show();
  form.Edit1->setText("sample");
  form.Image2Click(form.Image2);
  ASSERT_TRUE(WaitUntil([&] { return form.PB1->isHidden() && TThread::LiveCount() == 0; }, 30000));
  ASSERT_EQ(form.Photos().size(), 80u);
  // The window as the Parts lay it out, in pixels at 96 dots per inch, whatever the screen's
  // scale: its picture is that size times the scale.
  QTest::qWait(200);
  const QPixmap window = form.screen()->grabWindow(form.winId());
  window.save(QString::fromStdString(ShotPath("harvest-window.png")));
  const qreal scale = form.devicePixelRatioF();
  EXPECT_EQ(form.Image1->geometry(), QRect(0, 0, 320, 480));
  EXPECT_EQ(form.ListBox1->geometry().size(), QSize(320, 129));
  EXPECT_NEAR(window.width(), form.width() * scale, 2.0) << "scale " << scale;

  form.ShowPhotos1Click(form.ShowPhotos1);
  PhotoGridWindow* grid = form.PhotoGrid();
  ASSERT_NE(grid, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(grid));
  // Every cell in view shows its picture.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const QString status = grid->StatusText();
        return status.contains(" 0 loading") && !status.contains("\u00b7 0 shown");
      },
      15000))
      << grid->StatusText().toStdString();
  QTest::qWait(200);  // the last pictures painted
  const QImage shot = grid->screen()->grabWindow(grid->Grid()->viewport()->winId()).toImage();
  shot.save(QString::fromStdString(ShotPath("grid-screenshot.png")));
  grid->screen()
      ->grabWindow(grid->winId())
      .save(QString::fromStdString(ShotPath("grid-window.png")));

  // The middle of each cell in the first rows: a picture's colour, and different from cell to
  // cell, never the placeholder's.
  const int pitch = static_cast<int>((grid->CellSize() + 8) * grid->devicePixelRatioF());
  const int columns = shot.width() / pitch;
  const int rows = std::min(2, shot.height() / pitch);
  ASSERT_GT(columns, 1);
  std::set<QRgb> colours;
  int placeholders = 0;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const QRgb middle = shot.pixel(column * pitch + pitch / 2, row * pitch + pitch / 2);
      colours.insert(middle);
      placeholders += qRed(middle) == 0x2c && qGreen(middle) == 0x2c && qBlue(middle) == 0x33;
    }
  }
  EXPECT_EQ(placeholders, 0);
  EXPECT_GE(colours.size(), static_cast<std::size_t>(columns * rows / 2))
      << "cells that look alike: " << colours.size() << " colours in " << columns * rows
      << " cells";
  grid->close();
  Form1 = nullptr;
}

}  // namespace
}  // namespace picvault

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Without a screenshot to take (listing the tests, say), no display is needed.
  if (std::getenv("PICVAULT_SCREENSHOT") == nullptr || std::getenv("DISPLAY") == nullptr) {
    picvault::testing::SetEnv("QT_QPA_PLATFORM", "offscreen");
  }
  picvault::testing::SetEnv(picvault::testing::kConfigHome, picvault::testing::kNowhere);
  picvault::EnsureDownloadServiceReady();
  picvault::TApplication app(argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  picvault::testing::RemovePrivateDataHome();
  picvault::EndProcessNow(rc);
}
