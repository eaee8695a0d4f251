#include "desktop-helper/artifact_hub.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/browser_binary.h"
#include "core/channel.h"
#include "core/http/percent_encode.h"
#include "core/proto/text.h"
#include "core/runner.h"
#include "core/url/url.h"
#include "desktop-helper/artifacts.h"
#include "desktop-helper/commands.h"
#include "desktop-helper/input.h"
#include "desktop-helper/out.h"
#include "desktop-helper/platform/screen.h"
#include "desktop-helper/secrets.h"
#include "desktop-helper/web_browser.h"

namespace artifacts {
namespace {

namespace fs = std::filesystem;
namespace out = helper::out;
using cdp::Json;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPoll{300};
constexpr std::chrono::seconds kCall{10};

// A link the browser would hand to a program of the system (mailto:, tel:)
// never becomes a request the fetch rules see: every page of an artifact
// stops such a click itself and names the address to the helper.
constexpr const char* kLinkBinding = "__voroLink";
// The same script gives the window the keys of Back and Forward (Ctrl+[ and
// Ctrl+]), which the browser's app windows do not have of their own.
constexpr const char* kLinkScript = R"js(addEventListener("click", (e) => {
  const a = e.target && e.target.closest ? e.target.closest("a[href]") : null;
  if (!a) return;
  let u;
  try { u = new URL(a.href, location.href); } catch (_) { return; }
  if (/^(https?|about|blob|data|javascript):$/.test(u.protocol)) return;
  e.preventDefault();
  __voroLink(u.href);
}, true);
addEventListener("keydown", (e) => {
  if (!e.ctrlKey || e.altKey || e.shiftKey || e.metaKey) return;
  if (e.key === "[") history.back();
  else if (e.key === "]") history.forward();
  else return;
  e.preventDefault();
}, true);)js";

// The browser profile of an artifact's web storage: its own for a store
// that is a UUID, else the one all artifacts without a store share.
std::string profile_of(const std::optional<std::string>& store) {
  if (!store || !artifacts::uuid_shaped(*store)) return "Default";
  std::string name = "Store-" + *store;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return name;
}

// One thing for the main loop: a command line, a browser event, or the end
// of standard input.
struct Task {
  enum Kind { Line, Event, End } kind = Line;
  std::string text;  // the line, or the event's method
  std::string session;
  Json params;
};

// An open artifact: its rules and the page that shows it.
struct Window {
  std::string id;
  std::set<std::string> hosts;
  std::optional<fs::path> state;
  std::string target;   // the page's target id, also its main frame's id
  std::string session;  // our session with the page
  std::int64_t window = 0;  // the browser's window id; 0 while unknown
  std::string launch;   // the address the window was made with
  std::string url;      // the main frame's address
  std::string first;    // the artifact's address, loaded once the title page is up
  std::set<std::string> frames;  // its subframes seen so far
  std::map<std::string, std::string> links;  // frame id → address of a link click
  geometry::Rect frame;  // bottom-left, points
  std::uint64_t front = 0;
};

// A window asked for and not yet seen in the browser.
struct Pending {
  std::string id;
  std::set<std::string> hosts;
  std::optional<fs::path> state;
  std::string profile;
  std::string url;
  std::string launch;
  geometry::Rect frame;
};

struct Download {
  std::string name;
  bool cancelled = false;
};

std::optional<std::string> text_of(const helper::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string string_of(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// The screens in the bottom-left space: the main one first.
struct Screens {
  double main_height = 900;
  geometry::Rect visible{0, 0, 1440, 900};
  std::vector<geometry::Rect> all;
};

Screens screens() {
  Screens s;
  std::vector<screen::Monitor> monitors = screen::monitors();
  if (monitors.empty()) {
    s.all.push_back(s.visible);
    return s;
  }
  s.main_height = monitors.front().rect.y + monitors.front().rect.h;
  for (const screen::Monitor& m : monitors) {
    s.all.push_back(geometry::flip({m.rect.x, m.rect.y, m.rect.w, m.rect.h}, s.main_height));
  }
  s.visible = s.all.front();
  return s;
}

class Hub {
 public:
  Hub(std::unique_ptr<web_browser::Browser> browser, fs::path profile, fs::path downloads, fs::path partial,
      Channel<Task>& tasks)
      : browser_(std::move(browser)), c_(browser_->connection()), profile_(std::move(profile)),
        downloads_(std::move(downloads)), partial_(std::move(partial)), tasks_(tasks) {}

  [[noreturn]] void loop() {
    Clock::time_point polled = Clock::now();
    for (;;) {
      std::optional<Task> task = tasks_.recv_for(kPoll);
      if (task && task->kind == Task::End) end(0);
      if (task && task->kind == Task::Line) handle(task->text);
      if (task && task->kind == Task::Event) event(task->text, task->session, task->params);
      if (Clock::now() - polled >= kPoll) {
        polled = Clock::now();
        tick();
      }
    }
  }

 private:
  // Commands.
  void handle(const std::string& line) {
    std::optional<helper::Json> command = helper::json_text::object(line);
    if (!command) return;
    std::optional<std::string> kind = text_of(*command, "t");
    if (!kind) return;
    const std::string id = text_of(*command, "id").value_or("");
    if (*kind == "open") return open(*command, id);
    Window* w = find(id);
    if (!w) return;
    if (*kind == "focus") {
      bring_forward(*w);
    } else if (*kind == "close") {
      poll(*w);
      send("", "Target.closeTarget", Json{{"targetId", w->target}});
    }
  }

  void open(const helper::Json& command, const std::string& id) {
    std::optional<std::string> address = text_of(command, "url");
    if (id.empty() || !address || !url::parse(*address)) {
      out::error("open: falta id ou url");
      return;
    }
    if (Window* w = find(id)) {
      w->first.clear();
      go(*w, *address);
      bring_forward(*w);
      return;
    }
    for (Pending& p : pending_) {
      // Its window is on its way: it shows the newer address.
      if (p.id == id) {
        p.url = *address;
        return;
      }
    }
    Pending p;
    p.id = id;
    p.url = *address;
    auto hosts = command.find("hosts");
    if (hosts != command.end() && hosts->is_array() &&
        std::all_of(hosts->begin(), hosts->end(), [](const helper::Json& h) { return h.is_string(); })) {
      for (const helper::Json& h : *hosts) p.hosts.insert(lower(h.get<std::string>()));
    }
    if (std::optional<std::string> state = text_of(command, "state")) p.state = fs::path(*state);
    p.profile = profile_of(text_of(command, "store"));
    const std::string title = text_of(command, "title").value_or("Voro");
    // Unique, so that the page that comes up is known for this artifact's.
    p.launch = "data:text/html;charset=utf-8," +
               http_query::percent_encode("<title>" + proto::escape_html(title) + "</title><!--" +
                                          std::to_string(++launches_) + "-->");
    const Screens s = screens();
    std::optional<geometry::Rect> cascade;
    if (const Window* top = frontmost()) cascade = top->frame;
    p.frame = artifacts::frame(p.state, cascade, s.visible, s.all);
    if (!launch_window(p.launch, p.profile)) {
      out::error("open: o navegador não abriu a janela");
      return;
    }
    pending_.push_back(std::move(p));
  }

  // Loads `address` in the window. Documents of the network meet the rule
  // when they are asked for; any other address (file:, chrome:) is judged
  // here, since no request shows it.
  void go(Window& w, const std::string& address) {
    std::optional<url::Url> u = url::parse(address);
    const std::string scheme = u ? lower(u->scheme) : std::string();
    if (scheme != "http" && scheme != "https" && !artifacts::allowed(address, true, w.hosts, w.id)) {
      out::emit("blocked", {{"id", w.id}, {"url", u ? u->href() : address}});
      return;
    }
    send(w.session, "Page.navigate", Json{{"url", address}});
  }

  // A second start of the browser with the same profile hands its app window
  // to the running one and ends.
  // The window opens in `profile`, whose cookies and local storage are its
  // own.
  bool launch_window(const std::string& address, const std::string& profile) {
    std::optional<fs::path> program = browser::find_browser_binary();
    if (!program) return false;
    runner::Command command;
    command.program = program->string();
    command.args = {"--user-data-dir=" + profile_.string(), "--profile-directory=" + profile, "--ozone-platform=x11",
                    "--no-first-run", "--no-default-browser-check", "--app=" + address};
    if (::geteuid() == 0) command.args.push_back("--no-sandbox");
    Result<runner::Child> child = runner::spawn(command, runner::SpawnOptions{});
    if (!child) return false;
    children_.push_back(std::move(*child));
    return true;
  }

  // Browser events.
  void event(const std::string& method, const std::string& session, const Json& params) {
    if (method == "Fetch.requestPaused") return paused(params);
    if (method == "Target.attachedToTarget") return attached(params);
    if (method == "Target.detachedFromTarget") {
      if (Window* w = by_session(string_of(params, "sessionId"))) closed(*w);
      return;
    }
    if (method == "Browser.downloadWillBegin") {
      downloads_by_guid_[string_of(params, "guid")] = Download{string_of(params, "suggestedFilename")};
      return;
    }
    if (method == "Browser.downloadProgress") return progress(params);
    Window* w = by_session(session);
    if (!w) return;
    if (method == "Page.frameAttached") {
      w->frames.insert(string_of(params, "frameId"));
    } else if (method == "Page.frameNavigated") {
      const Json& frame = params.is_object() && params.contains("frame") ? params["frame"] : Json();
      if (string_of(frame, "id") == w->target) {
        w->url = string_of(frame, "url") + string_of(frame, "urlFragment");
      } else {
        w->frames.insert(string_of(frame, "id"));
      }
    } else if (method == "Page.navigatedWithinDocument") {
      if (string_of(params, "frameId") == w->target) w->url = string_of(params, "url");
    } else if (method == "Page.loadEventFired") {
      if (w->url != w->launch) {
        out::emit("loaded", {{"id", w->id}, {"url", w->url}});
      } else if (!w->first.empty()) {
        // The window has its title; a refused first address leaves it so.
        go(*w, std::exchange(w->first, std::string()));
      }
    } else if (method == "Page.frameRequestedNavigation") {
      if (string_of(params, "reason") == "anchorClick" && string_of(params, "disposition") == "currentTab") {
        w->links[string_of(params, "frameId")] = string_of(params, "url");
      }
    } else if (method == "Page.windowOpen") {
      // No second view is ever made: an address for a new window goes out.
      const std::string address = string_of(params, "url");
      if (artifacts::external_scheme(address)) external(address);
    } else if (method == "Inspector.targetCrashed") {
      send(w->session, "Page.reload", Json::object());
    } else if (method == "Runtime.bindingCalled" && string_of(params, "name") == kLinkBinding) {
      system_link(*w, string_of(params, "payload"));
    }
  }

  // A link click to an address no web page serves: mailto goes out, any
  // other is refused. Web addresses meet the fetch rules instead, so a page
  // cannot send one out through this way.
  void system_link(const Window& w, const std::string& address) {
    std::optional<url::Url> u = url::parse(address);
    if (!u) return;
    const std::string scheme = lower(u->scheme);
    if (scheme == "http" || scheme == "https") return;
    if (artifacts::external_scheme(address)) {
      external(u->href());
    } else {
      out::emit("blocked", {{"id", w.id}, {"url", u->href()}});
    }
  }

  void attached(const Json& params) {
    const std::string session = string_of(params, "sessionId");
    const Json& info = params.is_object() && params.contains("targetInfo") ? params["targetInfo"] : Json();
    const std::string target = string_of(info, "targetId");
    if (string_of(info, "type") != "page") {
      send(session, "Runtime.runIfWaitingForDebugger", Json::object());
      return;
    }
    const std::string address = string_of(info, "url");
    auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.launch == address; });
    if (it == pending_.end() || !string_of(info, "openerId").empty()) {
      // A popup, or a window the user made: artifacts get none.
      send("", "Target.closeTarget", Json{{"targetId", target}});
      return;
    }
    Pending p = std::move(*it);
    pending_.erase(it);
    Window w;
    w.id = p.id;
    w.hosts = std::move(p.hosts);
    w.state = std::move(p.state);
    w.target = target;
    w.session = session;
    w.launch = p.launch;
    w.url = p.launch;
    w.first = p.url;
    w.frame = p.frame;
    w.front = ++stamps_;
    Result<Json> found = cdp::cdp_request(c_, "", "Browser.getWindowForTarget", Json{{"targetId", target}}, kCall);
    if (found && found->contains("windowId") && (*found)["windowId"].is_number_integer()) {
      w.window = (*found)["windowId"].get<std::int64_t>();
      const geometry::Rect r = geometry::flip(p.frame, screens().main_height);
      send("", "Browser.setWindowBounds",
           Json{{"windowId", w.window},
                {"bounds", Json{{"left", int(r.x)}, {"top", int(r.y)}, {"width", int(r.w)}, {"height", int(r.h)}}}});
    }
    send(session, "Page.enable", Json::object());
    send(session, "Runtime.enable", Json::object());
    send(session, "Runtime.addBinding", Json{{"name", kLinkBinding}});
    send(session, "Page.addScriptToEvaluateOnNewDocument", Json{{"source", kLinkScript}});
    // Each profile keeps its own download settings.
    const std::string context = string_of(info, "browserContextId");
    if (!context.empty() && contexts_.insert(context).second) {
      send("", "Browser.setDownloadBehavior",
           Json{{"behavior", "allowAndName"}, {"browserContextId", context}, {"downloadPath", partial_.string()},
                {"eventsEnabled", true}});
    }
    send(session, "Runtime.runIfWaitingForDebugger", Json::object());
    send("", "Target.activateTarget", Json{{"targetId", target}});
    const std::string id = w.id;
    windows_.emplace(id, std::move(w));
    out::emit("opened", {{"id", id}});
    // The title page may have loaded before its page events were followed
    // (a window handed over by a second start of the browser is not always
    // held at its start): then no load event comes for it, and the first
    // address is loaded now.
    Result<Json> shown = cdp::cdp_request(
        c_, session, "Runtime.evaluate",
        Json{{"expression", "[document.readyState, location.href]"}, {"returnByValue", true}}, kCall);
    const Json& value = shown && shown->contains("result") ? (*shown)["result"].value("value", Json()) : Json();
    Window* opened = find(id);
    if (opened && value.is_array() && value.size() == 2 && value[0] == "complete" && value[1].is_string() &&
        value[1].get<std::string>().starts_with("data:") && opened->url == opened->launch && !opened->first.empty()) {
      go(*opened, std::exchange(opened->first, std::string()));
    }
  }

  void paused(const Json& params) {
    const std::string request = string_of(params, "requestId");
    const std::string frame = string_of(params, "frameId");
    const std::string address = params.is_object() && params.contains("request") ? string_of(params["request"], "url")
                                                                                 : std::string();
    Window* w = nullptr;
    bool main = false;
    for (auto& [id, candidate] : windows_) {
      if (candidate.target == frame) {
        w = &candidate;
        main = true;
      } else if (candidate.frames.count(frame)) {
        w = &candidate;
      }
      if (w) break;
    }
    // A document of no artifact (the browser's own pages) is not fetched.
    if (w && artifacts::allowed(address, main, w->hosts, w->id)) {
      send("", "Fetch.continueRequest", Json{{"requestId", request}});
      return;
    }
    send("", "Fetch.failRequest", Json{{"requestId", request}, {"errorReason", "Aborted"}});
    if (!w || address.empty()) return;
    auto link = w->links.find(frame);
    const bool clicked = link != w->links.end() && link->second == address;
    if (link != w->links.end()) w->links.erase(link);
    if (clicked && artifacts::external_scheme(address)) {
      external(address);
    } else {
      out::emit("blocked", {{"id", w->id}, {"url", address}});
    }
  }

  // The address goes to the user's own browser.
  void external(const std::string& address) {
    out::emit("external", {{"url", address}});
    runner::Command command;
    command.program = "xdg-open";
    command.args = {address};
    command.new_session = true;
    Result<runner::Child> child = runner::spawn(command, runner::SpawnOptions{});
    if (child) {
      children_.push_back(std::move(*child));
    } else {
      out::debug([&] { return "xdg-open: " + child.error().text(); });
    }
  }

  // Shows the file in the user's file manager, selected; a desktop without
  // one that answers on the session bus opens its folder.
  void reveal(const fs::path& file) {
    std::string uri = "file://";
    for (const fs::path& piece : file) {
      if (piece == "/") continue;
      uri += "/" + http_query::percent_encode(piece.string());
    }
    runner::Command command;
    command.program = "/bin/sh";
    command.args = {"-c",
                    "gdbus call --session --dest org.freedesktop.FileManager1 --object-path "
                    "/org/freedesktop/FileManager1 --method org.freedesktop.FileManager1.ShowItems \"['$1']\" '' "
                    ">/dev/null 2>&1 || exec xdg-open \"$2\"",
                    "reveal", uri, file.parent_path().string()};
    command.new_session = true;
    Result<runner::Child> child = runner::spawn(command, runner::SpawnOptions{});
    if (child) {
      children_.push_back(std::move(*child));
    } else {
      out::debug([&] { return "reveal: " + child.error().text(); });
    }
  }

  void progress(const Json& params) {
    const std::string guid = string_of(params, "guid");
    auto it = downloads_by_guid_.find(guid);
    if (it == downloads_by_guid_.end()) return;
    Download& d = it->second;
    const std::string state = string_of(params, "state");
    const std::string file = string_of(params, "filePath");
    const auto number = [&](const char* key) {
      return params.contains(key) && params[key].is_number() ? params[key].get<double>() : 0.0;
    };
    const double size = std::max(number("totalBytes"), number("receivedBytes"));
    std::error_code ignored;
    if (state == "inProgress" && !d.cancelled && size > double(kMaxDownload)) {
      d.cancelled = true;
      send("", "Browser.cancelDownload", Json{{"guid", guid}});
      out::error("download: " + fs::path(d.name).filename().string() + " passa de 100 MiB");
      return;
    }
    if (state == "completed" && !d.cancelled && !file.empty()) {
      fs::create_directories(downloads_, ignored);
      const fs::path landed = artifacts::download_path(downloads_, d.name);
      fs::rename(file, landed, ignored);
      if (!ignored) reveal(landed);
    } else if (state == "completed" || state == "canceled") {
      if (!file.empty()) fs::remove(file, ignored);
      fs::remove(partial_ / guid, ignored);
    } else {
      return;
    }
    downloads_by_guid_.erase(it);
  }

  // The window's bounds, saved to its frame file when they changed.
  void poll(Window& w) {
    if (w.window == 0) return;
    Result<Json> got = cdp::cdp_request(c_, "", "Browser.getWindowBounds", Json{{"windowId", w.window}},
                                        std::chrono::seconds(2));
    if (!got || !got->contains("bounds")) return;
    const Json& b = (*got)["bounds"];
    if (string_of(b, "windowState") != "normal" && string_of(b, "windowState") != "") return;
    const auto number = [&](const char* key) { return b.contains(key) && b[key].is_number() ? b[key].get<double>() : 0.0; };
    const geometry::Rect top_left{number("left"), number("top"), number("width"), number("height")};
    if (top_left.w <= 0 || top_left.h <= 0) return;
    const geometry::Rect frame = geometry::flip(top_left, screens().main_height);
    if (frame == w.frame && saved_.count(w.id)) return;
    w.frame = frame;
    saved_.insert(w.id);
    if (w.state) artifacts::save_frame(*w.state, frame);
  }

  void tick() {
    for (auto& [id, w] : windows_) poll(w);
    children_.erase(std::remove_if(children_.begin(), children_.end(),
                                   [](runner::Child& c) { return c.try_wait().has_value(); }),
                    children_.end());
    if (c_->closed() || browser_->ended()) {
      out::error("o navegador fechou");
      end(1);
    }
  }

  void closed(Window& w) {
    if (w.state) artifacts::save_frame(*w.state, w.frame);
    const std::string id = w.id;
    saved_.erase(id);
    windows_.erase(id);
    out::emit("closed", {{"id", id}});
  }

  void bring_forward(Window& w) {
    w.front = ++stamps_;
    send("", "Target.activateTarget", Json{{"targetId", w.target}});
  }

  [[noreturn]] void end(int code) {
    for (auto& [id, w] : windows_) {
      poll(w);
      if (w.state) artifacts::save_frame(*w.state, w.frame);
    }
    // The artifacts' cookies and local storage are lost to a browser that is
    // killed.
    browser_->close(kCall);
    std::error_code ignored;
    fs::remove_all(partial_, ignored);
    helper::finish(code);
  }

  void send(const std::string& session, std::string_view method, const Json& params) {
    (void)cdp::cdp_send(*c_, session, method, params);
  }

  Window* find(const std::string& id) {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : &it->second;
  }
  Window* by_session(const std::string& session) {
    if (session.empty()) return nullptr;
    for (auto& [id, w] : windows_) {
      if (w.session == session) return &w;
    }
    return nullptr;
  }
  const Window* frontmost() const {
    const Window* top = nullptr;
    for (const auto& [id, w] : windows_) {
      if (!top || w.front > top->front) top = &w;
    }
    return top;
  }

  std::unique_ptr<web_browser::Browser> browser_;
  std::shared_ptr<cdp::Connection> c_;
  fs::path profile_;
  fs::path downloads_;
  fs::path partial_;
  Channel<Task>& tasks_;
  std::map<std::string, Window> windows_;
  std::deque<Pending> pending_;
  std::map<std::string, Download> downloads_by_guid_;
  std::set<std::string> saved_;  // windows whose frame file is up to date
  std::set<std::string> contexts_;  // browser contexts whose downloads come to us
  std::vector<runner::Child> children_;  // app-window starts and xdg-open runs, reaped on ticks
  std::uint64_t launches_ = 0;
  std::uint64_t stamps_ = 0;
};

fs::path user_home() {
  const char* home = std::getenv("HOME");
  return home && *home ? fs::path(home) : fs::temp_directory_path();
}

}  // namespace

void run(const std::vector<std::string>& args) {
  if (!screen::screen_access()) {
    out::emit("state", {{"state", "denied"}, {"what", "tela"}});
    helper::finish(2);
  }
  const fs::path profile = voro_ai::option("--store", args).value_or((voro_home::url() / "web-artifacts").string());
  std::error_code ec;
  fs::create_directories(profile, ec);
  ::chmod(profile.c_str(), 0700);
  const fs::path downloads = user_home() / "Downloads";
  const fs::path partial = downloads / (".voro-partial-" + std::to_string(::getpid()));
  fs::create_directories(partial, ec);

  static Channel<Task> tasks;
  web_browser::Options options;
  options.headless = false;
  options.profile = profile;
  options.extra_args = {"--no-startup-window", "--ozone-platform=x11"};
  Result<std::unique_ptr<web_browser::Browser>> browser =
      web_browser::start(options, [](std::string_view method, std::string_view session, const Json& params) {
        tasks.send(Task{Task::Event, std::string(method), std::string(session), params});
      });
  if (!browser) {
    out::error(browser.error().text());
    helper::finish(1);
  }
  const std::shared_ptr<cdp::Connection>& c = (*browser)->connection();
  const std::pair<const char*, Json> setup[] = {
      {"Target.setAutoAttach", Json{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}},
      {"Fetch.enable", Json{{"patterns", Json::array({Json{{"urlPattern", "*"}, {"resourceType", "Document"}}})}}},
      {"Browser.setDownloadBehavior",
       Json{{"behavior", "allowAndName"}, {"downloadPath", partial.string()}, {"eventsEnabled", true}}},
  };
  for (const auto& [method, params] : setup) {
    Result<Json> reply = cdp::cdp_request(c, "", method, params, kCall);
    if (!reply) {
      (*browser)->stop();
      out::error(reply.error().text());
      helper::finish(1);
    }
  }
  Hub hub(std::move(*browser), profile, downloads, partial, tasks);
  out::emit("ready", {{"pid", static_cast<std::int64_t>(::getpid())}});
  std::thread([] {
    while (std::optional<std::string> line = input::read_line()) tasks.send(Task{Task::Line, std::move(*line), {}, {}});
    tasks.send(Task{Task::End, {}, {}, {}});
  }).detach();
  hub.loop();
}

}  // namespace artifacts
