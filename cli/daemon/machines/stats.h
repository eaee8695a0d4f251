// cli/daemon/machines/stats.h: how this machine is doing, as a daemon
// answers GetStats: load, memory, disk of the home folder, uptime, running
// agents and open questions, with the build's identity. Nothing here fails:
// a value that cannot be measured is 0 (cpus 1).
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/daemon/runtime/state.h"
#include "core/proto/machines.h"

namespace machines {

// Measured now, on the calling thread. The session map and the question
// list are read through their own locks, one after the other; no lock is
// held while /proc is read or the system is asked.
MachineStats stats(vorod::DaemonState& state);

// The record's JSON object, for the phone link: every key in order, `load`
// as the shortest text of the float (null when not finite).
nlohmann::ordered_json stats_json(const MachineStats& stats);

// The bytes a /proc/meminfo line starting with `label` ("MemTotal:") gives:
// its first word as a decimal number of kibibytes (one leading "+" allowed)
// × 1024. Lines whose word does not read are passed over; 0 when no line
// gives a number.
std::uint64_t meminfo_value(std::string_view text, std::string_view label);

// The whole seconds of a /proc/uptime text's first word; 0 for a missing,
// unreadable, negative or not-a-number word, the largest value above it.
std::uint64_t uptime_value(std::string_view text);

}  // namespace machines
