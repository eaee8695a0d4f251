/*
 * Turns what an item may do into the sentences the user reads before agreeing. A plugin::Grant
 * becomes a list of Permission values, with the sandbox and tool lines put in front for an
 * extension; describe later renders each value, handing the longer cases to the helpers above it.
 * sandbox_note reads such a list again to pick a closing sentence. The loopback test is shared by
 * the network line, the remote line and that closing sentence, so a change to it alters all three.
 */
#include "core/market/consent.h"

#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "core/mcp/tokens.h"

namespace market {
namespace {

using i18n::translate;

// Picks one of four whole sentences: required or optional, with hosts or without. Without hosts
// the "only with" part is dropped, so the text promises no host limit. Each sentence is a lookup
// key, so rewording one here also needs the message table changed.
std::string secret_sentence(const Permission::Secret& secret) {
  const std::string hosts = join_list(secret.hosts, Joiner::And);
  if (secret.required) {
    if (secret.hosts.empty()) return translate("Use %{label}; the value is kept on this Mac.", {{"label", secret.label}});
    return translate("Use %{label} only with %{hosts}; the value is kept on this Mac.",
                     {{"label", secret.label}, {"hosts", hosts}});
  }
  if (secret.hosts.empty()) {
    return translate("Use %{label}, if you provide it; the value is kept on this Mac.", {{"label", secret.label}});
  }
  return translate("Use %{label}, if you provide it, only with %{hosts}; the value is kept on this Mac.",
                   {{"label", secret.label}, {"hosts", hosts}});
}

// Loopback hosts fold into one phrase without their names, while the others are listed as written.
// With "localhost:3000" and "a.b" the result is "Reach a.b and talk to programs running on this
// Mac."
std::string network_sentence(const Permission::Network& network) {
  bool local = false;
  std::vector<std::string> others;
  for (const std::string& host : network.hosts) {
    if (is_loopback_authority(host)) local = true;
    else others.push_back(host);
  }
  // An empty host list would land here too and read as local access; grant_permissions adds no
  // Network line for one.
  if (others.empty()) return translate("Talk to programs running on this Mac (local servers).");
  const std::string hosts = join_list(others, Joiner::And);
  if (local) return translate("Reach %{hosts} and talk to programs running on this Mac.", {{"hosts", hosts}});
  return translate("Reach %{hosts}.", {{"hosts", hosts}});
}

// The singular is a key of its own because the number is part of the sentence. A count of 0 would
// take the plural form, but extension_permissions leaves the line out when there are no tools.
std::string tools_sentence(const Permission::Tools& tools) {
  const std::string tokens = tokens_label(tools.tokens);
  if (tools.count == 1) return translate("Give the agents 1 tool (%{tokens} in each).", {{"tokens", tokens}});
  return translate("Give the agents %{count} tools (%{tokens} in each).",
                   {{"count", tools.count}, {"tokens", tokens}});
}

// Topics become phrases first and are then joined: "turn_done" and "needs_input" give "Know when a
// turn ends or an agent needs you." An empty list would leave the sentence without an ending,
// which grant_permissions prevents.
std::string events_sentence(const Permission::Events& events) {
  std::vector<std::string> phrases;
  for (const std::string& topic : events.topics) phrases.push_back(event_phrase(topic));
  return translate("Know when %{events}.", {{"events", join_list(phrases, Joiner::Or)}});
}

}  // namespace

// The branch is chosen at compile time for each alternative of the variant, so a branch may use
// fields that only its own line type has.
std::string Permission::describe() const {
  return visit([](const auto& line) -> std::string {
    using Line = std::decay_t<decltype(line)>;
    if constexpr (std::is_same_v<Line, RunsLocal>) {
      return translate(
          "Runs on your Mac as your user (%{runtime} %{package}): it can read your files and reach the internet.",
          {{"runtime", line.runtime}, {"package", line.package}});
    } else if constexpr (std::is_same_v<Line, RunsRemote>) {
      if (is_loopback_authority(line.host)) return translate("Talks to an app open on this Mac (%{host}).", {{"host", line.host}});
      return translate("Runs on the servers of %{host}; Voro sends only what the agents ask for.", {{"host", line.host}});
    } else if constexpr (std::is_same_v<Line, Sandboxed>) {
      return translate("Runs isolated inside Voro.");
    } else if constexpr (std::is_same_v<Line, TextOnly>) {
      return translate("Text only: instructions the agents read.");
    } else if constexpr (std::is_same_v<Line, Login>) {
      return translate("Sign in to your %{service} account; the access stays on this Mac only.",
                       {{"service", line.service}});
    } else if constexpr (std::is_same_v<Line, Secret>) {
      return secret_sentence(line);
    } else if constexpr (std::is_same_v<Line, Network>) {
      return network_sentence(line);
    } else if constexpr (std::is_same_v<Line, Fleet>) {
      return translate("See the name, state, project and branch of your agents, not what they write.");
    } else if constexpr (std::is_same_v<Line, Notify>) {
      return translate("Show notifications, up to 6 per hour.");
    } else if constexpr (std::is_same_v<Line, Tools>) {
      return tools_sentence(line);
    } else {
      // Stops the build when a new kind of line is added without a branch here, instead of letting
      // it be treated as Events.
      static_assert(std::is_same_v<Line, Events>);
      return events_sentence(line);
    }
  });
}

// The push order is the order the user reads. Empty lists and false flags add nothing, so a grant
// that asks for nothing gives an empty result.
std::vector<Permission> grant_permissions(const plugin::Grant& grant) {
  std::vector<Permission> out;
  if (!grant.network.empty()) out.push_back(Permission::Network{grant.network});
  for (const plugin::SecretGrant& secret : grant.secrets) {
    out.push_back(Permission::Secret{secret.label, secret.required, secret.hosts});
  }
  if (grant.fleet) out.push_back(Permission::Fleet{});
  if (!grant.events.empty()) out.push_back(Permission::Events{grant.events});
  if (grant.notify) out.push_back(Permission::Notify{});
  return out;
}

std::vector<Permission> extension_permissions(const std::vector<nlohmann::ordered_json>& tool_defs,
                                              const plugin::Grant& grant) {
  std::vector<Permission> out{Permission::Sandboxed{}};
  if (!tool_defs.empty()) {
    // The estimate covers all definitions together, matching the "in each" wording that
    // tools_sentence puts after the token figure.
    out.push_back(Permission::Tools{static_cast<std::uint32_t>(tool_defs.size()),
                                    static_cast<std::uint32_t>(tool_tokens(tool_defs, {}))});
  }
  for (Permission& line : grant_permissions(grant)) out.push_back(std::move(line));
  return out;
}

// Scans the whole list before deciding, so the position of the Sandboxed line does not matter. The
// lines of grant_permissions alone hold no Sandboxed line and therefore give no note.
std::optional<std::string> sandbox_note(const std::vector<Permission>& permissions) {
  bool sandboxed = false;
  bool remote = false;
  for (const Permission& line : permissions) {
    sandboxed = sandboxed || line.is<Permission::Sandboxed>();
    if (const auto* network = line.get_if<Permission::Network>()) {
      // One host beyond this computer is enough: saying "cannot reach the internet" would then
      // contradict the Network line shown above it.
      for (const std::string& host : network->hosts) remote = remote || !is_loopback_authority(host);
    }
  }
  if (!sandboxed) return std::nullopt;
  if (remote) return translate("It cannot read your files, run commands or reach other sites.");
  return translate("It cannot read your files, run commands or reach the internet.");
}

std::string tokens_label(std::uint32_t tokens) {
  if (tokens < 1000) return translate("~%{n} tokens", {{"n", tokens}});
  // Adding 50 before dividing rounds to the nearest hundred: 1049 gives 10 and shows "~1k", 1050
  // gives 11 and shows "~1.1k". The sum is done in 64 bits because it could wrap for values near
  // the 32-bit maximum.
  const std::uint64_t hundreds = (static_cast<std::uint64_t>(tokens) + 50) / 100;
  const std::uint64_t whole = hundreds / 10;
  const std::uint64_t frac = hundreds % 10;
  if (frac == 0) return translate("~%{n}k tokens", {{"n", whole}});
  return translate("~%{whole}.%{frac}k tokens", {{"whole", whole}, {"frac", frac}});
}

std::string join_list(const std::vector<std::string>& texts, Joiner joiner) {
  if (texts.empty()) return "";
  if (texts.size() == 1) return texts.front();
  std::string init;
  // Joins all but the last text with commas; the last is left for the translated joiner. For "a",
  // "b", "c" this builds "a, b".
  for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
    if (i) init += ", ";
    init += texts[i];
  }
  const i18n::Arg last{"last", texts.back()};
  if (joiner == Joiner::Or) return translate("%{init} or %{last}", {{"init", init}, last});
  return translate("%{init} and %{last}", {{"init", init}, last});
}

// Unknown names come back untranslated, so a topic without a phrase still shows up in the consent
// line rather than vanishing.
std::string event_phrase(std::string_view name) {
  if (name == "turn_done") return translate("a turn ends");
  if (name == "needs_input") return translate("an agent needs you");
  if (name == "check_passed") return translate("a verification passes");
  if (name == "check_failed") return translate("a verification fails");
  return std::string(name);
}

bool is_loopback_authority(std::string_view host) {
  std::string_view name = host;
  // Cuts the port at the last colon, so "localhost:3000" compares as "localhost". Bracketed hosts
  // skip this because their address contains colons itself.
  if (!host.starts_with('[')) {
    if (const auto colon = host.rfind(':'); colon != std::string_view::npos) name = host.substr(0, colon);
  }
  if (name == "127.0.0.1" || name == "localhost") return true;
  return host.starts_with("[::1]");
}

}  // namespace market
