// core/market/registry.h: one server entry of the official MCP registry as
// the Store keeps it (RegistryServer): its names, texts, version and the ways
// to run it that this system supports. An entry that is withdrawn, superseded,
// unnamed or that cannot run here gives no record, so every record can be
// installed. Catalogue tool servers take the same form (core/market/entries.h).
// Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/central/conversions.h"

namespace market {

// One remote MCP endpoint (streamable HTTP).
struct RegistryRemote {
  std::string url;                   // https, no "{" variables
  std::vector<LaunchInput> headers;  // the HTTP headers it needs
};

struct RegistryServer {
  std::string name;  // the registry name, trimmed, never empty
  std::optional<std::string> title;
  std::string description;  // empty when missing
  std::string version;      // empty when missing
  std::optional<std::uint64_t> updated_at;  // ms since the epoch
  std::vector<RegistryPackage> packages;    // at least one of these two is not empty
  std::vector<RegistryRemote> remotes;
  std::optional<std::string> icon;        // https, or http to this computer
  std::optional<std::string> website;     // https
  std::optional<std::string> repository;  // https
};

// One "remotes" entry: a "streamable-http" endpoint at an https address
// without URL variables; none otherwise.
std::optional<RegistryRemote> registry_remote(const nlohmann::json& entry);

// One element of a registry answer's "servers" array (the server itself or
// wrapped in "server" beside "_meta"); none for an entry that is not active,
// not the latest, unnamed or offers no supported package or remote.
std::optional<RegistryServer> registry_server(const nlohmann::json& entry);

// The trimmed "src" of one "icons" element when it is an https address (or
// plain http to this computer, which the icon cache also fetches).
std::optional<std::string> icon_src(const nlohmann::json& icon);

// The usable servers of a registry answer's "servers" array, in its order.
std::vector<RegistryServer> registry_servers(const nlohmann::json& answer);

}  // namespace market
