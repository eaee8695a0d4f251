// core/market/consent.h: what the user reads before installing an item of
// the Store or an extension: the consent lines (market::Permission,
// core/proto/market.h) of an extension or of the part of its grant an update
// adds, and the sentences of those lines in the user's language
// (Permission::describe, defined here). The sentences are message-table
// keys that call the user's machine "this Mac"; a lookup shows "this
// computer" off macOS. Pure functions of their arguments and the current
// language, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/plugin/extension.h"
#include "core/proto/market.h"

namespace market {

// The lines of an extension: Sandboxed, then Tools (when it has tools: their
// count and the token estimate of `tool_defs`, the manifest's tool
// definitions in order), then the lines of its grant.
std::vector<Permission> extension_permissions(const std::vector<nlohmann::ordered_json>& tool_defs,
                                              const plugin::Grant& grant);

// The lines of a grant alone, in this order: Network (when it lists a host),
// one Secret per secret (its label, not its name), Fleet, Events, Notify.
std::vector<Permission> grant_permissions(const plugin::Grant& grant);

// The closing sentence for an item that runs in the extension sandbox: it
// cannot read files, run commands or reach "other sites" (when a Network line
// names a host that is not this computer) or "the internet". None without a
// Sandboxed line.
std::optional<std::string> sandbox_note(const std::vector<Permission>& permissions);

// "~999 tokens", "~1k tokens", "~1.1k tokens": to the nearest hundred from 1000 on.
std::string tokens_label(std::uint32_t tokens);

enum class Joiner : std::uint8_t { And, Or };
// "" / "a" / "a and b" / "a, b or c", the last joiner translated.
std::string join_list(const std::vector<std::string>& texts, Joiner joiner);

// "a turn ends" for "turn_done" and the like, translated; any other name as written.
std::string event_phrase(std::string_view name);

// Whether a host, with or without a port, is this computer: 127.0.0.1,
// localhost or [::1] (only in brackets).
bool is_loopback_authority(std::string_view host);

}  // namespace market
