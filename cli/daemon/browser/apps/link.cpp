#include "cli/daemon/browser/apps/link.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_map>

#include "cli/daemon/browser/apps/apps.h"
#include "cli/daemon/runtime/log.h"
#include "core/base64.h"
#include "core/cdp/connection.h"
#include "core/cdp/console_args.h"
#include "core/cdp/input.h"
#include "core/cdp/websocket.h"
#include "core/keys.h"
#include "core/window_keys.h"

namespace electron {
namespace {

using Json = nlohmann::ordered_json;

constexpr auto kLimit = std::chrono::seconds(10);
constexpr std::size_t kErrorsKept = 200;

struct Cache {
  std::mutex mu;
  std::unordered_map<pid_t, std::shared_ptr<AppLink>> links;  // guarded by mu
};

Cache& cache() {
  static Cache* c = new Cache;  // lives to the end of the process
  return *c;
}

std::string text_at(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json mouse_params(const char* type, double x, double y, const char* button, int count) {
  Json p = Json::object();
  p["type"] = type;
  p["x"] = std::isfinite(x) ? Json(x) : Json(nullptr);
  p["y"] = std::isfinite(y) ? Json(y) : Json(nullptr);
  p["button"] = button;
  p["clickCount"] = count;
  return p;
}

double action_number(const Json& action, const char* key) {
  const Json v = action.value(key, Json());
  return v.is_number() ? v.get<double>() : std::nan("");
}

Status input_call(const electron::AppPage& page, const char* method, const Json& params) {
  Result<Json> r = cdp::cdp_request(page.connection, page.session, method, params, kLimit);
  if (!r) return std::move(r).error();
  return {};
}

Status click_page_at(const electron::AppPage& page, double x, double y, const char* button, int count) {
  const char* const kMouse = "Input.dispatchMouseEvent";
  if (Status s = input_call(page, kMouse, mouse_params("mouseMoved", x, y, "none", 0)); !s) return s;
  for (int i = 1; i <= count; ++i) {
    if (Status s = input_call(page, kMouse, mouse_params("mousePressed", x, y, button, i)); !s) return s;
    if (Status s = input_call(page, kMouse, mouse_params("mouseReleased", x, y, button, i)); !s) return s;
  }
  return {};
}

Status press_page_key(const electron::AppPage& page, const std::string& piece) {
  const std::optional<input::ParsedKey> key = input::parse_key(piece);
  if (!key) return Error("key \"" + piece + "\" does not exist");
  for (const Json& event : input::press(*key, key->modifiers, keys::mac_commands(key->key, key->modifiers))) {
    if (Status s = input_call(page, "Input.dispatchKeyEvent", event); !s) return s;
  }
  return {};
}

}  // namespace

bool AppLink::closed() const { return connection_->closed(); }

Result<AppPage> AppLink::page(const std::optional<std::string>& title) {
  Result<Json> targets = cdp::cdp_request(connection_, "", "Target.getTargets", Json::object(), kLimit);
  if (!targets) return std::move(targets).error();
  const Json infos = targets->value("targetInfos", Json::array());
  const Json* chosen = nullptr;
  for (const Json& t : infos) {
    if (!t.is_object() || text_at(t, "type") != "page") continue;
    if (title && text_at(t, "title") != *title) continue;
    chosen = &t;
    break;
  }
  if (!chosen) {
    return Error(title ? "the app shows no page titled \"" + *title + "\"" : std::string("the app shows no page"));
  }
  AppPage page;
  page.connection = connection_;
  page.target = text_at(*chosen, "targetId");
  page.title = text_at(*chosen, "title");
  page.url = text_at(*chosen, "url");
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(page.target);
    if (it != sessions_.end()) page.session = it->second;
  }
  if (page.session.empty()) {
    Result<Json> attached = cdp::cdp_request(connection_, "", "Target.attachToTarget",
                                             Json{{"targetId", page.target}, {"flatten", true}}, kLimit);
    if (!attached) return std::move(attached).error();
    page.session = text_at(*attached, "sessionId");
    if (page.session.empty()) return Error("Target.attachToTarget: no session");
    {
      std::lock_guard<std::mutex> lock(mu_);
      sessions_[page.target] = page.session;
      errors_[page.session];
    }
    // Console errors from here on; a page that refuses still reads.
    (void)cdp::cdp_request(connection_, page.session, "Runtime.enable", Json::object(), kLimit);
  }
  std::lock_guard<std::mutex> lock(mu_);
  current_ = page;
  return page;
}

std::optional<AppPage> AppLink::current() const {
  std::lock_guard<std::mutex> lock(mu_);
  return current_;
}

std::vector<std::string> AppLink::console_errors(const std::string& session) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = errors_.find(session);
  if (it == errors_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

void AppLink::on_event(std::string_view method, std::string_view session, const Json& params) {
  std::string line;
  if (method == "Runtime.consoleAPICalled") {
    const std::string type = text_at(params, "type");
    if (type != "error" && type != "assert") return;
    line = cdp::console_line(params);
  } else if (method == "Runtime.exceptionThrown") {
    const Json details = params.value("exceptionDetails", Json::object());
    const Json exception = details.value("exception", Json::object());
    line = text_at(exception, "description");
    if (line.empty()) line = text_at(details, "text");
    if (const std::size_t nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
  } else if (method == "Target.detachedFromTarget") {
    std::lock_guard<std::mutex> lock(mu_);
    const std::string gone = text_at(params, "sessionId");
    std::erase_if(sessions_, [&](const auto& entry) { return entry.second == gone; });
    errors_.erase(gone);
    if (current_ && current_->session == gone) current_.reset();
    return;
  } else {
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  auto it = errors_.find(std::string(session));
  if (it == errors_.end()) return;
  it->second.push_back(std::move(line));
  if (it->second.size() > kErrorsKept) it->second.pop_front();
}

std::shared_ptr<AppLink> connect(pid_t pid) {
  Cache& c = cache();
  {
    std::lock_guard<std::mutex> lock(c.mu);
    auto it = c.links.find(pid);
    if (it != c.links.end() && !it->second->closed()) return it->second;
  }
  std::optional<ReopenedApp> app = live_app(pid);
  if (!app) return nullptr;
  Result<std::shared_ptr<cdp::Connection>> opened = cdp::cdp_connect_websocket(app->port, app->ws);
  if (!opened) {
    vorod::log("window: could not talk to the app: " + opened.error().text());
    return nullptr;
  }
  auto link = std::make_shared<AppLink>(*opened);
  std::weak_ptr<AppLink> weak = link;
  Status reading = cdp::cdp_start_reader(*opened, "cdp-" + std::to_string(app->port),
                                         [weak](std::string_view method, std::string_view session, const Json& params) {
                                           if (std::shared_ptr<AppLink> l = weak.lock()) {
                                             l->on_event(method, session, params);
                                           }
                                         });
  if (!reading) {
    cdp::cdp_shutdown(**opened);
    vorod::log("window: could not talk to the app: " + reading.error().text());
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(c.mu);
  c.links[pid] = link;
  return link;
}

std::vector<std::string> console_errors(const AppLink& link, const AppPage& page) {
  return link.console_errors(page.session);
}

Result<AppCapture> electron_capture(const AppPage& page, const proto::SessionId&) {
  Result<Json> tree =
      cdp::cdp_request(page.connection, page.session, "Accessibility.getFullAXTree", Json::object(), kLimit);
  if (!tree) return std::move(tree).error();
  Result<Json> metrics =
      cdp::cdp_request(page.connection, page.session, "Page.getLayoutMetrics", Json::object(), kLimit);
  if (!metrics) return std::move(metrics).error();
  AppCapture out;
  for (Json& n : (*tree)["nodes"]) {
    if (n.is_object()) out.nodes.push_back(std::move(n));
  }
  const Json view = metrics->value("cssVisualViewport", Json::object());
  out.width = view.value("clientWidth", 0.0);
  out.height = view.value("clientHeight", 0.0);
  Result<Json> where = cdp::cdp_request(page.connection, page.session, "Runtime.evaluate",
                                        Json{{"expression", "location.href"}, {"returnByValue", true}}, kLimit);
  out.url = where ? text_at(where->value("result", Json::object()), "value") : page.url;
  return out;
}

Result<std::string> electron_input(const AppPage& page, const proto::SessionId& agent,
                                   const nlohmann::ordered_json& action) {
  Result<Json> where = cdp::cdp_request(page.connection, page.session, "Runtime.evaluate",
                                        Json{{"expression", "location.href"}, {"returnByValue", true}}, kLimit);
  if (!where) return std::move(where).error();
  if (page_is_sealed(agent, text_at(where->value("result", Json::object()), "value"))) {
    return Error(
        "the page this window shows belongs to a site sealed in your browser (the user typed protected data into "
        "it), so you cannot act on this window now; wait for the user to release it in the panel");
  }
  const std::string what = text_at(action, "do");
  const double x = action_number(action, "x"), y = action_number(action, "y");
  Status done = Error("the window cannot do \"" + what + "\"");
  if (what == "click") {
    const Json count = action.value("count", Json(1));
    done = click_page_at(page, x, y, action.value("right", false) ? "right" : "left",
                         count.is_number_integer() ? std::clamp(count.get<int>(), 1, 3) : 1);
  } else if (what == "press") {
    done = click_page_at(page, x, y, "left", 1);
  } else if (what == "set") {
    done = click_page_at(page, x, y, "left", 1);
    if (done && action.value("clear", true)) {
      Result<Json> selected = cdp::cdp_request(
          page.connection, page.session, "Runtime.evaluate",
          Json{{"expression",
                "(() => { const e = document.activeElement; if (e && typeof e.select === 'function') e.select(); "
                "else document.execCommand('selectAll'); })()"}},
          kLimit);
      if (!selected) done = std::move(selected).error();
    }
    const Json text = action.value("text", Json(""));
    const std::string value = text.is_string() ? text.get<std::string>() : "";
    if (done && value.empty()) done = press_page_key(page, "Backspace");
    if (done && !value.empty()) done = input_call(page, "Input.insertText", Json{{"text", value}});
  } else if (what == "scroll") {
    Json p = mouse_params("mouseWheel", x, y, "none", 0);
    p["deltaX"] = action.value("dx", Json(0));
    p["deltaY"] = action.value("dy", Json(0));
    done = input_call(page, "Input.dispatchMouseEvent", p);
  } else if (what == "key") {
    std::string piece;
    for (const Json& m : action.value("mods", Json::array())) {
      if (m.is_string()) piece += m.get<std::string>() + "+";
    }
    const Json code = action.value("code", Json());
    std::optional<std::string> key;
    if (code.is_number_unsigned()) key = window::key_of_mac_code(code.get<std::uint16_t>());
    if (!key && action.value("chord", Json()).is_string()) key = action["chord"].get<std::string>();
    done = key ? press_page_key(page, piece + *key) : Status(Error("the key has no name the page knows"));
  } else if (what == "raise") {
    done = input_call(page, "Page.bringToFront", Json::object());
  }
  if (!done) return std::move(done).error();
  return std::string("devtools");
}

Result<std::string> page_screenshot(AppLink& link, const std::string& title, const std::optional<Clip>& clip) {
  Result<AppPage> page = link.page(title);
  if (!page) return std::move(page).error();
  Json params = Json{{"format", "jpeg"}, {"quality", 80}};
  if (clip) {
    params["clip"] = Json{{"x", clip->x}, {"y", clip->y}, {"width", clip->width}, {"height", clip->height}, {"scale", 1}};
  }
  Result<Json> shot = cdp::cdp_request(page->connection, page->session, "Page.captureScreenshot", params, kLimit);
  if (!shot) return std::move(shot).error();
  Result<std::string> bytes = base64::decode(text_at(*shot, "data"));
  if (!bytes) return Error("unreadable capture: " + bytes.error().text());
  if (!bytes->starts_with("\xff\xd8\xff")) return Error("unreadable capture: not a JPEG");
  return std::move(*bytes);
}

}  // namespace electron
