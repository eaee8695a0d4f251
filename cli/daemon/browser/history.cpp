/*
 * Reads a tab's navigation history from the browser into entries and a current index, asking again
 * while the page is between documents. Fields missing or of another type keep their defaults, so
 * an error comes only from the request itself. Stepping is then plain arithmetic on that snapshot.
 */
#include "cli/daemon/browser/history.h"

#include <algorithm>
#include <thread>

#include <nlohmann/json.hpp>

namespace browser {
namespace {

using Json = nlohmann::ordered_json;

bool between_documents(const Error& error) {
  return error.text().find("Not attached to an active page") != std::string::npos;
}

std::string text_at(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

const HistoryEntry* NavigationHistory::at_step(long long step) const {
  // With index 2 and three entries, step -1 gives entry 1, while step 1 gives 3, which is out of
  // range and yields null.
  const long long target = index + step;
  if (target < 0 || target >= static_cast<long long>(entries.size())) return nullptr;
  return &entries[static_cast<std::size_t>(target)];
}

Result<NavigationHistory> read_history(const std::shared_ptr<cdp::Connection>& connection, const std::string& session,
                                       std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A sleep can overrun the limit, so the timeout is held at 1 ms or more.
    const auto left =
        std::max(std::chrono::nanoseconds(std::chrono::milliseconds(1)), until - std::chrono::steady_clock::now());
    Result<Json> got = cdp::cdp_request(connection, session, "Page.getNavigationHistory", Json::object(), left);
    if (!got) {
      // Gives up when another 20 ms pause would reach the limit, and hands back the browser's
      // error.
      if (!between_documents(got.error()) || std::chrono::steady_clock::now() + std::chrono::milliseconds(20) >= until) {
        return std::move(got).error();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    NavigationHistory history;
    if (!got->is_object()) return history;
    const Json current = got->value("currentIndex", Json());
    if (current.is_number_integer()) history.index = current.get<long long>();
    const Json entries = got->value("entries", Json::array());
    if (!entries.is_array()) return history;
    history.entries.reserve(entries.size());
    for (const Json& entry : entries) {
      HistoryEntry e;
      if (entry.is_object()) {
        if (auto id = entry.find("id"); id != entry.end() && id->is_number_integer()) e.id = id->get<long long>();
        e.url = text_at(entry, "url");
        e.title = text_at(entry, "title");
      }
      // An entry that is not an object is still added, empty, so that positions keep matching
      // currentIndex.
      history.entries.push_back(std::move(e));
    }
    return history;
  }
}

}  // namespace browser
