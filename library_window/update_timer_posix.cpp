/*
 * Reads and switches the systemd user timer through blocking D-Bus calls to the manager on the
 * session bus. Both IsOn and Turn ask NoManager first, so a missing bus or manager comes back as a
 * sentence for the user rather than a raw D-Bus error. Nothing is kept between calls: systemd is
 * asked afresh each time.
 */
#include "library_window/update_timer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>

namespace picvault {

namespace {

constexpr const char* kManager = "org.freedesktop.systemd1";
constexpr const char* kUnit = "picvault-update.timer";

// Why the user's service manager cannot be asked, or nothing.
std::optional<QString> NoManager() {
  const QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    return QString(
               "no user service manager: there is no desktop session bus (run "
               "'systemctl --user enable --now %1' where there is one)")
        .arg(kUnit);
  }
  // Asked only once the bus is known to be connected, since interface() is of no use before that.
  if (!bus.interface()->isServiceRegistered(kManager)) {
    return QString(
               "no user service manager (systemd) on this desktop session (run "
               "'systemctl --user enable --now %1' where there is one)")
        .arg(kUnit);
  }
  return std::nullopt;
}

QDBusInterface Manager() {
  return QDBusInterface(kManager, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
                        QDBusConnection::sessionBus());
}

}  // namespace

QString UpdateTimer::Name() {
  return kUnit;
}

std::optional<bool> UpdateTimer::IsOn(QString* why) {
  if (const auto none = NoManager()) {
    if (why) *why = *none;
    return std::nullopt;
  }
  QDBusInterface manager = Manager();
  const QDBusReply<QString> state = manager.call("GetUnitFileState", QString(kUnit));
  if (!state.isValid()) {
    if (why) *why = QString("%1 is not installed: %2").arg(kUnit, state.error().message());
    return std::nullopt;
  }
  // Tells what is enabled, not what runs: "disabled" or "static" reads as off, while an enabled
  // timer stopped by hand still reads as on.
  return state.value() == "enabled";
}

std::optional<QString> UpdateTimer::Turn(bool on) {
  if (const auto none = NoManager()) return none;
  QDBusInterface manager = Manager();
  // The first false makes the change outlast a reboot; the second, on enabling, leaves conflicting
  // links unreplaced.
  const QStringList units{kUnit};
  // As systemctl does: the unit files, the manager told of them, then the timer itself.
  const QDBusMessage files = on ? manager.call("EnableUnitFiles", units, false, false)
                                : manager.call("DisableUnitFiles", units, false);
  if (files.type() == QDBusMessage::ErrorMessage) {
    return QString("%1 cannot be turned %2: %3")
        .arg(kUnit, on ? "on" : "off", files.errorMessage());
  }
  const QDBusMessage reload = manager.call("Reload");
  if (reload.type() == QDBusMessage::ErrorMessage) return reload.errorMessage();
  // The reply comes once the job is queued, so no error means accepted, not finished.
  const QDBusMessage run =
      manager.call(on ? "StartUnit" : "StopUnit", QString(kUnit), QString("replace"));
  if (run.type() == QDBusMessage::ErrorMessage) {
    return QString("%1 cannot be %2: %3")
        .arg(kUnit, on ? "started" : "stopped", run.errorMessage());
  }
  return std::nullopt;
}

}  // namespace picvault
