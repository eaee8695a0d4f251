/*
 * Moves an agent's open tabs from the emulation held in its registry entry to a merged one, as a
 * single step that either holds on the whole set or is rolled back. The tool body works in three
 * stages: it copies the old values, the connection and the sessions under the registry lock, sends
 * the commands with the lock released, then takes the lock again to store the result. Storing
 * comes last, so a refusal leaves the entry describing what the tabs were put back to.
 */
#include "cli/daemon/browser/tools/emulate.h"

#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/state.h"
#include "cli/daemon/browser/tools/wrapper.h"
#include "core/browser/page_text.h"
#include "core/cdp/builders.h"

namespace page {

using Json = nlohmann::ordered_json;

// Matches three exact names first, then the whole "Network." group by its prefix; a method that
// matches none of them, such as a screen size command, reads as "the device".
std::string refused_part(std::string_view method) {
  if (method == "Emulation.setEmulatedMedia") return "the theme";
  if (method == "Emulation.setTimezoneOverride") return "the time zone";
  if (method == "Emulation.setLocaleOverride") return "the language";
  if (method.starts_with("Network.")) return "the network";
  return "the device";
}

std::optional<std::string> change_emulation(const std::shared_ptr<cdp::Connection>& connection,
                                            const std::string& session, const Json& base,
                                            const proto::Emulation& from, const proto::Emulation& to) {
  for (const Json& command : cdp::apply_emulation(base, from, to)) {
    const std::string method = command.value("method", "");
    Result<Json> sent = cdp::cdp_request(connection, session, method, command.value("params", Json::object()),
                                         std::chrono::seconds(30));
    // The error is read only when the command failed, because the left side of the test already
    // ends it on success. The first real refusal stops the loop, so later commands of the list are
    // not sent.
    if (sent || cdp::locale_override_taken(method, sent.error())) continue;
    return refused_part(method);
  }
  return std::nullopt;
}

}  // namespace page

namespace tools {

using Json = nlohmann::ordered_json;

Result<std::string> emulate_action(vorod::DaemonState& state, const proto::SessionId& id,
                                   const proto::Emulation& change, bool reset) {
  return run_text_tool(state, id, kEmulateOptions, [&](const browser::AgentPage& page) -> Result<std::string> {
    (void)page;
    proto::Emulation current;
    std::vector<std::pair<std::shared_ptr<cdp::Connection>, std::string>> tabs;
    Json base = Json::object();
    std::string key;
    {
      browser::Registry& reg = browser::registry();
      std::lock_guard<std::mutex> lock(reg.mu);
      auto it = reg.agents.find(id);
      if (it == reg.agents.end()) return Error("unknown agent");
      const browser::AgentEntry& agent = it->second;
      current = agent.emulation;
      key = agent.key;
      // Without a running browser of this generation the tab list stays empty: no command is sent
      // and the change lands only in the entry and the saved state.
      if (browser::BrowserEntry* b = browser::find_browser(reg, agent.key, agent.generation)) {
        base = b->connection->user_agent();
        for (const browser::TabRecord& tab : agent.tabs) {
          // The copied shared pointer keeps the connection alive after the lock is released, even
          // if the registry drops its browser meanwhile.
          if (!tab.session.empty()) tabs.emplace_back(b->connection, tab.session);
        }
      }
    }
    const proto::Emulation wanted = page::merge_emulation(current, change, reset);
    // With three tabs and a refusal at the second, i is 1 and the undo loop visits tabs 0 and 1
    // with the two states swapped; tab 2 was never changed.
    for (std::size_t i = 0; i < tabs.size(); ++i) {
      std::optional<std::string> refused = page::change_emulation(tabs[i].first, tabs[i].second, base, current, wanted);
      if (!refused) continue;
      // Every tab touched goes back, the refusing one included.
      for (std::size_t j = 0; j <= i; ++j) (void)page::change_emulation(tabs[j].first, tabs[j].second, base, wanted, current);
      return Error("could not change " + *refused + " now; nothing changed");
    }
    {
      browser::Registry& reg = browser::registry();
      std::lock_guard<std::mutex> lock(reg.mu);
      auto it = reg.agents.find(id);
      // The agent is looked up again because its entry may have gone while the commands ran; an
      // iterator from the first lock would not be valid here.
      if (it != reg.agents.end()) {
        it->second.emulation = wanted;
        browser::touch(reg, it->second);
      }
    }
    browser::save_state(key);
    return "now: " + cdp::cut_bytes(emulation_label(wanted), 200);
  });
}

}  // namespace tools
