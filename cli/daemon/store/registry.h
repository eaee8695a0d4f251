// cli/daemon/store/registry.h: the Store's client of the MCP registry and the
// caches kept from its answers: one file per search under market/search/
// and market/latest.json, the newest version of every installed server that
// came from the registry. Files are written through a ".tmp" sibling and a
// rename, so readers see whole files. Any thread; searches of one query
// never run twice at once, and the latest-version refresh at most once a
// minute.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/market/files.h"
#include "core/market/registry.h"
#include "core/result.h"

namespace market {

inline constexpr std::uint64_t kStaleMs = 86'400'000;  // a saved answer older than a day is refreshed

// VORO_REGISTRY_URL when it names this computer (http or https to
// localhost, 127.0.0.1 or [::1]), else the official registry; no trailing "/".
std::string registry_base();

// <home>/market.
std::filesystem::path market_dir();
// <home>/market/search/<sha-256 of the trimmed, lower-cased query>.json.
std::filesystem::path search_cache_path(std::string_view query);

// The file as a Cached record; none when it is missing, unreadable or malformed.
std::optional<Cached> read_cached(const std::filesystem::path& path);
// Writes {at: now, body}; a failure is only logged.
void write_cached(const std::filesystem::path& path, const nlohmann::ordered_json& body);
// Writes `bytes` to `temporary` and renames it over `target`; false (and no
// temporary left) when either step fails.
bool write_then_rename(const std::filesystem::path& temporary, const std::filesystem::path& target,
                       std::string_view bytes);
// Whether a saved answer is a day old or more at `now`.
bool is_stale(const Cached& cached, std::uint64_t now);

// Searches the registry and saves the answer; true when it differs from the
// saved one. A search of the same query already running gives false at once,
// and so does one whose saved answer was written at or after
// `unless_saved_since` (another search finished meanwhile).
Result<bool> search_registry(std::string_view query, std::optional<std::uint64_t> unless_saved_since = std::nullopt);

// One server at a version ("latest" when none).
Result<RegistryServer> fetch_registry_server(std::string_view name, const std::optional<std::string>& version);

// Refreshes latest.json for the installed servers that came from the
// registry, when it is missing, a day old or `force` is set, and not within
// a minute of the last attempt; true when it changed.
bool fetch_registry(bool force);

}  // namespace market
