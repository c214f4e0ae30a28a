// The Library window's figure, offscreen:
//   library_bench FILE    the window opened on the library FILE: time to its first painted frame
// prints: accounts=N first_paint_ms=T

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTableView>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include "library_window/library_window.h"
#include "store/memory_reuse.h"
#include "toolkit/application.h"

namespace {

// Calls `on_paint` once the first paint of the object it watches is done.
class PaintWatch : public QObject {
 public:
  PaintWatch(QObject* parent, std::function<void()> on_paint)
      : QObject(parent), on_paint_(std::move(on_paint)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && on_paint_) {
      QTimer::singleShot(0, this, std::exchange(on_paint_, nullptr));
    }
    return false;
  }

 private:
  std::function<void()> on_paint_;
};

}  // namespace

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
  window->Table()->viewport()->installEventFilter(new PaintWatch(window, [&] {
    std::printf("accounts=%d first_paint_ms=%.1f\n", window->Model()->rowCount(),
                clock.nsecsElapsed() / 1e6);
    std::fflush(stdout);
    QTimer::singleShot(0, &app, &QApplication::quit);
  }));
  window->show();
  return app.exec();
}
