/*
 * Keeps a guard record for each DevTools session and sends Fetch.enable when a change to it alters
 * what must pause. watch follows navigations, while narrow_tab and lift_narrowing bracket an
 * eval's restriction to certain hosts. The records have no lock of their own and rely on the
 * registry lock.
 */
#include "cli/daemon/browser/guard/tab_state.h"

#include <map>

#include "cli/daemon/browser/guard/paused.h"
#include "cli/daemon/browser/guard/patterns.h"

namespace guard {
namespace {

using Json = nlohmann::ordered_json;

std::map<std::string, TabGuard>& tab_guards() {
  static std::map<std::string, TabGuard> guards;
  return guards;
}

}  // namespace

// Creates a default record on first use. The reference survives additions to the map but not
// forget_page for the same session.
TabGuard& guard_of(const browser::TabRecord& tab) { return tab_guards()[tab.session]; }

void watch(cdp::Connection& connection, const browser::TabRecord& tab, bool wide) {
  TabGuard& g = guard_of(tab);
  // `sent` tells a fresh record from one whose patterns are already in the browser; without it, a
  // first call that matched the default would send nothing.
  if (g.sent && g.wide == wide) return;
  g.wide = wide;
  g.sent = true;
  // The narrowing is carried over, so a navigation during an eval keeps every request pausing.
  send_command(connection, tab.session, "Fetch.enable",
               page_patterns(wide, tab.forced.has_value(), g.narrowed.has_value()));
}

Json page_fetch_params(const browser::TabRecord& tab) {
  auto it = tab_guards().find(tab.session);
  // A page with no record yet counts as wide, which gives the larger set of patterns.
  const bool wide = it == tab_guards().end() || it->second.wide;
  const bool narrowed = it != tab_guards().end() && it->second.narrowed.has_value();
  return page_patterns(wide, tab.forced.has_value(), narrowed);
}

void narrow_tab(cdp::Connection& connection, const browser::TabRecord& tab, std::vector<std::string> hosts) {
  TabGuard& g = guard_of(tab);
  const bool was = g.narrowed.has_value();
  g.narrowed = std::move(hosts);
  g.sent = true;
  // If the tab was already narrowed, everything pauses already, so only the host list changes and
  // no command is needed.
  if (!was) send_command(connection, tab.session, "Fetch.enable", page_patterns(g.wide, tab.forced.has_value(), true));
}

void lift_narrowing(cdp::Connection& connection, const browser::TabRecord& tab) {
  auto it = tab_guards().find(tab.session);
  // A repeated call, or one for a tab never narrowed, sends nothing.
  if (it == tab_guards().end() || !it->second.narrowed) return;
  it->second.narrowed.reset();
  Json none = Json::object();
  // An empty list clears the browser's blocks; the second command then returns pausing to what the
  // page's own state needs.
  none["urlPatterns"] = Json::array();
  send_command(connection, tab.session, "Network.setBlockedURLs", none);
  send_command(connection, tab.session, "Fetch.enable", page_patterns(it->second.wide, tab.forced.has_value()));
}

std::optional<std::vector<std::string>> narrowed_hosts(const browser::TabRecord& tab) {
  auto it = tab_guards().find(tab.session);
  if (it == tab_guards().end()) return std::nullopt;
  return it->second.narrowed;
}

bool is_narrowed(const browser::TabRecord& tab) {
  auto it = tab_guards().find(tab.session);
  return it != tab_guards().end() && it->second.narrowed.has_value();
}

void forget_page(const std::string& session) { tab_guards().erase(session); }

}  // namespace guard
