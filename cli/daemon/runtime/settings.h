// cli/daemon/runtime/settings.h: yes/no settings of settings.json in the home folder.
// The main desktop app writes that file; the daemon only reads it, afresh at
// every call, so a change in the app counts from the next call on.
//
// Keys and the defaults their callers pass: auto_resume true, notifications
// true, morning_summary true, noticed false, noticed_invited false, local_ai
// false, memory true, memory_reviewer false, memory_corrections true.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/proto/session_parts.h"

namespace settings {

// The JSON boolean under `key` at the top level of settings.json; `fallback`
// when the file cannot be read or parsed, is not an object, lacks the key, or
// holds anything but a boolean there (null, a number, the text "true").
// Never fails and keeps no state; safe from any thread.
bool flag(std::string_view key, bool fallback);

// The JSON string under `key` at the top level of settings.json; none in the
// cases `flag` gives its fallback, and for anything but a string.
std::optional<std::string> text(std::string_view key);

// The whole number of 0 or more under `key` (tasks_parallel); `fallback` when
// `flag` gives its fallback, and for a negative, fractional or other value.
std::uint64_t number(std::string_view key, std::uint64_t fallback);

// The agent CLI that the `default_agent` setting names ("Gemini" is read as
// Antigravity); when it is not set, the first agent CLI installed or pinned
// (installed_agent); Claude Code when it names none, or names a terminal or
// a command, or nothing is installed.
proto::AgentKind default_agent();
// Which agent CLI is installed, asked of the agent CLI installer; set once as
// the daemon starts (wire_features, cli/daemon/features.h).
std::function<std::optional<proto::AgentKind>()>& installed_agent();

// At start: a settings.json that cannot be read as a JSON object (not UTF-8,
// cut short, a folder in its place) is moved aside as settings.json.bad-<ms>,
// so that the defaults serve and the damaged bytes are kept. Gives the log
// line that says so; none when the file is fine or missing.
std::optional<std::string> set_aside_damaged();

}  // namespace settings
