// The Library window's figure, offscreen:
//   library_bench FILE    the window opened on the library FILE: time to its first painted frame
// prints: accounts=N first_paint_ms=T

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "bench/paint_watch.h"
#include "library_window/library_window.h"
#include "store/memory_reuse.h"
#include "toolkit/application.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: library_bench FILE\n");
    return 2;
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  picvault::KeepFreedPageMemory();  // as the window program starts
  picvault::TApplication app(argc, argv);
  QElapsedTimer clock;
  clock.start();
  auto* window = new picvault::LibraryWindow(argv[1]);
  window->Table()->viewport()->installEventFilter(new picvault::bench::PaintWatch(window, [&] {
    std::printf("accounts=%d first_paint_ms=%.1f\n", window->Model()->rowCount(),
                clock.nsecsElapsed() / 1e6);
    std::fflush(stdout);
    QTimer::singleShot(0, &app, &QApplication::quit);
  }));
  window->show();
  return app.exec();
}
