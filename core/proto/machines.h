// core/proto/machines.h: the other machines of the user's fleet: the saved
// record of one (machines.json), the live state of its link, the entry of
// the machines list that clients receive (`Machines`), and the statistics a
// daemon reports about its own machine (`Stats`). Plain values; the record
// guide is core/proto/record.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/proto/record.h"

namespace machines {

// One fleet machine. JSON reading: `remote_socket`, `arch` and `endpoint`
// may be missing, and a missing `added_at` reads as 0.
struct Machine {
  std::string id;   // unique among the machines; names its forwarded socket
  std::string name;
  std::string ssh;  // SSH destination; empty when reached only over the network
  std::optional<std::string> remote_socket;
  std::optional<std::string> arch;
  std::uint64_t added_at = 0;
  std::optional<std::string> endpoint;  // its network node's public key, 64 hexadecimal digits

  VORO_RECORD(Machine) {
    v("id", id);
    v("name", name);
    v("ssh", ssh);
    v("remote_socket", remote_socket);
    v("arch", arch);
    v("added_at", added_at, proto::or_default);
    v("endpoint", endpoint);
  }
};

// The live state of the link to a machine; never saved.
struct Link {
  VORO_UNIT(Connecting);
  struct Online {
    std::uint32_t sessions = 0;
    VORO_RECORD(Online) { v("sessions", sessions); }
  };
  struct Mismatch {
    std::uint32_t remote = 0;  // the other daemon's protocol version
    VORO_RECORD(Mismatch) { v("remote", remote); }
  };
  VORO_UNIT(NotInstalled);
  struct Installing {
    std::string step;  // translated
    VORO_RECORD(Installing) { v("step", step); }
  };
  struct Offline {
    std::uint64_t since = 0;
    std::string reason;  // one translated sentence
    VORO_RECORD(Offline) {
      v("since", since);
      v("reason", reason);
    }
  };
  VORO_VARIANTS(Link, Connecting, Online, Mismatch, NotInstalled, Installing, Offline);
};

// One entry of the machines list.
struct MachineView {
  Machine machine;
  Link link;
  std::string via;  // how the machine is reached

  VORO_RECORD(MachineView) {
    v("machine", machine);
    v("link", link);
    v("via", via);
  }
};

// How one machine is doing, measured when asked; 0 for what could not be measured.
struct MachineStats {
  std::string name;
  std::string os;    // built for: "linux", ...
  std::string arch;  // "x86_64" or "aarch64"
  std::uint32_t cpus = 1;
  float load = 0;    // one-minute load average
  std::uint64_t mem_total = 0;
  std::uint64_t mem_used = 0;
  std::uint64_t disk_total = 0;  // of the home folder's file system
  std::uint64_t disk_free = 0;
  std::uint64_t uptime_secs = 0;
  std::uint32_t agents_running = 0;
  std::uint32_t approvals_open = 0;
  std::string build;
  std::uint32_t protocol = 0;

  VORO_RECORD(MachineStats) {
    v("name", name);
    v("os", os);
    v("arch", arch);
    v("cpus", cpus);
    v("load", load);
    v("mem_total", mem_total);
    v("mem_used", mem_used);
    v("disk_total", disk_total);
    v("disk_free", disk_free);
    v("uptime_secs", uptime_secs);
    v("agents_running", agents_running);
    v("approvals_open", approvals_open);
    v("build", build);
    v("protocol", protocol);
  }
};

}  // namespace machines

VORO_EXTERN_CODEC(machines::Machine);
VORO_EXTERN_CODEC(machines::Link);
VORO_EXTERN_CODEC(machines::MachineView);
VORO_EXTERN_CODEC(machines::MachineStats);
