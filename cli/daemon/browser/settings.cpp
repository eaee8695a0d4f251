/*
 * Builds the list of browser settings for each project and carries out single changes to it. The
 * listing starts from the folders that known_projects gathers from live sessions and from files on
 * disk, then asks the site, login, flow and visual audit code about each one. A change is
 * dispatched by its kind; a login change goes to the login store first, and once that succeeded a
 * rename or deletion is carried into the agents of the registry, their saved state and their park
 * files. The registry's mutex is held while agents are altered, but not during the writes to disk
 * that follow.
 */
#include "cli/daemon/browser/settings.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/guard/sites.h"
#include "cli/daemon/browser/park.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/state.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/visual/enabled.h"
#include "core/browser/typed_address.h"
#include "core/browser_guard/url.h"
#include "core/flow/catalogue.h"
#include "core/i18n.h"
#include "core/logins/store.h"
#include "core/paths.h"
#include "core/versioned.h"

namespace browser {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A JSON file's value; a discarded value when it is missing or damaged.
json read_json(const fs::path& file) {
  std::optional<std::string> text = versioned::read_bytes_or_none(file);
  if (!text) return json(json::value_t::discarded);
  return json::parse(*text, nullptr, false);
}

// A missing key and a value of another type both read as empty, so callers need a single check.
std::string text_of(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::vector<fs::path> known_projects(vorod::DaemonState& state) {
  // The set drops duplicates and gives the sorted order. Paths are compared as spelled: /a/b and
  // /a/./b would be two entries.
  std::set<fs::path> projects;
  for (const vorod::SessionHandle& s : vorod::sessions(state)) {
    const proto::SessionInfo info = s->info();
    // A session without a project counts under its working directory. The reference points into
    // `info`, which therefore has to be a named copy that outlives it.
    const fs::path& project = info.project.empty() ? info.cwd : info.project;
    if (!project.empty()) projects.insert(project);
  }
  std::error_code ec;
  // The error_code forms keep a missing or unreadable browser folder from throwing: the loop then
  // ends, and the projects found so far are returned.
  for (fs::directory_iterator it(paths::browser_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    // The project is taken from inside the files, not from the folder's name. The three files are
    // read independently, so one of them is enough to make a project known.
    if (std::optional<logins::Meta> meta = logins::read_file(it->path() / "logins.json")) {
      if (!meta->project.empty()) projects.insert(meta->project);
    }
    if (std::optional<guard::SitesFile> sites = guard::read_sites_file(it->path() / "sites.json")) {
      if (!sites->project.empty()) projects.insert(sites->project);
    }
    const json saved = read_json(it->path() / "browser.json");
    // A discarded value is not an object either, so a missing or damaged file is passed over here.
    if (!saved.is_object()) continue;
    const std::string project = text_of(saved, "project");
    if (!project.empty()) projects.insert(project);
  }
  return {projects.begin(), projects.end()};
}

std::vector<proto::ProjectBrowser> settings_overview(vorod::DaemonState& state) {
  std::vector<proto::ProjectBrowser> out;
  for (const fs::path& project : known_projects(state)) {
    proto::ProjectBrowser view;
    view.project = project;
    view.sites = guard::sites(project);
    view.logins = logins::views(project);
    for (const flows::Entry& entry : flows::list_flows({project})) view.flows.push_back(flows::flow_view(entry));
    view.visual_audit = vorod::visual::enabled(project);
    out.push_back(std::move(view));
  }
  return out;
}

namespace {

// Text of white space alone gives an empty string. For "  a b " the first kept position is 2 and
// the last is 4, so 3 characters are copied: "a b".
std::string trim_space(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\n\r\f\v");
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t\n\r\f\v");
  return std::string(text.substr(start, end - start + 1));
}

std::string folder_name(const fs::path& project) {
  fs::path p = project;
  // A path with a trailing slash has an empty last part: /work/app/ first becomes /work/app, which
  // then gives "app".
  if (!p.has_filename()) p = p.parent_path();
  return p.filename().string();
}

Status change_site(const fs::path& project, const std::string& typed, bool allow) {
  std::optional<std::string> host = site_host(typed);
  // Removal also accepts text that does not parse as a site, so an entry that site_host would
  // refuse can still be taken off the list by its exact text.
  if (!host && !allow) host = trim_space(typed);
  if (!host || host->empty()) return Error(i18n::tr("\u201c%{site}\u201d is not a site address", {{"site", typed}}));
  // Only additions are refused here; a local host already in the list can still be removed.
  if (allow && browser_guard::is_local_host(*host, {})) {
    return Error(i18n::tr("%{host} is on this Mac: agents already open it without asking", {{"host", *host}}));
  }
  std::vector<std::string> list = guard::sites(project);
  const bool held = std::find(list.begin(), list.end(), *host) != list.end();
  // Adding a site already held, or removing one that is not, succeeds without writing the file or
  // adding an audit line.
  if (allow ? held : !held) return {};
  if (allow) {
    list.push_back(*host);
  } else {
    // Takes out every equal entry, so a host listed twice is gone after one removal.
    std::erase(list, *host);
  }
  // The audit line comes after the write, so a failed write leaves no record of a change that did
  // not happen.
  if (Status written = guard::write_sites(project, std::move(list)); !written) return written;
  logins::audit(project, i18n::tr(allow ? "allowed %{host} in this project (%{folder})"
                                        : "removed %{host} from the allowed sites (%{folder})",
                                  {{"host", *host}, {"folder", folder_name(project)}}));
  return {};
}

Status delete_flow(const fs::path& project, const std::string& name) {
  const fs::path file = flows::flow_path(project, flows::slug(name));
  std::error_code ec;
  // Looks at the entry itself without following a link, so a link whose target is gone still
  // counts as a flow and can be deleted; remove then takes the link, not its target.
  const fs::file_status status = fs::symlink_status(file, ec);
  if (ec || !fs::exists(status)) {
    return Error(i18n::tr("There is no flow \u201c%{name}\u201d", {{"name", name}}));
  }
  // remove returns false with no error when the file vanished since the check; the fixed text
  // covers that case, as there is no system message to show.
  if (!fs::remove(file, ec) || ec) return Error(ec ? ec.message() : std::string("not removed"));
  logins::audit(project, i18n::tr("deleted the flow %{name}", {{"name", name}}));
  return {};
}

// Trims the text and turns each inner run of white space into one space: "  Work   mail " becomes
// "Work mail". The casts to unsigned char are needed because isspace is undefined for negative
// char values.
std::string split_join_spaces(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    const std::size_t start = at;
    while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at > start) out += (out.empty() ? "" : " ") + std::string(text.substr(start, at - start));
  }
  return out;
}

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool same_project(const fs::path& a, const fs::path& b) {
  // The second comparison resolves "." and ".." in the text alone, so /a/./b matches /a/b; the
  // disk is not asked and links are not followed.
  return a == b || a.lexically_normal() == b.lexically_normal();
}

using LoginChange = std::function<bool(std::optional<std::string>&)>;

// The park files of the project whose login `change` changes, written again:
// an agent reopened from one takes its login from it, and would go back to
// the old name (or to a deleted login) otherwise. The picture stays.
void follow_parked_login(const fs::path& project, const LoginChange& change) {
  // The ids are collected before anything is rewritten, so the folder does not change under the
  // iterator. An agent with both a .bin and a .json file is handled once.
  std::set<proto::SessionId> ids;
  std::error_code ec;
  for (fs::directory_iterator it(paths::project_browser_dir(project) / "park", ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path name = it->path().filename();
    if (name.extension() != ".bin" && name.extension() != ".json") continue;
    if (std::optional<proto::SessionId> id = proto::SessionId::parse(name.stem().string())) ids.insert(*id);
  }
  for (const proto::SessionId& id : ids) {
    std::optional<Parked> parked = unpark(project, id);
    // `change` must return false when it leaves the login as it was; the files of that agent are
    // then not written again.
    if (!parked || !change(parked->login)) continue;
    // The picture is read before park writes the files again, and `picture` must outlive the view
    // passed on. An empty or unreadable one is passed as no picture.
    const std::string picture = versioned::read_bytes_or_none(park_picture(project, id)).value_or("");
    const std::optional<std::string_view> shown =
        picture.empty() ? std::nullopt : std::optional<std::string_view>(picture);
    // A failure is logged and the loop goes on, so one bad file does not keep the other agents
    // from following.
    if (Status written = park(project, id, *parked, shown); !written) {
      vorod::log("could not follow the login in the saved browser of agent " + id.short_id() + ": " +
                 written.error().text());
    }
  }
}

// The login of the project's agents changed where `change` says so, their
// browsers' saved state written again, and their park files too.
void follow_login(const fs::path& project, const LoginChange& change) {
  // Keys are gathered under the lock and saved after its release; agents that share a key cause
  // one save.
  std::set<std::string> keys;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    for (auto& [id, agent] : reg.agents) {
      if (!same_project(agent.project, project) || !change(agent.login)) continue;
      agent.changed = true;
      keys.insert(agent.key);
    }
  }
  for (const std::string& key : keys) save_state(key);
  follow_parked_login(project, change);
}

}  // namespace

Status change_settings(vorod::DaemonState& state, const fs::path& project, const proto::BrowserChange& change) {
  using C = proto::BrowserChange;
  if (const auto* allow = change.get_if<C::AllowSite>()) return change_site(project, allow->site, true);
  if (const auto* remove = change.get_if<C::RemoveSite>()) return change_site(project, remove->site, false);
  if (const auto* flow = change.get_if<C::DeleteFlow>()) return delete_flow(project, flow->flow);
  if (const auto* visual = change.get_if<C::VisualAudit>()) return vorod::visual::set_enabled(&state, project, visual->on);
  // What is left is a login change. If the store refuses it, the agents stay untouched and keep a
  // login that still exists.
  Result<std::string> changed = logins::change(project, change);
  if (!changed) return std::move(changed).error();
  if (const auto* renamed = change.get_if<C::RenameLogin>()) {
    follow_login(project, [&](std::optional<std::string>& login) {
      // An agent without a login compares unequal to any name, so it is left alone.
      if (login != renamed->from) return false;
      login = split_join_spaces(renamed->to);
      return true;
    });
  } else if (const auto* deleted = change.get_if<C::DeleteLogin>()) {
    follow_login(project, [&](std::optional<std::string>& login) {
      // Here the name matches in any ASCII case, and the agent is left with no login rather than
      // an empty name.
      if (!login || !same_ignoring_ascii_case(*login, deleted->login)) return false;
      login.reset();
      return true;
    });
  }
  return {};
}

}  // namespace browser
