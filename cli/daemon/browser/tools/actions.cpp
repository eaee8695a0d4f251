#include "cli/daemon/browser/tools/actions.h"

#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/settle.h"
#include "cli/daemon/browser/snapshot/snapshot.h"
#include "cli/daemon/browser/tools/frame.h"
#include "cli/daemon/browser/tools/tabs.h"
#include "core/cdp/connection.h"
#include "core/i18n.h"

namespace browser {
namespace {

using Out = Result<proto::BrowserOutput>;

Out text_of(Result<std::string> text) {
  if (!text) return text.error();
  return proto::BrowserOutput{proto::BrowserOutput::Text{std::move(*text)}};
}

Result<std::string> reload(tools::FrameContext& ctx) {
  std::uint32_t generation = 0;
  std::string url;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(ctx.page.agent);
    if (it != reg.agents.end()) {
      if (const TabRecord* tab = find_tab(it->second, ctx.page.tab)) {
        generation = tab->generation;
        url = tab->url;
      }
    }
  }
  Result<nlohmann::ordered_json> sent = cdp::cdp_request(ctx.page.connection, ctx.page.session, "Page.reload",
                                                         nlohmann::ordered_json::object(), std::chrono::seconds(30));
  if (!sent) return sent.error();
  page::wait_loaded(ctx.page, generation, std::move(url), std::chrono::seconds(60));
  return std::string("reloaded the page");
}

}  // namespace

Out run_browser_actions(const vorod::StateHandle& state, const proto::SessionId& id, const proto::BrowserCall& call) {
  using Call = proto::BrowserCall;
  if (const auto* snap = call.get_if<Call::Snapshot>()) {
    tools::FrameSettings settings;
    return text_of(tools::with_agent_page(*state, id, settings, [&](tools::FrameContext& ctx) {
      return snapshot::render_text(ctx.page, snap->full, snap->scope);
    }));
  }
  if (const auto* tab = call.get_if<Call::Tab>()) return text_of(tools::tab_action(*state, id, tab->tab, tab->close_tab));
  if (call.is<Call::Reload>()) {
    tools::FrameSettings settings;
    settings.refuse_sealed = false;
    settings.refuse_dialog = false;
    return text_of(tools::with_agent_page(*state, id, settings, reload));
  }
  return Error(i18n::tr("not available yet"));
}

}  // namespace browser
