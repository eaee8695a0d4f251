// cli/daemon/browser/guard/tab_state.h: what the guard keeps of each page
// session, under the registry lock: whether its tab is wide and whether
// those patterns were sent, and an eval's narrowing, which stays until the
// tab's document changes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/registry.h"

namespace guard {

struct TabGuard {
  bool wide = true;  // a new page shows about:blank
  bool sent = false; // the patterns of `wide` were sent
  std::optional<std::vector<std::string>> narrowed;  // an eval's hosts, until the document changes
};

// The guard state of the tab's session, made on first use. Registry lock held.
TabGuard& guard_of(const browser::TabRecord& tab);
// Sends the tab's page patterns when its wide flag changed. Registry lock held.
void watch(cdp::Connection& connection, const browser::TabRecord& tab, bool wide);
// The Fetch.enable params the tab's guard state asks for (a tab the guard
// has not seen is wide). Registry lock held.
nlohmann::ordered_json page_fetch_params(const browser::TabRecord& tab);

// The tab's network stays narrowed to `hosts` until its document changes:
// every request of any type pauses, and one to an outside host not in
// `hosts` fails. Registry lock held.
void narrow_tab(cdp::Connection& connection, const browser::TabRecord& tab, std::vector<std::string> hosts);
// Lifts the tab's narrowing (a new document, or a navigating action first).
// Registry lock held.
void lift_narrowing(cdp::Connection& connection, const browser::TabRecord& tab);
bool is_narrowed(const browser::TabRecord& tab);
// The hosts the tab is narrowed to; none when it is not.
std::optional<std::vector<std::string>> narrowed_hosts(const browser::TabRecord& tab);

// Forgets the guard's records of a page session gone. Registry lock held.
void forget_page(const std::string& session);

}  // namespace guard
