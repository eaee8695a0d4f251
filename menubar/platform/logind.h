// menubar/platform/logind.h: the lock state of this login session as logind
// tells it on the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the system's):
// the session of XDG_SESSION_ID found with the manager's GetSession, its
// LockedHint and Active properties read once, then followed through its
// Lock and Unlock signals (what a screen locker is told) and PropertiesChanged.
// Main thread only; nothing blocks: state() handles what has arrived.
#pragma once

#include <memory>
#include <string>

#include "menubar/island/model/place.h"

namespace platform {

class LogindSession {
 public:
  // The session named `id`; none when there is no bus, no logind or no such
  // session (the caller then counts the session as unlocked and present).
  static std::unique_ptr<LogindSession> open(const std::string& id);
  // The session of XDG_SESSION_ID; none without the variable.
  static std::unique_ptr<LogindSession> open_own();
  ~LogindSession();
  LogindSession(const LogindSession&) = delete;
  LogindSession& operator=(const LogindSession&) = delete;

  // Locked (the Lock signal or LockedHint), away (not Active), after
  // handling the signals that have arrived.
  island::SessionState state();

 private:
  struct Bus;
  explicit LogindSession(std::unique_ptr<Bus> bus);
  std::unique_ptr<Bus> bus_;
};

}  // namespace platform
