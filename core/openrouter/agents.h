// core/openrouter/agents.h: what points Claude Code, Codex and OpenCode at an
// OpenRouter model. Pure builders: they read no file, environment or secret,
// never fail, and never hold the OpenRouter key. Codex is told to fetch the
// key by running `<stable link> secret print openrouter-coding`; for the
// other two the launch arranges that command itself.
//
// The inputs: the model id as the session chose it (untrimmed), its entry in
// the settings (none when no entry has that id), the routing, and the
// session id as its 36-character lower-case hyphenated text. JSON is written
// compactly, keys in the order added, floats in their shortest exact form.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/openrouter/settings.h"
#include "core/result.h"

namespace openrouter {

// Codex's provider id for OpenRouter.
inline constexpr std::string_view kCodexProvider = "voro-openrouter";
// The secret the agents' key command prints.
inline constexpr std::string_view kCodingKey = "openrouter-coding";

using EnvList = std::vector<std::pair<std::string, std::string>>;

// The provider preferences that OpenRouter reads from a request body: "order",
// "only", "ignore", "allow_fallbacks" (only ever false), "data_collection",
// "zdr", "sort", "max_price", each only when it says something. Empty with
// the default routing and no entry.
nlohmann::ordered_json provider_preferences(const Routing& routing, const Model* entry);

// Claude Code's variables, in order: the base URL (the host and "/api"), the
// emptied key variables, the model (with "[1m]" for an Anthropic model whose
// entry holds a million tokens or more), the four tier models and the
// subagent model, the extra body (provider preferences and session id), and
// for other models their limits and the flag that turns experimental betas off.
EnvList claude_env(std::string_view model, const Model* entry, const Routing& routing, std::string_view session);

// Codex's arguments: six "-c" configuration entries declaring the provider
// (seven with the entry's context window), then "-m" and model_with_variant.
// `stable_bin` is the program the key command runs.
std::vector<std::string> codex_args(const std::filesystem::path& stable_bin, std::string_view model,
                                    const Model* entry, const Routing& routing, std::string_view session);

// OpenCode's configuration text: {"provider":{"openrouter":{"models":{<model>:{...}}}}}
// with the entry's limits and the provider preferences.
std::string opencode_config(std::string_view model, const Model* entry, const Routing& routing);

// `model` with the routing's sort as OpenRouter's variant suffix (":floor"
// for price, ":nitro" for throughput); unchanged when it already names a
// variant (holds a ":") or the sort has no suffix.
std::string model_with_variant(std::string_view model, Sort sort);

// `text` as a TOML basic string: quoted, with backslashes, double quotes and
// every control character escaped, and invalid UTF-8 replaced, so that the
// result always parses as TOML.
std::string toml_escape(std::string_view text);

// Refuses a model id that an agent's command line could take for an option
// (it starts with "-") or that holds a control character; the error is the
// translated refusal.
Status check_model_id(std::string_view model);

}  // namespace openrouter
