// cli/daemon/browser/guard/asks.h: the questions the guard puts to the user
// about what an agent's page does while one of the agent's actions runs.
// Held requests stay paused in the browser; two of one agent with the same
// kind and host wait on one question, asked on its own "browser-guard"
// thread, which holds no lock while the user thinks.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "cli/daemon/browser/guard/paused.h"
#include "cli/daemon/browser/registry.h"
#include "core/browser_guard/verdict.h"

namespace guard {

// Holds `request` for the user: joins the open question of the same kind
// and host, or opens one. Registry lock held.
// Adds an allowed download's address to the agent's allowed downloads (the
// last 64 are kept). Registry lock held.
void note_allowed_download(browser::AgentEntry& agent, const std::string& url);

void hold_for_answer(browser::AgentEntry& agent, AskKind kind, const std::string& host, PausedRequest request,
                     permission::Request question);

// The user's answer (0 allowed, 1 not allowed, 2 nobody answered) to the
// agent's pending question of `kind` about `host`: the held requests go on
// in the order they paused, or are refused; a note for the agent. Nothing
// when no such question is pending. Takes the registry lock.
void apply_answer(const proto::SessionId& agent, AskKind kind, const std::string& host, std::uint8_t answer);

// The pending questions of the agent, oldest first: (kind, host, number of
// held requests). Registry lock held.
std::vector<std::tuple<AskKind, std::string, std::size_t>> pending_asks(const proto::SessionId& agent);

// How the questions are put to the user: blocks until the answer (0, 1 or
// 2). Replaced in tests; the default asks through the permission requests.
using AskUser = std::uint8_t (*)(const proto::SessionId& agent, AskKind kind, const std::string& host);
void set_ask_user(AskUser ask);

}  // namespace guard
