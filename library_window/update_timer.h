#pragma once

#include <QString>

#include <optional>

namespace picvault {

// What checks the followed accounts every hour while no window is open, a file per system. On
// Linux the systemd user timer picvault-update.timer (which the package installs), as
// `systemctl --user enable --now` and `disable --now` turn it on and off: over D-Bus, to the
// user's service manager on the session bus. On Windows a task of the user's in the Task
// Scheduler, made when turned on and removed when turned off (and by the uninstaller).
class UpdateTimer {
 public:
  // Its name, as the user finds it in the system's own tools.
  static QString Name();

  // On (enabled) or off; nothing, with why in `why`, when there is no user service manager or
  // no such timer.
  static std::optional<bool> IsOn(QString* why);
  // Turns it on (enabled and started) or off (stopped and disabled): nothing, or why not.
  static std::optional<QString> Turn(bool on);
};

}  // namespace picvault
