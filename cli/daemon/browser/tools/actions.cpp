#include "cli/daemon/browser/tools/actions.h"

#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/settle.h"
#include "cli/daemon/browser/states.h"
#include "cli/daemon/browser/snapshot/snapshot.h"
#include "cli/daemon/browser/tools/frame.h"
#include "cli/daemon/browser/tools/page_reading.h"
#include "cli/daemon/browser/tools/screenshot.h"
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
  // What the page did: on the current page, a sealed site's entries withheld.
  tools::FrameSettings reading;
  reading.open_page = false;
  reading.refuse_sealed = false;
  reading.refuse_dialog = false;
  if (const auto* console = call.get_if<Call::Console>()) {
    return text_of(tools::with_agent_page(*state, id, reading, [&](tools::FrameContext& ctx) -> Result<std::string> {
      return tools::read_console(ctx.page, console->all, console->errors_only, console->filter,
                                 tools::sealed_sites(id));
    }));
  }
  if (call.is<Call::Errors>()) {
    tools::FrameSettings errors = reading;
    errors.refuse_sealed = true;
    return text_of(tools::with_agent_page(*state, id, errors, [](tools::FrameContext& ctx) {
      return tools::page_errors(ctx.page);
    }));
  }
  if (const auto* network = call.get_if<Call::Network>()) {
    return text_of(tools::with_agent_page(*state, id, reading, [&](tools::FrameContext& ctx) {
      std::optional<std::uint32_t> body_of;
      if (network->body_of) body_of = *network->body_of;
      return tools::read_network(ctx.page, network->filter, network->failed, network->all, body_of,
                                 tools::sealed_sites(id));
    }));
  }
  if (const auto* shot = call.get_if<Call::Screenshot>()) return tools::screenshot(*state, id, shot->target, shot->full_page);
  if (const auto* tab = call.get_if<Call::Tab>()) return text_of(tools::tab_action(*state, id, tab->tab, tab->close_tab));
  if (call.is<Call::Reload>()) {
    tools::FrameSettings settings;
    settings.refuse_sealed = false;
    settings.refuse_dialog = false;
    return text_of(tools::with_agent_page(*state, id, settings, reload));
  }
  if (const auto* mock = call.get_if<Call::Mock>(); mock && mock->state) {
    return text_of(mock::force_state(*state, id, *mock->state, mock->match));
  }
  return Error(i18n::tr("not available yet"));
}

}  // namespace browser
