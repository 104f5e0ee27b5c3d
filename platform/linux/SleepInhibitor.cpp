/*
 * Asks systemd-logind over the system D-Bus for a blocking lock against sleep, idle actions and
 * lid-switch handling. The lock is a descriptor that comes back with the reply; the object handed
 * to the caller owns it, and destroying that object releases the lock. On failure the caller gets
 * null and a text in problem.
 */
#include "platform/SleepInhibitor.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

namespace Platform {

namespace {

class LogindLock final : public SleepInhibitor {
public:
  explicit LogindLock(int fd) : m_fd(fd) {}
  ~LogindLock() override { close(m_fd); }

private:
  int m_fd;
};

// Takes ownership of error: the message is copied out before the free, so the pointer must not be
// used again.
std::string Consume(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr)
    g_error_free(error);
  return text;
}

} // namespace

std::unique_ptr<SleepInhibitor> SleepInhibitor::Take(const std::string& who, const std::string& why,
                                                     std::string& problem) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (address == nullptr) {
    problem = Consume(error);
    return nullptr;
  }
  // A connection of its own, closed again at once: the lock lives in the descriptor, and the
  // shared system bus connection would end the program should the bus go away.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (bus == nullptr) {
    problem = Consume(error);
    return nullptr;
  }
  constexpr int kCallTimeoutMs = 5000;
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "sleep:idle:handle-lid-switch", who.c_str(), why.c_str(), "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &error);
  // The reply and fds are held locally by now, so both outlive the connection.
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) {
    problem = Consume(error);
    return nullptr;
  }
  // An "h" value is an index into fds, not a descriptor: 0 means the list's first entry.
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  // The call returns a duplicate, so fd stays open when the list is released and closes its own.
  const int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, &error) : -1;
  if (fds != nullptr)
    g_object_unref(fds);
  if (fd < 0) {
    // A reply without a descriptor list leaves error null, hence the fixed text.
    problem = error != nullptr ? Consume(error) : "logind gave no lock";
    return nullptr;
  }
  return std::make_unique<LogindLock>(fd);
}

} // namespace Platform
