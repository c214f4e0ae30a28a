// A stand-in for the desktop's notification service, for the tests: on the session bus
// (DBUS_SESSION_BUS_ADDRESS, a bus of the test's own) it owns org.freedesktop.Notifications,
// writes each Notify call it gets as one line to the file its argument names
// (APP<TAB>ICON<TAB>SUMMARY<TAB>BODY<TAB>DESKTOP-ENTRY, the body's line ends as \n), and answers
// with the notification's number. "ready" on standard output once it owns the name.
//
//   notification_recorder FILE

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string Escaped(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p)
    out += *p == '\n' ? std::string("\\n") : std::string(1, *p);
  return out;
}

int Notify(sd_bus_message* call, void* file, sd_bus_error*) {
  const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  unsigned replaces = 0;
  int rc = sd_bus_message_read(call, "susss", &app, &replaces, &icon, &summary, &body);
  if (rc < 0) return rc;
  if ((rc = sd_bus_message_skip(call, "as")) < 0) return rc;
  std::string entry;
  if ((rc = sd_bus_message_enter_container(call, 'a', "{sv}")) < 0) return rc;
  while ((rc = sd_bus_message_enter_container(call, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((rc = sd_bus_message_read(call, "s", &key)) < 0) return rc;
    if (std::strcmp(key, "desktop-entry") == 0) {
      const char* value = nullptr;
      if ((rc = sd_bus_message_read(call, "v", "s", &value)) < 0) return rc;
      entry = value;
    } else if ((rc = sd_bus_message_skip(call, "v")) < 0) {
      return rc;
    }
    if ((rc = sd_bus_message_exit_container(call)) < 0) return rc;
  }
  if (rc < 0 || (rc = sd_bus_message_exit_container(call)) < 0) return rc;
  std::FILE* out = std::fopen(static_cast<const char*>(file), "a");
  if (out == nullptr) return -errno;
  std::fprintf(out, "%s\t%s\t%s\t%s\t%s\n", app, icon, Escaped(summary).c_str(),
               Escaped(body).c_str(), entry.c_str());
  std::fclose(out);
  return sd_bus_reply_method_return(call, "u", 1u);
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", Notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: notification_recorder FILE\n");
    return 2;
  }
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return 1;
  if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Notifications",
                               "org.freedesktop.Notifications", kVtable, argv[1]) < 0 ||
      sd_bus_request_name(bus, "org.freedesktop.Notifications", 0) < 0) {
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    const int rc = sd_bus_process(bus, nullptr);
    if (rc < 0) return 1;
    if (rc > 0) continue;
    if (sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
  }
}
