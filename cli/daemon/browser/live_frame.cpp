#include "cli/daemon/browser/live_frame.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <tuple>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/tools/screenshot.h"
#include "core/times.h"

namespace tools {

using Json = nlohmann::ordered_json;

double frame_scale(std::uint32_t width, std::uint32_t height, const std::optional<FrameBox>& box) {
  if (!box || width == 0 || height == 0) return 1.0;
  const double by_width = static_cast<double>(box->first) / (2.0 * width);
  const double by_height = static_cast<double>(box->second) / (2.0 * height);
  return std::min(1.0, std::min(by_width, by_height));
}

void refresh_history_state(const proto::SessionId& agent, std::uint32_t tab_id,
                           const std::shared_ptr<cdp::Connection>& connection, const std::string& session) {
  Result<Json> history =
      cdp::cdp_request(connection, session, "Page.getNavigationHistory", Json::object(), std::chrono::seconds(5));
  if (!history || !history->is_object()) return;
  const Json current = history->value("currentIndex", Json());
  const long long index = current.is_number_integer() ? current.get<long long>() : 0;
  const Json entries = history->value("entries", Json::array());
  const long long count = entries.is_array() ? static_cast<long long>(entries.size()) : 0;
  std::string title;
  if (index >= 0 && index < count) {
    const Json& entry = entries[static_cast<std::size_t>(index)];
    if (entry.is_object() && entry.value("title", Json()).is_string()) title = entry["title"].get<std::string>();
  }
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(agent);
  if (it == reg.agents.end()) return;
  browser::TabRecord* tab = browser::find_tab(it->second, tab_id);
  if (!tab) return;
  tab->can_back = index > 0;
  tab->can_forward = index + 1 < count;
  if (!title.empty()) tab->title = title;
  browser::touch(reg, it->second);
}

void capture_live_frame(const proto::SessionId& agent, const std::shared_ptr<cdp::Connection>& connection,
                        const std::string& session, const std::optional<FrameBox>& box) {
  std::uint32_t width = 1280, height = 800;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(agent);
    if (it != reg.agents.end() && it->second.emulation.viewport) {
      width = std::get<0>(*it->second.emulation.viewport);
      height = std::get<1>(*it->second.emulation.viewport);
    }
  }
  browser::AgentPage page;
  page.connection = connection;
  page.session = session;
  page.agent = agent;
  Result<std::string> jpeg =
      page::capture_screenshot(page, {0, 0, static_cast<double>(width), static_cast<double>(height)}, 85, false,
                               frame_scale(width, height, box));
  if (!jpeg) return;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(agent);
    // A context parked or closed meanwhile gets no frame.
    if (it == reg.agents.end() || !it->second.context) return;
  }
  live::set_browser_frame(agent, std::move(*jpeg), width, height);
}

}  // namespace tools

namespace live {
namespace {

std::mutex frames_mu;
std::map<proto::SessionId, BrowserFrame>& frames() {
  static std::map<proto::SessionId, BrowserFrame> all;
  return all;
}

}  // namespace

void set_browser_frame(const proto::SessionId& session, std::string jpeg, std::uint32_t width, std::uint32_t height) {
  std::lock_guard<std::mutex> lock(frames_mu);
  frames()[session] = BrowserFrame{std::move(jpeg), width, height, times::now_ms()};
}

std::optional<BrowserFrame> browser_frame(const proto::SessionId& session) {
  std::lock_guard<std::mutex> lock(frames_mu);
  auto it = frames().find(session);
  if (it == frames().end()) return std::nullopt;
  return it->second;
}

void drop_browser_frame(const proto::SessionId& session) {
  std::lock_guard<std::mutex> lock(frames_mu);
  frames().erase(session);
}

}  // namespace live

namespace browser {

void tick_work(std::vector<HistoryRefresh> refreshes, std::vector<FrameRequest> frames) {
  for (const HistoryRefresh& r : refreshes) tools::refresh_history_state(r.agent, r.tab, r.connection, r.session);
  for (const FrameRequest& f : frames) tools::capture_live_frame(f.agent, f.connection, f.session, f.box);
}

}  // namespace browser
