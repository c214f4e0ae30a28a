#pragma once

#include <QApplication>

#include <exception>
#include <functional>

namespace picvault {

// The application object. An error that escapes a handler run from the user-interface thread's
// event loop goes to OnException instead of ending the program; with no OnException set, it is
// dropped.
class TApplication : public QApplication {
  Q_OBJECT

 public:
  TApplication(int& argc, char** argv);

  std::function<void(QObject* Sender, const std::exception& E)> OnException;

  // Hands the error being handled (inside a catch block) to OnException.
  void HandleException(QObject* sender);

  // Ends the event loop; the program ends right after.
  void Terminate();

  bool notify(QObject* receiver, QEvent* event) override;
};

TApplication* Application();

// Hands the application's errors to its owner while it exists (the window's error handler).
class TApplicationEvents : public QObject {
 public:
  explicit TApplicationEvents(QObject* owner);
  ~TApplicationEvents() override;

  std::function<void(QObject* Sender, const std::exception& E)> OnException;
};

// Wraps an event handler so that an error it throws reaches the application's OnException and
// never unwinds through Qt.
template <typename Handler>
auto Guarded(QObject* sender, Handler handler) {
  return [sender, handler = std::move(handler)] {
    try {
      handler();
    } catch (...) {
      if (TApplication* app = Application()) app->HandleException(sender);
    }
  };
}

}  // namespace picvault
