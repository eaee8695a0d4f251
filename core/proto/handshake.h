// core/proto/handshake.h: what opens every connection to the daemon. The
// client sends Hello with its protocol version and kind (request 0); the
// daemon answers Welcome (reply 0) and ends the connection of a client whose
// version differs from its own.
#pragma once

#include <cstdint>

#include "core/proto/record.h"

namespace proto {

// The protocol version; it changes with any change of a message's wire form.
inline constexpr std::uint32_t kProtocolVersion = 66;

// Who is connecting: the main desktop app, the command line (and the menu-bar
// app's requests), the hook command, another agent, the phone, the menu-bar
// app's event stream, and a restricted panel.
VORO_ENUM(ClientKind, App, Cli, Hook, Agent, Phone, MenuBar, Panel);

struct Hello {
  std::uint32_t version = kProtocolVersion;
  ClientKind kind = ClientKind::Cli;

  VORO_RECORD(Hello) {
    v("version", version);
    v("kind", kind);
  }
};

// The daemon's answer to Hello, the first message on every connection.
struct Welcome {
  std::uint32_t version = kProtocolVersion;
  std::uint32_t pid = 0;
  std::uint64_t started_at = 0;  // the daemon's start time, as the daemon keeps it
  std::uint32_t sessions = 0;    // how many sessions the daemon holds

  VORO_RECORD(Welcome) {
    v("version", version);
    v("pid", pid);
    v("started_at", started_at);
    v("sessions", sessions);
  }
};

}  // namespace proto

VORO_EXTERN_CODEC(proto::Hello);
VORO_EXTERN_CODEC(proto::Welcome);
