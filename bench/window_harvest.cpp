// Runs one harvest in the real window program and reports how long it took from the click to
// the idle look.
//
//   window_harvest ACCOUNT [--stalls] [--grid[=MS]] [--wait=MS]
//                                                       (PICVAULT_VIEWER_HOST names the viewer)
// prints: ui_cpu_ms=U process_cpu_ms=P click_ui_cpu_ms=CU click_process_cpu_ms=CP addresses=N
//         click_to_idle_ms=T [max_stall_ms=S]
// (U and P: the whole run's CPU time; CU and CP: the part from the click to the idle look.)
//
// With --grid the photo grid is open through the harvest and scrolled down a screen every MS
// milliseconds (250 by default: a brisk reader), so that its thumbnails travel while the pages
// do. With --wait the click comes MS milliseconds after the window (and the grid) opened, so
// that a grid already open is measured, not its opening.
//
// With --stalls a 1 ms heartbeat also measures the longest time the event loop was kept from
// running it. The heartbeat wakes the user-interface thread up to a thousand times a second, so
// it is a run of its own: without it the idle look is caught as the progress bar hides.

#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/form1.h"
#include "app/startup.h"
#include "grid/photo_grid_window.h"
#include "toolkit/controls.h"
#include "toolkit/tthread.h"

namespace {

// Calls `on_hide` whenever the object it watches is hidden.
class HideWatch : public QObject {
 public:
  HideWatch(QObject* parent, std::function<void()> on_hide)
      : QObject(parent), on_hide_(std::move(on_hide)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Hide) on_hide_();
    return false;
  }

 private:
  std::function<void()> on_hide_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_harvest ACCOUNT [--stalls]\n");
    return 2;
  }
  const QString account = QString::fromLocal8Bit(argv[1]);
  bool stalls = false, grid = false;
  int scroll_ms = 250, wait_ms = 0;
  for (int i = 2; i < argc; ++i) {
    stalls = stalls || std::strcmp(argv[i], "--stalls") == 0;
    if (std::strncmp(argv[i], "--grid", 6) == 0) {
      grid = true;
      if (argv[i][6] == '=') scroll_ms = std::max(1, std::atoi(argv[i] + 7));
    }
    if (std::strncmp(argv[i], "--wait=", 7) == 0) wait_ms = std::max(0, std::atoi(argv[i] + 7));
  }
  picvault::RunApplication(argc, argv, [account, stalls, grid, scroll_ms, wait_ms] {
    using picvault::Form1;
    auto* clock = new QElapsedTimer;
    auto* last_beat = new qint64(0);
    auto* max_gap = new qint64(0);
    auto* done = new bool(false);
    // The user-interface thread's CPU time and the process's, in milliseconds.
    auto cpu_ms = [] {
      timespec ui{}, all{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ui);
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &all);
      return std::pair<double, double>(ui.tv_sec * 1e3 + ui.tv_nsec / 1e6,
                                       all.tv_sec * 1e3 + all.tv_nsec / 1e6);
    };
    auto* at_click = new std::pair<double, double>(0, 0);
    // The run is over at the idle look once the last worker has ended.
    auto finish = [=] {
      if (*done || !Form1->PB1->isHidden() || picvault::TThread::LiveCount() != 0) return false;
      *done = true;
      const qint64 now = clock->nsecsElapsed();
      const auto [ui, all] = cpu_ms();
      std::printf(
          "ui_cpu_ms=%.1f process_cpu_ms=%.1f click_ui_cpu_ms=%.1f click_process_cpu_ms=%.1f ", ui,
          all, ui - at_click->first, all - at_click->second);
      std::printf("addresses=%d click_to_idle_ms=%.1f", Form1->ListBox1->Count(), now / 1e6);
      if (stalls) {
        std::printf(" max_stall_ms=%.1f", std::max<qint64>(0, *max_gap - 1'000'000) / 1e6);
      }
      std::printf("\n");
      std::fflush(stdout);
      Form1->Exit1->trigger();
      return true;
    };
    if (stalls) {
      auto* heartbeat = new QTimer(Form1);
      heartbeat->setTimerType(Qt::PreciseTimer);
      heartbeat->setInterval(1);
      QObject::connect(heartbeat, &QTimer::timeout, Form1, [=] {
        const qint64 now = clock->nsecsElapsed();
        *max_gap = std::max(*max_gap, now - *last_beat);
        *last_beat = now;
        if (finish()) heartbeat->stop();
      });
      QTimer::singleShot(0, Form1, [=] { heartbeat->start(); });
    } else {
      // The last worker ends just after its page is shown: it is looked for until it has.
      auto* poll = new QTimer(Form1);
      poll->setInterval(0);
      QObject::connect(poll, &QTimer::timeout, Form1, [=] {
        if (finish()) poll->stop();
      });
      Form1->PB1->installEventFilter(new HideWatch(Form1, [=] {
        if (clock->isValid() && !finish()) poll->start();
      }));
    }
    QTimer* scroll = nullptr;  // from the click on
    if (grid) {
      Form1->ShowPhotos1->trigger();
      scroll = new QTimer(Form1);
      scroll->setInterval(scroll_ms);
      QObject::connect(scroll, &QTimer::timeout, Form1, [] {
        if (picvault::PhotoGridWindow* photos = Form1->PhotoGrid()) {
          QScrollBar* bar = photos->Grid()->verticalScrollBar();
          bar->setValue(bar->value() + photos->Grid()->viewport()->height());
        }
      });
    }
    QTimer::singleShot(wait_ms, Form1, [=] {
      Form1->Edit1->setText(account);
      if (scroll) scroll->start();
      *at_click = cpu_ms();
      clock->start();
      Form1->Image2->OnClick();
      *last_beat = clock->nsecsElapsed();
    });
  });
}
