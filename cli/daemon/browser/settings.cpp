#include "cli/daemon/browser/settings.h"

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "cli/daemon/session/session.h"
#include "core/paths.h"

namespace browser {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A JSON file's value; a discarded value when it is missing or damaged.
json read_json(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return json(json::value_t::discarded);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return json::parse(text, nullptr, false);
}

std::string text_of(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The saved logins of a project, as far as its list file reads.
std::vector<proto::LoginView> logins_of(const fs::path& project) {
  std::vector<proto::LoginView> out;
  const json meta = read_json(paths::project_browser_dir(project) / "logins.json");
  if (!meta.is_object() || !meta.contains("logins") || !meta["logins"].is_array()) return out;
  for (const json& entry : meta["logins"]) {
    if (!entry.is_object()) continue;
    proto::LoginView view;
    view.name = text_of(entry, "name");
    if (auto sites = entry.find("sites"); sites != entry.end() && sites->is_array()) {
      for (const json& site : *sites) {
        if (site.is_string()) view.sites.push_back(site.get<std::string>());
      }
    }
    if (auto at = entry.find("updated_at"); at != entry.end() && at->is_number_unsigned()) {
      view.updated_at = at->get<std::uint64_t>();
    }
    if (auto d = entry.find("default"); d != entry.end() && d->is_boolean()) view.default_ = d->get<bool>();
    out.push_back(std::move(view));
  }
  return out;
}

}  // namespace

std::vector<proto::ProjectBrowser> settings_overview(vorod::DaemonState& state) {
  std::set<fs::path> projects;
  for (const vorod::SessionHandle& s : vorod::sessions(state)) {
    const proto::SessionInfo info = s->info();
    const fs::path& project = info.project.empty() ? info.cwd : info.project;
    if (!project.empty()) projects.insert(project);
  }
  std::error_code ec;
  for (fs::directory_iterator it(paths::browser_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    for (const char* name : {"logins.json", "browser.json"}) {
      const json saved = read_json(it->path() / name);
      if (!saved.is_object()) continue;
      const std::string project = text_of(saved, "project");
      if (!project.empty()) projects.insert(project);
    }
  }
  std::vector<proto::ProjectBrowser> out;
  for (const fs::path& project : projects) {
    proto::ProjectBrowser view;
    view.project = project;
    view.logins = logins_of(project);
    out.push_back(std::move(view));
  }
  return out;
}

}  // namespace browser
