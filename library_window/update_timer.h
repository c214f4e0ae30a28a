#pragma once

#include <QString>

#include <optional>

namespace picvault {

// The systemd user timer that checks the followed accounts every hour (picvault-update.timer,
// which the package installs), as `systemctl --user enable --now` and `disable --now` turn it on
// and off: over D-Bus, to the user's service manager on the session bus.
class UpdateTimer {
 public:
  static constexpr const char* kUnit = "picvault-update.timer";

  // On (enabled) or off; nothing, with why in `why`, when there is no user service manager or
  // no such timer.
  static std::optional<bool> IsOn(QString* why);
  // Turns it on (enabled and started) or off (stopped and disabled): nothing, or why not.
  static std::optional<QString> Turn(bool on);
};

}  // namespace picvault
