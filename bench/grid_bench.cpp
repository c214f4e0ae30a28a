// The photo grid's figures, offscreen:
//
//   grid_bench open ROWS                 the window opened on ROWS listed addresses: time to its
//                                        first painted frame
//   grid_bench scroll ROWS HOST [SCREENS]
//                                        ROWS thumbnails on HOST, scrolled from the top to the
//                                        end (or SCREENS screens down) and back at 20 screens a
//                                        second: the longest stall of the user-interface thread
//                                        (and of it, the thread's own work and its wait for a
//                                        processor), the longest own work in one stall, peak
//                                        memory, transfers begun against the cells ever in view
//   grid_bench screen HOST SOURCE DIR    a screen of 48 cells from SOURCE: "network" (an empty
//                                        cache in DIR), "cache" (the cache DIR holds them), or
//                                        "saved" (the photo folder DIR holds them): time until
//                                        all are painted
//
// Addresses are http://HOST/photos/bench/ID_6.jpg (thumbnails) and ..._7.jpg (full size).

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QListView>
#include <QScrollBar>
#include <QTimer>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "grid/listed_photos.h"
#include "grid/photo_grid_window.h"
#include "net/curl_transfer.h"
#include "store/memory_reuse.h"
#include "toolkit/application.h"

namespace {

using picvault::PhotoGridModel;
using picvault::PhotoGridWindow;

std::string Address(const std::string& host, int row, bool thumbnail) {
  return "http://" + host + "/photos/bench/" + std::to_string(1000000 + row) +
         (thumbnail ? "_6.jpg" : "_7.jpg");
}

void List(picvault::ListedPhotos& photos, const std::string& host, int rows) {
  for (int first = 0; first < rows; first += 50) {
    picvault::LineBlock full;
    picvault::LineVariants small;
    for (int row = first; row < std::min(rows, first + 50); ++row) {
      full.Append(Address(host, row, false));
      small.Append(Address(host, row, false), Address(host, row, true));
    }
    photos.AddPage("http://" + host + "/n/bench", std::move(full), std::move(small));
  }
}

long PeakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The calling thread's time on a processor and waiting for one (in nanoseconds); `wall` is the
// caller's.
struct Stall {
  qint64 wall = 0, work = 0, waited = 0;
};

class SchedStat {
 public:
  SchedStat() : fd_(open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
  ~SchedStat() {
    if (fd_ >= 0) close(fd_);
  }
  SchedStat(const SchedStat&) = delete;
  SchedStat& operator=(const SchedStat&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

Stall ReadStall(const SchedStat& schedstat) {
  char text[96] = {};
  Stall stall;
  if (schedstat.fd() >= 0 && pread(schedstat.fd(), text, sizeof text - 1, 0) > 0) {
    long long ran = 0, waited = 0;
    if (std::sscanf(text, "%lld %lld", &ran, &waited) == 2) stall.waited = waited;
  }
  // The file's time on a processor is brought up to date only when the thread leaves one; the
  // clock is exact.
  timespec cpu{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
  stall.work = cpu.tv_sec * 1'000'000'000LL + cpu.tv_nsec;
  return stall;
}

// Calls `on_paint` once the first paint of the object it watches is done.
class PaintWatch : public QObject {
 public:
  PaintWatch(QObject* parent, std::function<void()> on_paint)
      : QObject(parent), on_paint_(std::move(on_paint)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && on_paint_) {
      // Right after this paint, before anything else the event loop has.
      QTimer::singleShot(0, this, std::exchange(on_paint_, nullptr));
    }
    return false;
  }

 private:
  std::function<void()> on_paint_;
};

PhotoGridWindow* Open(picvault::ListedPhotos& photos, const std::string& cache,
                      const std::string& saved_folder, QSize size) {
  picvault::PhotoSaverOptions fetch;
  fetch.private_hosts = true;
  fetch.policy.retries = 0;
  auto* window = new PhotoGridWindow(&photos, {fetch, cache, 256ull << 20, saved_folder, "bench"});
  window->resize(size);
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(
        stderr,
        "usage: grid_bench open ROWS | scroll ROWS HOST [SCREENS] | screen HOST SOURCE DIR\n");
    return 2;
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  char state[] = "/tmp/grid-bench-state-XXXXXX";
  setenv("XDG_STATE_HOME", mkdtemp(state), 1);
  // As the window program starts: its allocator keeps freed memory.
  picvault::KeepFreedPageMemory();
  picvault::EnsureDownloadServiceReady();
  picvault::TApplication app(argc, argv);
  const std::string mode = argv[1];
  picvault::ListedPhotos photos;
  QElapsedTimer clock;

  if (mode == "open") {
    const int rows = std::atoi(argv[2]);
    List(photos, "127.0.0.1:1", rows);  // nothing answers: only the opening is timed
    clock.start();
    PhotoGridWindow* window = Open(photos, "/tmp/grid-bench-cache-unused", "", {900, 640});
    window->Grid()->viewport()->installEventFilter(new PaintWatch(window, [&] {
      std::printf("rows=%d first_paint_ms=%.1f\n", rows, clock.nsecsElapsed() / 1e6);
      std::fflush(stdout);
      QTimer::singleShot(0, &app, &QApplication::quit);
    }));
    window->show();
    app.exec();
    return 0;
  }

  if (mode == "scroll" && argc >= 4) {
    const int rows = std::atoi(argv[2]);
    List(photos, argv[3], rows);
    char cache[] = "/tmp/grid-bench-cache-XXXXXX";
    PhotoGridWindow* window = Open(photos, mkdtemp(cache), "", {900, 640});
    window->show();
    std::set<int> in_view;
    // Each gap between two beats of a 1-ms timer is a stall; of its length, the thread's own
    // work and its wait for a processor are read from the kernel's account of the thread. The
    // rest of a gap is the machine's (a timer that came late).
    const SchedStat schedstat;
    Stall last{}, longest{};
    qint64 longest_work = 0, longest_to_run = 0, work_at = 0;
    int over_16 = 0;
    auto* heartbeat = new QTimer(window);
    heartbeat->setTimerType(Qt::PreciseTimer);
    heartbeat->setInterval(1);
    QObject::connect(heartbeat, &QTimer::timeout, window, [&] {
      Stall now = ReadStall(schedstat);
      now.wall = clock.nsecsElapsed();
      if (last.wall > 0) {
        const Stall gap{now.wall - last.wall, now.work - last.work, now.waited - last.waited};
        if (gap.wall > longest.wall) longest = gap;
        if (gap.work > longest_work) {
          longest_work = gap.work;
          work_at = now.wall;
        }
        longest_to_run = std::max(longest_to_run, gap.work + gap.waited);
        over_16 += gap.wall > 17'000'000 ? 1 : 0;
      }
      last = now;
    });
    int direction = 1;
    // SCREENS: how far down before turning back (to the end by default).
    int screens_left = argc >= 5 ? std::atoi(argv[4]) : -1;
    auto* scroll = new QTimer(window);
    scroll->setInterval(50);  // 20 screens a second
    QObject::connect(scroll, &QTimer::timeout, window, [&] {
      const auto [first, last] = window->RowsInView();
      for (int row = first; row <= last; ++row) in_view.insert(row);
      QScrollBar* bar = window->Grid()->verticalScrollBar();
      if (direction > 0 && (bar->value() >= bar->maximum() || screens_left-- == 0)) direction = -1;
      if (direction < 0 && bar->value() <= 0) {
        scroll->stop();
        // What was asked for last comes, then the figures.
        QTimer::singleShot(2000, &app, [&] {
          std::printf(
              "rows=%d longest_stall_ms=%.1f peak_mb=%ld transfers=%llu cells_in_view=%zu "
              "ratio=%.2f pictures_mb=%.1f stall_work_ms=%.1f stall_waited_ms=%.1f "
              "longest_work_ms=%.1f longest_to_run_ms=%.1f stalls_over_16=%d ui_cpu_ms=%.0f "
              "work_at_s=%.2f\n",
              rows, std::max<qint64>(0, longest.wall - 1'000'000) / 1e6, PeakKb() / 1024,
              static_cast<unsigned long long>(window->Loader()->TransfersBegun()), in_view.size(),
              static_cast<double>(window->Loader()->TransfersBegun()) / in_view.size(),
              window->Model()->PictureBytes() / 1048576.0, longest.work / 1e6, longest.waited / 1e6,
              longest_work / 1e6, longest_to_run / 1e6, over_16, ReadStall(schedstat).work / 1e6,
              work_at / 1e9);
          std::fflush(stdout);
          app.quit();
        });
        return;
      }
      bar->setValue(bar->value() + direction * window->Grid()->viewport()->height());
    });
    clock.start();
    // The opening is a figure of its own: stalls are counted from the first scroll.
    QTimer::singleShot(500, window, [&] {
      heartbeat->start();
      scroll->start();
    });
    app.exec();
    return 0;
  }

  if (mode == "screen" && argc >= 5) {
    const std::string host = argv[2], source = argv[3], dir = argv[4];
    List(photos, host, 48);
    // 8 columns of 6 rows of cells of 160 pixels and their spacing, and the scroll bar's room.
    const QSize size(8 * 168 + 40, 6 * 168 + 60);
    const std::string cache = source == "saved" ? "/tmp/grid-bench-cache-unused" : dir;
    PhotoGridWindow* window = Open(photos, cache, source == "saved" ? dir : "", size);
    clock.start();
    window->show();
    auto* check = new QTimer(window);
    check->setInterval(1);
    QObject::connect(check, &QTimer::timeout, window, [&] {
      int shown = 0;
      for (int row = 0; row < 48; ++row) {
        shown += window->Model()->HasPicture(row) ? 1 : 0;
      }
      if (shown < 48 && clock.elapsed() < 10000) return;
      check->stop();
      std::printf("source=%s cells=%d shown=%d all_painted_ms=%.1f transfers=%llu\n",
                  source.c_str(), 48, shown, clock.nsecsElapsed() / 1e6,
                  static_cast<unsigned long long>(window->Loader()->TransfersBegun()));
      std::fflush(stdout);
      app.quit();
    });
    check->start();
    app.exec();
    return 0;
  }
  std::fprintf(
      stderr,
      "usage: grid_bench open ROWS | scroll ROWS HOST [SCREENS] | screen HOST SOURCE DIR\n");
  return 2;
}
