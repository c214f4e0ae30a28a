#pragma once

#include <QEvent>
#include <QObject>
#include <QTimer>

#include <functional>
#include <utility>

namespace picvault::bench {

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

}  // namespace picvault::bench
