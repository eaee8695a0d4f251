// The Store's arms: a browse answers at once from the saved files, then
// refreshes on a thread of its own ("market") and may answer once more; an
// install runs on its own thread ("market-install") and reports each step
// to the asker. Removals are the extensions' arm (cli/daemon/extensions/).
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "cli/daemon/store/install.h"
#include "cli/daemon/store/page.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"

namespace vorod {

std::optional<Status> dispatch_store(const RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::BrowseStore>()) {
    std::optional<std::string> query;
    if (m->query) {
      const std::string_view trimmed = proto::trim(*m->query);
      if (!trimmed.empty()) query = std::string(trimmed);
    }
    reply(r.reply, proto::ServerMsg::Market{market::build_page(query, m->project, std::nullopt)});
    // A thread that cannot start leaves the client with the first page.
    (void)start_detached("market", [lang = i18n::current(), to = r.reply, query, project = m->project,
                                    refresh = m->refresh] {
      i18n::set_thread_override(lang);
      market::refresh_page(to, query, project, refresh);
    });
    return Status();
  }
  if (auto* m = msg.get_if<proto::ClientMsg::InstallStoreItem>()) {
    std::vector<std::pair<std::string, std::string>> settings;
    for (const auto& [key, value] : m->settings) settings.emplace_back(key, value.text);
    // Progress goes to the asker alone; a thread that cannot start sends nothing.
    (void)start_detached("market-install", [lang = i18n::current(), to = r.reply, state = r.state, id = m->id,
                                            version = m->version, settings = std::move(settings),
                                            projects = m->projects] {
      i18n::set_thread_override(lang);
      market::install_worker(to, state, id, version, settings, projects);
    });
    return Status();
  }
  return std::nullopt;
}

}  // namespace vorod
