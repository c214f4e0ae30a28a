#include "desktop/notification.h"

#include <dlfcn.h>
#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>
#include <string>

namespace picvault {

namespace {

// sd-bus, loaded the first time a notification goes out rather than with the program: linked,
// libsystemd and what it brings (libgcrypt, the compressors) cost every start of picvault-cli
// about 1.5 ms, and only --notify needs them. The library stays loaded for the process.
struct Bus {
  decltype(&sd_bus_open_user) open_user = nullptr;
  decltype(&sd_bus_call_method) call_method = nullptr;
  decltype(&sd_bus_message_unref) message_unref = nullptr;
  decltype(&sd_bus_error_free) error_free = nullptr;
  decltype(&sd_bus_flush_close_unref) flush_close_unref = nullptr;
  std::string missing;  // why it could not be loaded; empty when it was
};

template <typename Function>
bool Find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

const Bus& LoadedBus() {
  static const Bus bus = [] {
    Bus b;
    void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = ::dlerror();
      b.missing = why != nullptr ? why : "libsystemd.so.0 cannot be loaded";
      return b;
    }
    if (!Find(library, "sd_bus_open_user", b.open_user) ||
        !Find(library, "sd_bus_call_method", b.call_method) ||
        !Find(library, "sd_bus_message_unref", b.message_unref) ||
        !Find(library, "sd_bus_error_free", b.error_free) ||
        !Find(library, "sd_bus_flush_close_unref", b.flush_close_unref)) {
      b.missing = "libsystemd.so.0 lacks the sd-bus calls";
    }
    return b;
  }();
  return bus;
}

// An sd-bus error, freed however the call ends.
struct BusError {
  explicit BusError(const Bus& bus) : bus(bus) {}
  ~BusError() { bus.error_free(&error); }
  const Bus& bus;
  sd_bus_error error = SD_BUS_ERROR_NULL;
};

}  // namespace

std::optional<std::string> Notify(const DesktopNotification& notification) {
  const Bus& sd = LoadedBus();
  if (!sd.missing.empty()) {
    return "no desktop session bus to send the notification on (" + sd.missing + ")";
  }
  sd_bus* opened = nullptr;
  if (const int rc = sd.open_user(&opened); rc < 0) {
    return std::string("no desktop session bus to send the notification on (") +
           std::strerror(-rc) + ")";
  }
  auto close = [&sd](sd_bus* bus) { sd.flush_close_unref(bus); };
  const std::unique_ptr<sd_bus, decltype(close)> bus(opened, close);
  BusError error(sd);
  sd_bus_message* answered = nullptr;
  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout).
  const int rc =
      sd.call_method(bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                     "org.freedesktop.Notifications", "Notify", &error.error, &answered,
                     "susssasa{sv}i", "Picvault", 0u, "picvault", notification.summary.c_str(),
                     notification.body.c_str(), 0, 1, "desktop-entry", "s", "picvault", -1);
  auto unref = [&sd](sd_bus_message* message) { sd.message_unref(message); };
  const std::unique_ptr<sd_bus_message, decltype(unref)> answer(answered, unref);
  if (rc < 0) {
    return std::string("the notification was not shown: ") +
           (error.error.message != nullptr ? error.error.message : std::strerror(-rc));
  }
  return std::nullopt;
}

}  // namespace picvault
