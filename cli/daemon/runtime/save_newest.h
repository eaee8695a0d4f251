// cli/daemon/runtime/save_newest.h: the save of a list that the daemon keeps
// in a file and sends to every client after each change (the routines, the
// task queue). Saves of one file run one at a time and each takes its copy
// inside that turn, so an older copy never lands after a newer one; a failed
// write is logged and the clients still get the list.
#pragma once

#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "core/proto/server_msg.h"
#include "core/result.h"

namespace agenda {

// `Sent` is the ServerMsg record that carries the list (Schedules, Tasks).
template <class Sent, class Item>
void save_newest(std::mutex& saving, vorod::DaemonState& daemon, std::vector<Item> (*snapshot)(),
                 Status (*write)(const std::filesystem::path&, const std::vector<Item>&),
                 const std::filesystem::path& file) {
  std::lock_guard<std::mutex> one(saving);
  std::vector<Item> copy = snapshot();
  if (Status written = write(file, copy); !written) vorod::log(written.error().text());
  vorod::broadcast(daemon, Sent{std::move(copy)}, false);
}

}  // namespace agenda
