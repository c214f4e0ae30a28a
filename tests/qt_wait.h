#pragma once

#include <QEventLoop>
#include <QTimer>

#include <functional>

// Runs the event loop until `done` holds or `limit_ms` have passed; says whether it holds.
// Unlike QTest::qWaitFor, the loop sleeps in the system's wait, so a worker's wake-up is
// handled at once rather than after a fixed pause.
inline bool WaitUntil(const std::function<bool()>& done, int limit_ms) {
  if (done()) return true;
  QEventLoop loop;
  QTimer check;
  check.setInterval(1);
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(limit_ms, &loop, &QEventLoop::quit);
  check.start();
  loop.exec();
  return done();
}
