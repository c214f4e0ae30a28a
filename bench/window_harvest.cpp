// Runs one harvest in the real window program and reports how long it took from the click to
// the idle look, and the longest time the event loop was kept from running a 1 ms heartbeat.
//
//   window_harvest ACCOUNT      (PICVAULT_VIEWER_HOST names the viewer)
// prints: addresses=N click_to_idle_ms=T max_stall_ms=S

#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

#include "app/form1.h"
#include "app/startup.h"
#include "platform/controls.h"
#include "platform/tthread.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_harvest ACCOUNT\n");
    return 2;
  }
  const QString account = QString::fromLocal8Bit(argv[1]);
  picvault::RunApplication(argc, argv, [account] {
    using picvault::Form1;
    auto* clock = new QElapsedTimer;
    auto* heartbeat = new QTimer(Form1);
    auto* last_beat = new qint64(0);
    auto* max_gap = new qint64(0);
    heartbeat->setTimerType(Qt::PreciseTimer);
    heartbeat->setInterval(1);
    QObject::connect(heartbeat, &QTimer::timeout, Form1, [=] {
      const qint64 now = clock->nsecsElapsed();
      *max_gap = std::max(*max_gap, now - *last_beat);
      *last_beat = now;
      if (Form1->PB1->isHidden() && picvault::TThread::LiveCount() == 0) {
        heartbeat->stop();
        timespec ui{}, all{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ui);
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &all);
        std::printf("ui_cpu_ms=%.1f process_cpu_ms=%.1f ", ui.tv_sec * 1e3 + ui.tv_nsec / 1e6,
                    all.tv_sec * 1e3 + all.tv_nsec / 1e6);
        std::printf("addresses=%d click_to_idle_ms=%.1f max_stall_ms=%.1f\n",
                    Form1->ListBox1->Count(), now / 1e6,
                    std::max<qint64>(0, *max_gap - 1'000'000) / 1e6);
        std::fflush(stdout);
        Form1->Exit1->trigger();
      }
    });
    QTimer::singleShot(0, Form1, [=] {
      Form1->Edit1->setText(account);
      clock->start();
      Form1->Image2->OnClick();
      *last_beat = clock->nsecsElapsed();
      heartbeat->start();
    });
  });
}
