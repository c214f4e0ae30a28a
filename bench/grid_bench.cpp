// The photo grid's figures, offscreen:
//
//   grid_bench open ROWS                 the window opened on ROWS listed addresses: time to its
//                                        first painted frame
//   grid_bench scroll ROWS HOST [SCREENS]
//                                        ROWS thumbnails on HOST, scrolled from the top to the
//                                        end (or SCREENS screens down) and back at 20 screens a
//                                        second: the longest stall of the user-interface thread
//                                        (and of it, the thread's own work, its wait for a
//                                        processor and the machine's pauses), the longest stall
//                                        less the machine's pauses, peak memory, transfers begun
//                                        against the cells ever in view
//   grid_bench screen HOST SOURCE DIR    a screen of 48 cells from SOURCE: "network" (an empty
//                                        cache in DIR), "cache" (the cache DIR holds them), or
//                                        "saved" (the photo folder DIR holds them): time until
//                                        all are painted
//   grid_bench pictures HOST KIND...     40 cells whose thumbnails are the pictures KIND... in
//                                        turn (http://HOST/pictures/KIND/ID_6.jpg, as
//                                        bench/make_pictures writes them): time until every cell
//                                        shows its picture or failed, the cells shown and failed,
//                                        peak memory
//
// Addresses are http://HOST/photos/bench/ID_6.jpg (thumbnails) and ..._7.jpg (full size).

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QListView>
#include <QScrollBar>
#include <QTimer>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/paint_watch.h"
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

// Stalls of the user-interface thread, which calls Beat() from a 1-ms timer: each gap between
// two beats, with the thread's own work in it (its CPU clock) and its wait for a processor (its
// schedstat). A thread of its own, real-time where allowed, sleeps a millisecond at a time and
// notes when it woke late: then the machine itself was not running (a virtual machine's host
// busy elsewhere), and no thread of the program could have. A stall less those pauses is the
// program's. (A thread's CPU clock runs on through such a pause if it was on a processor: the
// guest charges it the time, so a stall's "work" can be the machine's too.)
class StallWatch {
 public:
  StallWatch()
      : schedstat_(open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)),
        machine_([this](std::stop_token stop) { WatchMachine(stop); }) {}
  ~StallWatch() {
    machine_ = {};  // stopped and joined before what it writes goes
    if (schedstat_ >= 0) close(schedstat_);
  }
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  void Beat() {
    const Moment now = Now();
    if (last_.wall > 0) {
      const Gap gap{last_.wall, now.wall, now.work - last_.work, now.waited - last_.waited};
      longest_work_ = std::max(longest_work_, gap.work);
      if (gap.to - gap.from > kNoted) gaps_.push_back(gap);
    }
    last_ = now;
  }

  // The figures, as name=value pairs.
  std::string Report() {
    // What the watcher wrote is read once it has been joined.
    machine_.request_stop();
    if (machine_.joinable()) machine_.join();
    Gap longest{};
    qint64 longest_stall = 0, longest_net = 0, longest_paused = 0;
    int over = 0, net_over = 0;
    for (const Gap& gap : gaps_) {
      const qint64 stall = gap.to - gap.from - kBeat;
      const qint64 paused = PausedWithin(gap.from, gap.to);
      if (stall > longest_stall) {
        longest = gap;
        longest_stall = stall;
        longest_paused = paused;
      }
      longest_net = std::max(longest_net, stall - paused);
      over += stall > kStall ? 1 : 0;
      net_over += stall - paused > kStall ? 1 : 0;
    }
    qint64 longest_pause = 0;
    for (const auto& [from, to] : pauses_) longest_pause = std::max(longest_pause, to - from);
    char text[512];
    std::snprintf(
        text, sizeof text,
        "longest_stall_ms=%.1f stall_work_ms=%.1f stall_waited_ms=%.1f "
        "stall_machine_paused_ms=%.1f stalls_over_16=%d longest_stall_less_pauses_ms=%.1f "
        "stalls_less_pauses_over_16=%d longest_work_ms=%.1f ui_cpu_ms=%.0f "
        "machine_pauses=%zu longest_machine_pause_ms=%.1f machine_watch=%s",
        longest_stall / 1e6, longest.work / 1e6, longest.waited / 1e6, longest_paused / 1e6, over,
        std::max<qint64>(0, longest_net) / 1e6, net_over, longest_work_ / 1e6, Now().work / 1e6,
        pauses_.size(), longest_pause / 1e6, real_time_ ? "real-time" : "normal");
    return text;
  }

 private:
  static constexpr qint64 kBeat = 1'000'000;    // the heartbeat's and the watcher's period
  static constexpr qint64 kStall = 16'000'000;  // the figure's bound
  static constexpr qint64 kNoted = 5'000'000;   // gaps kept to look at
  static constexpr qint64 kLate = 2'000'000;    // a watcher's sleep this much over is a pause

  struct Moment {
    qint64 wall = 0, work = 0, waited = 0;
  };
  struct Gap {
    qint64 from = 0, to = 0, work = 0, waited = 0;
  };

  static qint64 Monotonic() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  Moment Now() const {
    Moment now;
    now.wall = Monotonic();
    char text[96] = {};
    if (schedstat_ >= 0 && pread(schedstat_, text, sizeof text - 1, 0) > 0) {
      long long ran = 0, waited = 0;
      if (std::sscanf(text, "%lld %lld", &ran, &waited) == 2) now.waited = waited;
    }
    // The file's time on a processor is brought up to date only when the thread leaves one;
    // the clock is exact.
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    now.work = cpu.tv_sec * 1'000'000'000LL + cpu.tv_nsec;
    return now;
  }

  void WatchMachine(const std::stop_token& stop) {
    sched_param param{};
    param.sched_priority = 1;
    real_time_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    qint64 last = Monotonic();
    while (!stop.stop_requested()) {
      const timespec beat{0, kBeat};
      clock_nanosleep(CLOCK_MONOTONIC, 0, &beat, nullptr);
      const qint64 now = Monotonic();
      if (now - last > kBeat + kLate) pauses_.emplace_back(last + kBeat, now);
      last = now;
    }
  }

  // How much of [from, to] the machine was paused.
  qint64 PausedWithin(qint64 from, qint64 to) const {
    qint64 paused = 0;
    for (const auto& [start, end] : pauses_) {
      paused += std::max<qint64>(0, std::min(to, end) - std::max(from, start));
    }
    return paused;
  }

  const int schedstat_;
  Moment last_;
  qint64 longest_work_ = 0;
  std::vector<Gap> gaps_;
  // The watcher's, read once it has been joined.
  std::vector<std::pair<qint64, qint64>> pauses_;
  bool real_time_ = false;
  std::jthread machine_;  // last: started once the rest is made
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
        "usage: grid_bench open ROWS | scroll ROWS HOST [SCREENS] | screen HOST SOURCE DIR | "
        "pictures HOST KIND...\n");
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
    window->Grid()->viewport()->installEventFilter(new picvault::bench::PaintWatch(window, [&] {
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
    StallWatch stalls;
    auto* heartbeat = new QTimer(window);
    heartbeat->setTimerType(Qt::PreciseTimer);
    heartbeat->setInterval(1);
    QObject::connect(heartbeat, &QTimer::timeout, window, [&] { stalls.Beat(); });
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
              "rows=%d peak_mb=%ld transfers=%llu cells_in_view=%zu ratio=%.2f "
              "pictures_mb=%.1f %s\n",
              rows, PeakKb() / 1024,
              static_cast<unsigned long long>(window->Loader()->TransfersBegun()), in_view.size(),
              static_cast<double>(window->Loader()->TransfersBegun()) / in_view.size(),
              window->Model()->PictureBytes() / 1048576.0, stalls.Report().c_str());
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

  if (mode == "pictures" && argc >= 4) {
    const std::string host = argv[2];
    const int kinds = argc - 3;
    constexpr int kCells = 40;
    picvault::LineBlock full;
    picvault::LineVariants small;
    for (int row = 0; row < kCells; ++row) {
      const std::string at = "http://" + host + "/pictures/" + argv[3 + row % kinds] + "/" +
                             std::to_string(1000000 + row);
      full.Append(at + "_7.jpg");
      small.Append(at + "_7.jpg", at + "_6.jpg");
    }
    photos.AddPage("http://" + host + "/n/bench", std::move(full), std::move(small));
    // 8 columns of 5 rows: every cell in view.
    const QSize size(8 * 168 + 40, 5 * 168 + 60);
    char cache[] = "/tmp/grid-bench-cache-XXXXXX";
    PhotoGridWindow* window = Open(photos, mkdtemp(cache), "", size);
    clock.start();
    window->show();
    auto* check = new QTimer(window);
    check->setInterval(5);
    QObject::connect(check, &QTimer::timeout, window, [&] {
      int shown = 0, failed = 0;
      for (int row = 0; row < kCells; ++row) {
        const auto state = static_cast<PhotoGridModel::State>(
            window->Model()->data(window->Model()->index(row), PhotoGridModel::kStateRole).toInt());
        shown += state == PhotoGridModel::State::kShown ? 1 : 0;
        failed += state == PhotoGridModel::State::kFailed ? 1 : 0;
      }
      if (shown + failed < kCells && clock.elapsed() < 60000) return;
      check->stop();
      std::printf("kinds=%d cells=%d shown=%d failed=%d settled_ms=%.1f peak_mb=%ld\n", kinds,
                  kCells, shown, failed, clock.nsecsElapsed() / 1e6, PeakKb() / 1024);
      std::fflush(stdout);
      app.quit();
    });
    check->start();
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
      "usage: grid_bench open ROWS | scroll ROWS HOST [SCREENS] | screen HOST SOURCE DIR | "
      "pictures HOST KIND...\n");
  return 2;
}
