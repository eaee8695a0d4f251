/*
 * Assembles the Store page and brings the data behind it up to date. build_page reads the saved
 * files and the daemon's tables, while refresh_page updates those files over the network and then
 * calls build_page again for a second answer. The two share no memory: what the refresh learns
 * reaches the page through the icon folder, the search files and latest.json. The refresh can take
 * long, so it should not run where a client waits for its first page.
 */
#include "cli/daemon/store/page.h"

#include <set>

#include "cli/daemon/gateway/table.h"
#include "cli/daemon/plugins/table.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/store/icons.h"
#include "cli/daemon/store/registry.h"
#include "core/i18n.h"
#include "core/market/catalogue.h"
#include "core/market/entries.h"
#include "core/market/installed.h"
#include "core/market/listing.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/times.h"
#include "core/utf8.h"
#include "core/versioned.h"

namespace market {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMinQuery = 3;  // characters before the registry is searched
constexpr std::size_t kMaxSuggested = 4;

// Counts characters rather than bytes, so three accented letters are enough.
bool searchable(const std::optional<std::string>& query) { return query && utf8::count(*query) >= kMinQuery; }

std::vector<Installed> installed_skills() {
  std::vector<Installed> out;
  for (const SkillRecord& record : load_installed()) {
    Installed item;
    item.id = record.id;
    item.kind = Kind::Skill;
    item.target = record.files.empty() ? "" : record.files.front().string();
    // The first seven characters of the hash stand in as the version shown for a skill.
    item.version = record.sha256.substr(0, 7);
    if (record.project) item.projects.push_back(*record.project);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

Page build_page(const std::optional<std::string>& query, const std::optional<fs::path>& project,
                const std::optional<std::string>& error) {
  const std::vector<Curated> catalogue = curated();
  Page page;
  page.query = query;
  page.error = error;
  std::set<std::string> curated_names;
  for (const Curated& item : catalogue) {
    page.curated.push_back(with_local_icon(curated_listing(item), item.icon));
    // Remembered so that a registry hit for a server the catalogue already offers is not listed
    // twice.
    if (item.registry) curated_names.insert(*item.registry);
  }
  if (searchable(query)) {
    // Without a saved answer, results and fetched_at stay unset, and the page still carries the
    // catalogue and what is installed.
    if (const auto cached = read_cached(search_cache_path(*query))) {
      page.fetched_at = cached->at;
      std::vector<RegistryServer> servers = registry_servers(nlohmann::json(cached->body));
      std::erase_if(servers, [&](const RegistryServer& s) { return curated_names.contains(s.name); });
      rank_servers(*query, servers);
      for (const RegistryServer& server : servers) {
        page.results.push_back(with_local_icon(listing_from_server(server, nullptr), entry_icon_url(server)));
      }
    }
  }
  // The versions that fetch_registry saved, by registry name; a missing file becomes an empty
  // object.
  const std::optional<Cached> latest = read_cached(market_dir() / "latest.json");
  const nlohmann::json latest_body = latest ? nlohmann::json(latest->body) : nlohmann::json::object();
  for (const proto::McpServerView& view : gateway::server_views()) {
    page.installed.push_back(installed_server(view, catalogue, latest_body));
  }
  for (Installed& skill : installed_skills()) page.installed.push_back(std::move(skill));
  for (Installed& extension : plugins::listings()) page.installed.push_back(std::move(extension));
  if (project) {
    const fs::path root = paths::project_root(*project);
    for (const Curated& item : catalogue) {
      // Catalogue order decides which four are suggested when more match. An item without
      // detection rules is never suggested.
      if (page.suggested.size() >= kMaxSuggested) break;
      if (!item.detect.empty() && detect_matches(root, item.detect)) page.suggested.push_back(item.id);
    }
  }
  return page;
}

void refresh_page(const vorod::FrameSender& to, const std::optional<std::string>& query,
                  const std::optional<fs::path>& project, bool refresh) {
  // Runs before the search so that icons from the catalogue and earlier searches are not held up
  // by a slow registry.
  bool changed = refresh_icons();
  std::optional<std::string> notice;
  if (searchable(query)) {
    // Taken before the saved answer is read, so that a search saved after this moment is
    // recognized as new enough.
    const std::uint64_t asked_at = times::now_ms();
    const std::optional<Cached> cached = read_cached(search_cache_path(*query));
    if (!cached || is_stale(*cached, asked_at) || refresh) {
      // A search of the same words that ends after this look is as good as ours.
      const Result<bool> searched = search_registry(*query, asked_at);
      if (searched) {
        changed = *searched || changed;
      } else {
        vorod::log("store: search for " + *query + ": " + searched.error().text());
        notice = i18n::tr("The official registry did not answer. Showing what was already saved.");
      }
      // A new answer can name icons the first pass did not know. The call stands left of the || so
      // that it runs even when changed is already true.
      changed = refresh_icons() || changed;
    }
  }
  // Kept in its own variable because inside the condition below a notice or earlier change would
  // skip the call.
  const bool latest_changed = fetch_registry(refresh);
  if (notice || changed || latest_changed) {
    vorod::reply(to, proto::ServerMsg::Market{build_page(query, project, notice)});
  }
}

}  // namespace market
