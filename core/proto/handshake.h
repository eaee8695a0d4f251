// core/proto/handshake.h: what opens every connection to the daemon. The
// client sends Hello with its protocol version and kind; the daemon ends the
// connection of a client whose version differs from its own.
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

}  // namespace proto

VORO_EXTERN_CODEC(proto::Hello);
