#include "cli/daemon/browser/settings.h"

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "cli/daemon/session/session.h"
#include "cli/daemon/visual/enabled.h"
#include "core/logins/store.h"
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
    if (std::optional<logins::Meta> meta = logins::read_file(it->path() / "logins.json")) {
      if (!meta->project.empty()) projects.insert(meta->project);
    }
    const json saved = read_json(it->path() / "browser.json");
    if (!saved.is_object()) continue;
    const std::string project = text_of(saved, "project");
    if (!project.empty()) projects.insert(project);
  }
  std::vector<proto::ProjectBrowser> out;
  for (const fs::path& project : projects) {
    proto::ProjectBrowser view;
    view.project = project;
    view.logins = logins::views(project);
    view.visual_audit = vorod::visual::enabled(project);
    out.push_back(std::move(view));
  }
  return out;
}

}  // namespace browser
