// The Store's removal of an installed item, by the kind its id names: tool
// servers through the gateway, skills through the configuration center,
// extensions here.
#include <nlohmann/json.hpp>

#include "cli/daemon/extensions/extensions.h"
#include "cli/daemon/gateway/extensions.h"
#include "cli/daemon/gateway/generation.h"
#include "cli/daemon/gateway/registry.h"
#include "cli/daemon/gateway/table.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/store/skills.h"
#include "core/i18n.h"
#include "core/vault/index.h"
#include "core/vault/store.h"

namespace plugins {
namespace {

namespace fs = std::filesystem;
using i18n::tr;

Status remove_extension(vorod::DaemonState& state, const std::string& id) {
  // Looked up and taken out at once: of two removals at the same time, one
  // removes and the other is told it is not installed.
  if (!remove(id)) return Error(tr("That extension is not installed."));
  (void)gateway::remove_extension_server(id);
  VORO_TRY_STATUS(save());
  std::error_code ec;
  fs::remove_all(dir() / id, ec);
  if (Status gone = vault::remove_file(vault::secrets_dir(), "plugin." + id); !gone) {
    vorod::log("extension " + id + ": could not delete the keys: " + gone.error().text());
  }
  gateway::forget_notices(id);
  vault::refresh();
  (void)gateway::bump_generation();
  broadcast(state);
  return Status();
}

Status remove_store_server(const std::string& item) {
  for (const proto::McpServerView& view : gateway::server_views()) {
    if (view.server.listing == item) {
      gateway::remove_server(view.server.id);
      return Status();
    }
  }
  return Error(tr("That item is not installed."));
}

}  // namespace

Status remove_store_item(vorod::DaemonState& state, const std::string& item) {
  const std::size_t slash = item.find('/');
  const std::string kind = slash == std::string::npos ? std::string() : item.substr(0, slash);
  if (kind == "mcp") return remove_store_server(item);
  if (kind == "skill") return market::remove_skill(item);
  if (kind == "plugin") return remove_extension(state, item.substr(slash + 1));
  if (kind == "manual") {
    // A hand-added server: removed by its name, also when no server has it.
    gateway::remove_server(item.substr(slash + 1));
    return Status();
  }
  return Error(tr("That item cannot be removed from here."));
}

}  // namespace plugins
