/*
 * Reads registry JSON into RegistryServer records and drops the entries that cannot be used.
 * registry_servers passes each array element to registry_server, which checks metadata and name,
 * collects packages and remotes, and fills in the optional texts once at least one way to run the
 * server is found. A value of the wrong JSON type is treated as missing, so one malformed entry
 * does not spoil the rest of the answer.
 */
#include "core/market/registry.h"

#include <nlohmann/json.hpp>

#include "core/http/address.h"
#include "core/proto/text.h"
#include "core/times.h"

namespace market {
namespace {

// A blank text gives an empty string, not none, so callers that need content test for that as
// well. The type is checked first because get_ref throws on a mismatch.
std::optional<std::string> trimmed(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return std::string(proto::trim(it->get_ref<const std::string&>()));
}

bool starts_with_https(const std::optional<std::string>& text) { return text && text->starts_with("https://"); }

// The pointer leads into `object` and holds only while that JSON value lives unchanged. A null
// result covers both a missing key and a value that is not an object.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The entry passes the registry's own metadata: active, and the latest when it says.
bool listed(const nlohmann::json& entry) {
  const nlohmann::json* meta = member(entry, "_meta");
  const nlohmann::json* official = meta ? member(*meta, "io.modelcontextprotocol.registry/official") : nullptr;
  // Without this metadata there is nothing to judge by, and the entry passes. A missing or
  // non-text status likewise counts as active.
  if (!official) return true;
  const nlohmann::json* status = member(*official, "status");
  const bool active = !status || !status->is_string() || status->get_ref<const std::string&>() == "active";
  const nlohmann::json* latest = member(*official, "isLatest");
  if (latest && latest->is_boolean()) return active && latest->get<bool>();
  return active;
}

}  // namespace

std::optional<RegistryRemote> registry_remote(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const nlohmann::json* type = member(entry, "type");
  if (!type || !type->is_string() || type->get_ref<const std::string&>() != "streamable-http") return std::nullopt;
  const auto url = trimmed(entry, "url");
  // A "{" marks a URL variable, and no value is filled in here, so such an address could not be
  // called.
  if (!url || !url->starts_with("https://") || url->find('{') != std::string::npos) return std::nullopt;
  RegistryRemote remote{*url, {}};
  if (const nlohmann::json* headers = member(entry, "headers"); headers && headers->is_array()) {
    for (const auto& header : *headers) {
      // A header that does not read is left out alone; the remote is still kept.
      if (auto input = registry_input(header)) remote.headers.push_back(std::move(*input));
    }
  }
  return remote;
}

std::optional<std::string> icon_src(const nlohmann::json& icon) {
  auto src = trimmed(icon, "src");
  // Plain http only to this computer, as the icon cache fetches it.
  if (!src || !(src->starts_with("https://") || (src->starts_with("http://") && http_address::is_allowed(*src)))) {
    return std::nullopt;
  }
  return src;
}

std::optional<RegistryServer> registry_server(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const nlohmann::json* wrapped = member(entry, "server");
  // In the wrapped form "_meta" lies beside "server", so the metadata is read from `entry` and
  // everything else from `server`. In the plain form both names mean the same object.
  const nlohmann::json& server = wrapped ? *wrapped : entry;
  if (!listed(entry)) return std::nullopt;
  RegistryServer out;
  const auto name = trimmed(server, "name");
  if (!name || name->empty()) return std::nullopt;
  out.name = *name;
  // This must be set before the packages are read, since registry_package receives it.
  out.version = trimmed(server, "version").value_or("");
  if (const nlohmann::json* packages = member(server, "packages"); packages && packages->is_array()) {
    for (const auto& p : *packages) {
      if (auto package = registry_package(p, out.version)) out.packages.push_back(std::move(*package));
    }
  }
  if (const nlohmann::json* remotes = member(server, "remotes"); remotes && remotes->is_array()) {
    for (const auto& r : *remotes) {
      if (auto remote = registry_remote(r)) out.remotes.push_back(std::move(*remote));
    }
  }
  if (out.packages.empty() && out.remotes.empty()) return std::nullopt;
  if (const nlohmann::json* icons = member(server, "icons"); icons && icons->is_array()) {
    for (const auto& icon : *icons) {
      // The assignment is the test: the first acceptable icon ends the loop, and a rejected one
      // leaves the field empty for the next try.
      if ((out.icon = icon_src(icon))) break;
    }
  }
  if (auto title = trimmed(server, "title"); title && !title->empty()) out.title = std::move(title);
  out.description = trimmed(server, "description").value_or("");
  if (auto website = trimmed(server, "websiteUrl"); starts_with_https(website)) out.website = std::move(website);
  if (const nlohmann::json* repository = member(server, "repository")) {
    // "repository" may be of any JSON type; trimmed answers none unless it is an object.
    if (auto url = trimmed(*repository, "url"); starts_with_https(url)) out.repository = std::move(url);
  }
  const nlohmann::json* meta = member(entry, "_meta");
  const nlohmann::json* official = meta ? member(*meta, "io.modelcontextprotocol.registry/official") : nullptr;
  if (official) {
    if (const nlohmann::json* at = member(*official, "updatedAt"); at && at->is_string()) {
      out.updated_at = times::parse_iso8601(at->get_ref<const std::string&>());
    }
  }
  return out;
}

std::vector<RegistryServer> registry_servers(const nlohmann::json& answer) {
  std::vector<RegistryServer> out;
  const nlohmann::json* servers = member(answer, "servers");
  if (!servers || !servers->is_array()) return out;
  for (const auto& entry : *servers) {
    if (auto server = registry_server(entry)) out.push_back(std::move(*server));
  }
  return out;
}

}  // namespace market
