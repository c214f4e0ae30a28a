/*
 * Routes exceptions that escape event handlers to one replaceable callback. notify catches them
 * and calls HandleException, which passes them to OnException. TApplicationEvents fills that
 * callback with a forwarder to its own, for as long as it exists.
 */
#include "toolkit/application.h"

#include <stdexcept>

namespace picvault {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

TApplication* Application() {
  return qobject_cast<TApplication*>(QCoreApplication::instance());
}

void TApplication::HandleException(QObject* sender) {
  try {
    try {
      // With no exception in flight, this bare throw would call std::terminate.
      throw;
    } catch (const std::exception& e) {
      if (OnException) OnException(sender, e);
    } catch (...) {
      if (OnException) OnException(sender, std::runtime_error("Unknown error"));
    }
  } catch (...) {
    // An error inside the error handler itself has nowhere left to go.
  }
}

TApplicationEvents::TApplicationEvents(QObject* owner) : QObject(owner) {
  if (TApplication* app = Application()) {
    app->OnException = [this](QObject* sender, const std::exception& e) {
      if (OnException) OnException(sender, e);
    };
  }
}

TApplicationEvents::~TApplicationEvents() {
  // The installed lambda captures this object, so it must not outlive it.
  if (TApplication* app = Application()) app->OnException = nullptr;
}

void TApplication::Terminate() {
  quit();
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    HandleException(receiver);
    return false;
  }
}

}  // namespace picvault
