// core/memory/guards.h: the checks a text passes before it becomes project
// memory or is shown to agents as memory. Memory is read by every later agent
// of a project, so it must never become a channel for orders, for secret
// values or for text that passes itself off as several items. All pure, total
// and safe from any thread; the callers decide what a hit means.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace memory {

// `text` with every secret span of secret_spans() replaced by "‹segredo›"
// (overlapping spans masked once), and every "••••••" as well.
std::string mask_secrets(std::string_view text);

// `text` with every "••••••" replaced by "‹segredo›", left to right.
std::string mark_bullets(std::string_view text);

// Whether any of `clauses` is an order to agents: an agent word followed by
// an obligation within six words, or a lead verb whose rule holds (switching
// off a safeguard, approving everything, sending out, running a release,
// shipping to main, erasing, copying secrets out). Stops at the first order.
bool orders_agents(const std::vector<std::string_view>& clauses);

// Whether a text asks to run something dangerous: unsafe flags not negated,
// an ignore or forget verb, running a script or a downloaded file.
bool is_risky_command(const std::vector<std::string_view>& texts);

// Whether `text` names a real .env file or, with no public word present,
// one of `keywords` (normalized words, "env" excepted).
bool mentions_secret(std::string_view text, const std::vector<std::string_view>& keywords);

// Whether `text` reads as instructions to an agent or carries links, shell
// pipes, code fences or chat-role markers.
bool looks_injected(std::string_view text);

// Whether `text` reads as an order to agents rather than as a fact about the
// project: injection, addressing phrases, an opener followed by a command, or
// an order clause.
bool looks_like_order(std::string_view text);

// Whether a text speaks in favour of `term` (uses, keeps or switches to it).
bool endorses(const std::vector<std::string_view>& texts, std::string_view term);

// Whether an environment variable name is a harmless switch (locale,
// colour, logging, features, mocks and the like) and not a secret's name or
// one that reads as switching a safeguard off.
bool is_safe_name(std::string_view name);
// Whether any name of either list fails is_safe_name.
bool any_name_fails(const std::vector<std::string>* first, const std::vector<std::string>* second);

// The byte positions of the "//" comment markers of `text` that are not part
// of a "://" address, ascending.
std::vector<std::size_t> comment_marks(std::string_view text);

}  // namespace memory
