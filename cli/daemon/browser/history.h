// cli/daemon/browser/history.h: a tab's navigation history as the browser
// keeps it, read the same way by the live view's buttons, the agent's back
// and forward, and the tab's flags.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/cdp/connection.h"
#include "core/result.h"

namespace browser {

struct HistoryEntry {
  std::optional<long long> id;  // what Page.navigateToHistoryEntry takes
  std::string url;
  std::string title;
};

struct NavigationHistory {
  long long index = 0;  // the current entry
  std::vector<HistoryEntry> entries;

  bool can_back() const { return index > 0; }
  bool can_forward() const { return index + 1 < static_cast<long long>(entries.size()); }
  // The entry `step` away from the current one, if there is one.
  const HistoryEntry* at_step(long long step) const;
};

// Reads the page's history. A page between two documents (the old one put
// in the back-forward cache, the new one not yet its page) answers "Not
// attached to an active page" for a moment: it is asked again every 20 ms
// until it answers otherwise or `limit` passed.
Result<NavigationHistory> read_history(const std::shared_ptr<cdp::Connection>& connection, const std::string& session,
                                       std::chrono::milliseconds limit);

}  // namespace browser
