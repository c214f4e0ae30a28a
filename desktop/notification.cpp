#include "desktop/notification.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>

namespace picvault {

namespace {

struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
// An sd-bus error, freed however the call ends.
struct BusError {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&error); }
};

}  // namespace

std::optional<std::string> Notify(const DesktopNotification& notification) {
  sd_bus* opened = nullptr;
  if (const int rc = sd_bus_open_user(&opened); rc < 0) {
    return std::string("no desktop session bus to send the notification on (") +
           std::strerror(-rc) + ")";
  }
  const std::unique_ptr<sd_bus, BusUnref> bus(opened);
  BusError error;
  sd_bus_message* answered = nullptr;
  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout).
  const int rc = sd_bus_call_method(
      bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify", &error.error, &answered, "susssasa{sv}i",
      "Picvault", 0u, "picvault", notification.summary.c_str(), notification.body.c_str(), 0, 1,
      "desktop-entry", "s", "picvault", -1);
  const std::unique_ptr<sd_bus_message, MessageUnref> answer(answered);
  if (rc < 0) {
    return std::string("the notification was not shown: ") +
           (error.error.message != nullptr ? error.error.message : std::strerror(-rc));
  }
  return std::nullopt;
}

}  // namespace picvault
