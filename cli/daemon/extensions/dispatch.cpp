// The extensions' arms: a review answers later from its own thread
// ("plugin-add"), a Store removal from its own ("market-remove"), a panel
// and a command from theirs ("plugin-panel", "plugin-command"), all to the
// asker alone; install and enable answer only their failures, the rest
// goes out as the Plugins broadcast.
#include "cli/daemon/extensions/extensions.h"
#include "cli/daemon/extensions/panels.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "cli/daemon/runtime/log.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {

std::optional<Status> dispatch_extensions(const RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::ReviewPlugin>()) {
    // A thread that cannot start leaves the asker without an answer.
    (void)start_detached("plugin-add", [lang = i18n::current(), to = r.reply, state = r.state, folder = m->folder,
                                        dev = m->dev] {
      i18n::set_thread_override(lang);
      Result<plugin::Review> review = plugins::review_extension(*state, folder, dev);
      reply(to, proto::ServerMsg::PluginReview{
                    review ? proto::Outcome<plugin::Review>::success(std::move(*review))
                           : proto::Outcome<plugin::Review>::failure(review.error().text())});
    });
    return Status();
  }
  if (auto* m = msg.get_if<proto::ClientMsg::InstallPlugin>()) {
    std::vector<std::pair<std::string, std::string>> settings;
    for (const auto& [key, value] : m->settings) settings.emplace_back(key, value.text);
    return plugins::install_extension(*r.state, m->id, m->digest, settings);
  }
  if (auto* m = msg.get_if<proto::ClientMsg::EnablePlugin>()) {
    return plugins::enable_extension(*r.state, m->id, m->enabled, m->projects);
  }
  if (auto* m = msg.get_if<proto::ClientMsg::RemoveStoreItem>()) {
    (void)start_detached("market-remove", [lang = i18n::current(), to = r.reply, state = r.state, id = m->id] {
      i18n::set_thread_override(lang);
      Status removed = plugins::remove_store_item(*state, id);
      if (!removed) vorod::log("store: remove " + id + ": " + removed.error().text());
      reply(to, proto::ServerMsg::MarketProgress{
                    id, removed ? market::Progress{market::Progress::Done{}}
                                : market::Progress{market::Progress::Failed{removed.error().text()}}});
    });
    return Status();
  }
  if (auto* m = msg.get_if<proto::ClientMsg::RenderPluginPanel>()) {
    (void)start_detached("plugin-panel", [lang = i18n::current(), to = r.reply, state = r.state, m = *m] {
      i18n::set_thread_override(lang);
      plugins::answer_panel_request(state, to, m.request, m.plugin, m.panel, m.agent, m.project);
    });
    return Status();
  }
  if (auto* m = msg.get_if<proto::ClientMsg::RunPluginCommand>()) {
    (void)start_detached("plugin-command", [lang = i18n::current(), to = r.reply, state = r.state, m = *m] {
      i18n::set_thread_override(lang);
      plugins::answer_command_request(state, to, m.request, m.plugin, m.command, m.agent, m.project);
    });
    return Status();
  }
  return std::nullopt;
}

}  // namespace vorod
