#include "cli/daemon/permissions/tally.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/proto/record.h"
#include "core/utf8.h"
#include "core/versioned.h"

namespace tally {
namespace {

namespace fs = std::filesystem;

// The components of `p` without empty and "." ones, so that a trailing
// separator or a doubled one makes no difference.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const fs::path& part : p) {
    if (part.empty() || part == ".") continue;
    out.push_back(part.native());
  }
  return out;
}

}  // namespace

fs::path path() { return paths::voro_home() / "permissions.json"; }

List load(const fs::path& file, std::optional<std::string>* note) {
  List list;
  Result<bool> found = versioned::load_value(
      file, 0, [](std::uint32_t, versioned::Json&) -> Status { return {}; },
      [&](const versioned::Json& value) -> Status {
        Result<proto::Tallies> read = proto::from_json<proto::Tallies>(value);
        if (!read) return std::move(read).error();
        list = std::move(read->tallies);
        return {};
      });
  if (!found) {
    list.clear();
    if (note) *note = found.error().text();
  }
  return list;
}

bool same_project(const fs::path& a, const fs::path& b) {
  return a.native() == b.native() || components(a) == components(b);
}

const proto::Tally* find(const List& list, const fs::path& project, proto::AgentKind agent, std::string_view rule) {
  auto at = std::find_if(list.begin(), list.end(), [&](const proto::Tally& t) {
    return t.agent == agent && t.rule == rule && same_project(t.project, project);
  });
  return at == list.end() ? nullptr : &*at;
}

void record(List& list, const fs::path& project, proto::AgentKind agent, std::string_view rule, bool allow,
            std::uint64_t now) {
  proto::Tally* tally = const_cast<proto::Tally*>(find(list, project, agent, rule));
  if (!tally) {
    list.push_back(proto::Tally{project, agent, std::string(rule)});
    tally = &list.back();
  }
  ++(allow ? tally->allowed : tally->denied);
  tally->last_at = now;
}

Status save(const fs::path& file, const List& list) {
  for (const proto::Tally& t : list) {
    if (!utf8::valid(t.project.native())) return Error(i18n::translate("path contains invalid UTF-8 characters"));
  }
  nlohmann::ordered_json value;
  VORO_TRY_STATUS(proto::to_json(proto::Tallies{list}, value));
  VORO_TRY_STATUS(versioned::write_atomic_synced(file, json::dump(value, json::Layout::Indented) + "\n"));
  // The home folder is private already; the answers stay the user's alone
  // even in a home that is not.
  std::error_code ignored;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ignored);
  return {};
}

}  // namespace tally
