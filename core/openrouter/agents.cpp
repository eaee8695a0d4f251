/*
 * Builds the launch settings that point three coding agents at OpenRouter: environment variables
 * for Claude Code, command-line arguments for Codex and a JSON configuration for opencode. The
 * first and last share provider_preferences for the routing choices, while Codex receives only the
 * sort, as a suffix on the model name. A null catalogue entry is accepted throughout and just
 * leaves out the limits and provider lists it would supply. The builders do not test the model id
 * themselves; check_model_id is a separate call.
 */
#include "core/openrouter/agents.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "core/json.h"
#include "core/openrouter/endpoint.h"
#include "core/utf8.h"

namespace openrouter {
namespace {

using Json = nlohmann::ordered_json;

// Caps the output limit given to Claude Code; opencode_config passes the model's own figure on
// uncapped.
constexpr std::uint64_t kMaxOutputTokens = 32000;

// The endpoint under `path` of the built-in host.
std::string api_url(std::string_view path) {
  std::string url(kBaseUrl);
  url.append(path);
  return url;
}

std::string compact(const Json& value) { return json::dump(value, json::Layout::Compact); }

// Sort::Default gives an empty name, which provider_preferences takes as a sign to write no "sort"
// key.
std::string_view sort_name(Sort sort) {
  switch (sort) {
    case Sort::Price: return "price";
    case Sort::Throughput: return "throughput";
    case Sort::Latency: return "latency";
    case Sort::Default: break;
  }
  return {};
}

// A price limit as written: a number, or null when it is none.
Json price(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// The slash belongs to the prefix, so an id like "anthropic-x/y" does not count.
bool is_anthropic(std::string_view model) {
  constexpr std::string_view kPrefix = "anthropic/";
  return model.size() >= kPrefix.size() && model.substr(0, kPrefix.size()) == kPrefix;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

// A key is written only for a choice that was made. With none the object stays empty, and callers
// test for that to leave out the whole provider block.
Json provider_preferences(const Routing& routing, const Model* entry) {
  Json out = Json::object();
  if (entry && !entry->prefer.empty()) {
    out["order"] = entry->prefer;
    // "order" alone ranks the preferred providers; the same list under "only" also shuts out all
    // others.
    if (entry->only_preferred) out["only"] = entry->prefer;
  }
  if (entry && !entry->avoid.empty()) out["ignore"] = entry->avoid;
  if (!routing.allow_fallbacks) out["allow_fallbacks"] = false;
  if (routing.deny_data_collection) out["data_collection"] = "deny";
  if (routing.zdr) out["zdr"] = true;
  if (std::string_view sort = sort_name(routing.sort); !sort.empty()) out["sort"] = sort;
  // Tests presence, not size, so a limit of 0 is still written. One limit alone gives an object
  // with just that side.
  if (routing.max_prompt || routing.max_completion) {
    Json limit = Json::object();
    if (routing.max_prompt) limit["prompt"] = price(*routing.max_prompt);
    if (routing.max_completion) limit["completion"] = price(*routing.max_completion);
    out["max_price"] = std::move(limit);
  }
  return out;
}

EnvList claude_env(std::string_view model, const Model* entry, const Routing& routing, std::string_view session) {
  const std::string id(model);
  const bool anthropic = is_anthropic(model);
  // Claude Code opens the one-million-token window only when told so by the name.
  const bool million = anthropic && entry && entry->context > 999999;
  Json body = Json::object();
  if (Json provider = provider_preferences(routing, entry); !provider.empty()) body["provider"] = std::move(provider);
  // Added whatever the routing holds, so the extra body is sent even when there are no provider
  // preferences.
  body["session_id"] = session;

  EnvList env{{"ANTHROPIC_BASE_URL", api_url("/api")},
              {"ANTHROPIC_API_KEY", ""},
              {"ANTHROPIC_AUTH_TOKEN", ""},
              {"ANTHROPIC_MODEL", million ? id + "[1m]" : id}};
  // All tiers name the same id, so switching tier inside Claude Code stays on the chosen model.
  // They take the plain id, without the "[1m]" that ANTHROPIC_MODEL may carry.
  for (const char* tier : {"FABLE", "OPUS", "SONNET", "HAIKU"}) {
    env.emplace_back(std::string("ANTHROPIC_DEFAULT_") + tier + "_MODEL", id);
  }
  env.emplace_back("CLAUDE_CODE_SUBAGENT_MODEL", id);
  env.emplace_back("CLAUDE_CODE_EXTRA_BODY", compact(body));
  // Limits are spelled out only for models of other makers. A context or output limit of 0 counts
  // as unknown and is left out; an output limit of 64000 is written as 32000, while 8000 stays.
  if (!anthropic) {
    if (entry && entry->context != 0) env.emplace_back("CLAUDE_CODE_MAX_CONTEXT_TOKENS", std::to_string(entry->context));
    if (entry && entry->max_output && *entry->max_output != 0) {
      env.emplace_back("CLAUDE_CODE_MAX_OUTPUT_TOKENS", std::to_string(std::min(*entry->max_output, kMaxOutputTokens)));
    }
    env.emplace_back("CLAUDE_CODE_DISABLE_EXPERIMENTAL_BETAS", "1");
  }
  return env;
}

std::vector<std::string> codex_args(const std::filesystem::path& stable_bin, std::string_view model,
                                    const Model* entry, const Routing& routing, std::string_view session) {
  // The provider's entries share this table path, so together they fill the one table that
  // model_provider selects.
  const std::string prefix = "model_providers." + std::string(kCodexProvider);
  std::vector<std::string> entries{
      // Quoted: Codex reads a bare word only through its fall-back to a plain
      // text, and every entry here is TOML.
      "model_provider=" + toml_escape(kCodexProvider),
      prefix + ".name=\"OpenRouter\"",
      prefix + ".base_url=" + toml_escape(api_url("/api/v1")),
      prefix + ".auth.command=" + toml_escape(stable_bin.native()),
      prefix + ".auth.args=[" + toml_escape("secret") + "," + toml_escape("print") + "," + toml_escape(kCodingKey) + "]",
      prefix + ".http_headers={\"x-session-id\"=" + toml_escape(session) + ",\"X-Title\"=\"Voro\"}",
  };
  if (entry && entry->context != 0) entries.push_back("model_context_window=" + std::to_string(entry->context));
  std::vector<std::string> args;
  // Codex takes one "key=value" per "-c", so the flag is repeated before each entry.
  for (std::string& e : entries) {
    args.emplace_back("-c");
    args.push_back(std::move(e));
  }
  args.emplace_back("-m");
  args.push_back(model_with_variant(model, routing.sort));
  return args;
}

// The model is listed even when nothing is known about it: id "a/b" without entry or routing
// choices gives {"provider":{"openrouter":{"models":{"a/b":{}}}}}.
std::string opencode_config(std::string_view model, const Model* entry, const Routing& routing) {
  Json settings = Json::object();
  if (entry && entry->context != 0) {
    Json limit{{"context", entry->context}};
    if (entry->max_output && *entry->max_output != 0) limit["output"] = *entry->max_output;
    settings["limit"] = std::move(limit);
  }
  if (Json provider = provider_preferences(routing, entry); !provider.empty()) {
    settings["options"] = Json{{"provider", std::move(provider)}};
  }
  Json models = Json::object();
  models[std::string(model)] = std::move(settings);
  Json out = Json::object();
  out["provider"]["openrouter"]["models"] = std::move(models);
  return compact(out);
}

// An id that already has a variant, such as "a/b:free", is returned unchanged, as a second suffix
// would not name a model. Otherwise Price turns "a/b" into "a/b:floor"; Latency and Default add
// nothing.
std::string model_with_variant(std::string_view model, Sort sort) {
  std::string out(model);
  if (out.find(':') != std::string::npos) return out;
  if (sort == Sort::Price) out += ":floor";
  if (sort == Sort::Throughput) out += ":nitro";
  return out;
}

// Returns a TOML basic string with its surrounding quotes, so callers must not add their own. The
// text is sanitized first because TOML has to be valid UTF-8.
std::string toml_escape(std::string_view text) {
  const std::string valid = utf8::sanitize(text);
  std::string out = "\"";
  for (char c : valid) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          static constexpr char kHex[] = "0123456789ABCDEF";
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Stops at the first control character. An empty id is accepted here.
Status check_model_id(std::string_view model) {
  bool refused = !model.empty() && model.front() == '-';
  for (std::string_view rest = model; !refused && !rest.empty();) {
    utf8::Decoded d = utf8::decode(rest);
    refused = is_control(d.value);
    rest.remove_prefix(d.size);
  }
  if (!refused) return {};
  return Error(i18n::translate("An OpenRouter model id cannot start with \u201c-\u201d or hold a control character."));
}

}  // namespace openrouter
