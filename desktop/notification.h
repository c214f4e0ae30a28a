#pragma once

#include <optional>
#include <string>

namespace picvault {

// A desktop notification: its summary and body.
struct DesktopNotification {
  std::string summary;
  std::string body;
};

// Sends it as Picvault (its name and icon, and the desktop-entry hint naming its desktop entry)
// through the freedesktop Notifications interface on the session bus, in one call. Nothing when
// the notification service took it; why not otherwise (no session bus, no such service).
std::optional<std::string> Notify(const DesktopNotification& notification);

}  // namespace picvault
