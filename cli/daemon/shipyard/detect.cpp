// Detection of the installed agent CLIs: where the user's shell finds each
// one, which file it really is, the version it reports, and the versions
// kept in the CLIs' own stores. A CLI's `--version` runs again only when
// its file changed, so a repeated detection costs a path lookup and a
// status query per CLI.
#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "cli/daemon/shipyard/shipyard.h"
#include "core/paths.h"
#include "core/shipyard/catalogue.h"
#include "core/shipyard/versions.h"
#include "core/utf8.h"

namespace shipyard {
namespace {

namespace fs = std::filesystem;
using proto::AgentKind;

struct Found {
  AgentKind kind;
  DetectedCli cli;
};

bool same_path(const fs::path& a, const fs::path& b) {
  return a.native() == b.native() || std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The version store of a CLI under the user's home folder, and the
// executable of an entry in it; none for CLIs without one.
std::optional<std::pair<fs::path, fs::path>> store_of(AgentKind kind) {
  switch (kind) {
    case AgentKind::Claude: return std::make_pair(fs::path(".local/share/claude/versions"), fs::path());
    case AgentKind::Codex: return std::make_pair(fs::path(".codex/packages/standalone/releases"), fs::path("bin/codex"));
    case AgentKind::Cursor: return std::make_pair(fs::path(".local/share/cursor-agent/versions"), fs::path("cursor-agent"));
    default: return std::nullopt;
  }
}

std::map<AgentKind, std::vector<StoreVersion>> list_stores() {
  std::map<AgentKind, std::vector<StoreVersion>> stores;
  for (AgentKind kind : kLookedAfter) {
    std::optional<std::pair<fs::path, fs::path>> store = store_of(kind);
    if (!store) continue;
    std::error_code ec;
    fs::directory_iterator it(paths::home_dir() / store->first, ec);
    if (ec) continue;
    std::vector<StoreVersion>& versions = stores[kind];
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path entry = it->path();
      std::optional<std::string> version = leading_version(utf8::sanitize(entry.filename().native()));
      if (!version) continue;
      const fs::path exec = store->second.empty() ? entry : entry / store->second;
      std::error_code file_ec;
      if (!fs::is_regular_file(exec, file_ec)) continue;
      versions.push_back({*version, exec});
    }
    std::stable_sort(versions.begin(), versions.end(), [](const StoreVersion& a, const StoreVersion& b) {
      return compare_versions(a.version, b.version) < 0;
    });
  }
  return stores;
}

bool same_stores(const std::map<AgentKind, std::vector<StoreVersion>>& a,
                 const std::map<AgentKind, std::vector<StoreVersion>>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [kind, list] : a) {
    auto other = b.find(kind);
    if (other == b.end() || other->second.size() != list.size()) return false;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].version != other->second[i].version || !same_path(list[i].exec, other->second[i].exec)) return false;
    }
  }
  return true;
}

std::vector<Found> find_installed(const std::string& search) {
  std::vector<Found> found;
  if (search.empty()) return found;
  for (AgentKind kind : kLookedAfter) {
    std::optional<fs::path> hit = paths::find_executable(command_name(kind), search);
    if (!hit) continue;
    DetectedCli cli;
    cli.path = *hit;
    std::error_code ec;
    fs::path real = fs::canonical(*hit, ec);
    cli.real_path = ec ? *hit : real;
    // npm writes every file of a package with one fixed time, so a new
    // version of the same size would look unchanged by its time alone: the
    // file's inode and status change time tell a replaced file too.
    struct stat st {};
    if (::stat(cli.real_path.c_str(), &st) == 0) {
      cli.modified = st.st_mtime;
      cli.size = static_cast<std::uintmax_t>(st.st_size);
      cli.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
      cli.inode = st.st_ino;
    }
    found.push_back({kind, std::move(cli)});
  }
  return found;
}

bool unchanged(const DetectedCli& old, const DetectedCli& now) {
  return same_path(old.path, now.path) && same_path(old.real_path, now.real_path) && old.modified == now.modified &&
         old.size == now.size && old.changed == now.changed && old.inode == now.inode;
}

}  // namespace

void detect(const vorod::StateHandle& daemon) {
  std::lock_guard<std::mutex> detecting(yard().detection_mu);
  std::string search;
  for (const auto& [name, value] : yard().login) {
    if (name == "PATH") search = value;
  }
  search = path_without_clis_bin(search);
  std::vector<Found> found = find_installed(search);

  std::vector<std::size_t> selected;
  {
    Guard lock(yard().mu);
    for (std::size_t i = 0; i < found.size(); ++i) {
      auto old = yard().state.detected.find(found[i].kind);
      if (old == yard().state.detected.end() || !unchanged(old->second, found[i].cli)) selected.push_back(i);
    }
  }

  std::vector<std::optional<std::string>> versions(selected.size());
  {
    std::vector<std::thread> probes;
    for (std::size_t n = 0; n < selected.size(); ++n) {
      auto probe = [&, n] {
        std::optional<ProbeOutput> out = run_probe(found[selected[n]].cli.path, {"--version"});
        if (out) versions[n] = version_in(out->text);
      };
      try {
        probes.emplace_back(probe);
      } catch (const std::system_error&) {
        probe();  // no thread to spare: asked here instead
      }
    }
    for (std::thread& t : probes) t.join();
  }

  std::map<AgentKind, std::vector<StoreVersion>> stores = list_stores();
  bool changed = false;
  {
    Guard lock(yard().mu);
    ShipyardState& s = yard().state;
    for (auto it = s.detected.begin(); it != s.detected.end();) {
      bool still = false;
      for (const Found& f : found) still |= f.kind == it->first;
      if (still) {
        ++it;
      } else {
        it = s.detected.erase(it);
        changed = true;
      }
    }
    if (!changed && !same_stores(stores, s.own_versions)) changed = true;
    s.own_versions = std::move(stores);
    for (std::size_t n = 0; n < selected.size(); ++n) {
      Found& f = found[selected[n]];
      f.cli.version = versions[n];
      if (f.cli.version) note_seen(s, f.kind, *f.cli.version);
      f.cli.source = source_of(f.cli.real_path);
      s.detected[f.kind] = std::move(f.cli);
      changed = true;
    }
  }
  const bool first = !yard().first_detection_done.exchange(true);
  if (changed || first) publish(daemon);
}

}  // namespace shipyard
