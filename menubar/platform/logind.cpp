// The login session's lock state through sd-bus.
#include "menubar/platform/logind.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <cstring>

namespace platform {
namespace {
// Follows one login session over the system bus and keeps two flags, locked and active, up to
// date. open() asks the manager for the session's object path, subscribes to its signals and reads
// both flags once. After that the signal handlers change the flags, but they run only while
// state() processes the bus, so the flags need no lock and are as fresh as the last call.
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kSessionIface = "org.freedesktop.login1.Session";
}  // namespace

// The bus connection, the session's path, its subscriptions and what they
// told last.
struct LogindSession::Bus {
  sd_bus* bus = nullptr;
  sd_bus_slot* slots[3] = {nullptr, nullptr, nullptr};
  std::string path;
  // Starting values only: open() gives out no session unless both flags were read.
  bool locked = false;
  bool active = true;

  ~Bus() {
    // The subscriptions go before the connection they are registered on. open() can fail halfway,
    // so some slots may still be null, which the unref accepts.
    for (sd_bus_slot*& slot : slots) slot = sd_bus_slot_unref(slot);
    if (bus) sd_bus_flush_close_unref(bus);
  }

  // On failure `out` keeps its value, so a failed re-read leaves the last known state standing.
  bool read_flag(const char* property, bool& out) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // sd-bus stores a boolean of type 'b' as an int; a C++ bool here would be overrun.
    int value = 0;
    int r = sd_bus_get_property_trivial(bus, kLogind, path.c_str(), kSessionIface, property, &error, 'b', &value);
    sd_bus_error_free(&error);
    if (r < 0) return false;
    out = value != 0;
    return true;
  }

  static int on_lock(sd_bus_message*, void* self, sd_bus_error*) {
    static_cast<Bus*>(self)->locked = true;
    // Zero lets other handlers see the message too; here it does not report a result.
    return 0;
  }
  static int on_unlock(sd_bus_message*, void* self, sd_bus_error*) {
    static_cast<Bus*>(self)->locked = false;
    return 0;
  }
  // PropertiesChanged (s interface, a{sv} changed, as invalidated): takes
  // LockedHint and Active from the changed ones; an invalidated one is read.
  static int on_properties(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* s = static_cast<Bus*>(self);
    const char* iface = nullptr;
    // The signal also comes for other interfaces of the same object, and those are ignored.
    if (sd_bus_message_read(m, "s", &iface) < 0 || !iface || std::strcmp(iface, kSessionIface) != 0) return 0;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
    // Returns 0 at the end of the array, which ends the loop.
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* name = nullptr;
      if (sd_bus_message_read(m, "s", &name) < 0) return 0;
      bool* target = nullptr;
      if (name && std::strcmp(name, "LockedHint") == 0) target = &s->locked;
      if (name && std::strcmp(name, "Active") == 0) target = &s->active;
      int value = 0;
      if (target) {
        // Opens the variant and reads the boolean in one step. LockedHint changed to true gives
        // value 1, and locked becomes true.
        if (sd_bus_message_read(m, "v", "b", &value) < 0) return 0;
        *target = value != 0;
      } else if (sd_bus_message_skip(m, "v") < 0) {
        return 0;
      }
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    char** invalidated = nullptr;
    // The array and each of its strings belong to us after this call, hence the two kinds of free
    // below.
    if (sd_bus_message_read_strv(m, &invalidated) >= 0 && invalidated) {
      for (char** it = invalidated; *it; ++it) {
        if (std::strcmp(*it, "LockedHint") == 0) s->read_flag("LockedHint", s->locked);
        if (std::strcmp(*it, "Active") == 0) s->read_flag("Active", s->active);
        std::free(*it);
      }
      std::free(invalidated);
    }
    return 0;
  }
};

LogindSession::LogindSession(std::unique_ptr<Bus> bus) : bus_(std::move(bus)) {}
LogindSession::~LogindSession() = default;

std::unique_ptr<LogindSession> LogindSession::open_own() {
  const char* id = std::getenv("XDG_SESSION_ID");
  if (!id || !*id) return nullptr;
  return open(id);
}

std::unique_ptr<LogindSession> LogindSession::open(const std::string& id) {
  auto b = std::make_unique<Bus>();
  if (sd_bus_open_system(&b->bus) < 0) {
    // Keeps the destructor from releasing a connection that was never opened.
    b->bus = nullptr;
    return nullptr;
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(b->bus, kLogind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                             "GetSession", &error, &reply, "s", id.c_str());
  sd_bus_error_free(&error);
  const char* path = nullptr;
  if (r < 0 || sd_bus_message_read(reply, "o", &path) < 0 || !path) {
    sd_bus_message_unref(reply);
    return nullptr;
  }
  // Copied, because `path` points into the reply, which is released on the next line.
  b->path = path;
  sd_bus_message_unref(reply);

  // Subscribe first, then read: a change between the two is not lost.
  const char* p = b->path.c_str();
  // The handlers keep this address. It stays right when `b` is moved into the session, as only the
  // pointer moves and not the Bus.
  Bus* self = b.get();
  if (sd_bus_match_signal(b->bus, &b->slots[0], kLogind, p, kSessionIface, "Lock", &Bus::on_lock, self) < 0 ||
      sd_bus_match_signal(b->bus, &b->slots[1], kLogind, p, kSessionIface, "Unlock", &Bus::on_unlock, self) < 0 ||
      sd_bus_match_signal(b->bus, &b->slots[2], kLogind, p, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                          &Bus::on_properties, self) < 0) {
    return nullptr;
  }
  if (!b->read_flag("LockedHint", b->locked) || !b->read_flag("Active", b->active)) return nullptr;
  return std::unique_ptr<LogindSession>(new LogindSession(std::move(b)));
}

island::SessionState LogindSession::state() {
  // Handles what has arrived; never waits.
  while (sd_bus_process(bus_->bus, nullptr) > 0) {
  }
  return island::SessionState{bus_->locked, !bus_->active};
}

}  // namespace platform
