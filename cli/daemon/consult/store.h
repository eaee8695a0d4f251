// cli/daemon/consult/store.h: the questions between agents that wait for the
// asked agent's turn, kept in consults.json in the home folder so that they
// survive a restart. One list per daemon, loaded on first use and never read
// again; records a day old are dropped at the next use.
//
// The list has one lock of its own. It is taken only while no session lock
// is held and released before any session lock, terminal input or broadcast:
// users go through with_pending(), which does load, prune, change and save
// under the lock and nothing else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/ids.h"
#include "core/result.h"

namespace consult {

// One question waiting for the asked agent's turn; fields in file order.
struct Pending {
  proto::SessionId from;
  proto::SessionId to;
  std::string question;  // trimmed, at most 2000 characters
  std::string request;   // exactly what was typed into, or queued for, the asked agent
  std::uint64_t at = 0;  // ms since the Unix epoch
  bool operator==(const Pending&) const = default;
};

inline constexpr std::uint64_t kMaxAge = 86'400'000;

// The home folder joined with "consults.json".
std::filesystem::path consults_path();

// `list` without the records whose age at `now` is a day or more (a record
// from the future has age 0); order kept.
void prune(std::vector<Pending>& list, std::uint64_t now);

// Runs `change` on the list under its lock, after loading it (first use)
// and pruning it at `now`; saves the file when the list differs from before.
// `change` must not take a session lock.
void with_pending(std::uint64_t now, const std::function<void(std::vector<Pending>&)>& change);

// The list's text as the file holds it.
std::string file_text(const std::vector<Pending>& list);
// The records of the file's "pending" list; entries that cannot be read are
// skipped (and counted for the loader). Fails when "pending" is missing or
// not a list.
Result<std::vector<Pending>> read_pending(const nlohmann::ordered_json& file);

// Forgets the loaded list, so that the next use reads the file again. For tests.
void forget_loaded();

}  // namespace consult
