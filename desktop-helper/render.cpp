/*
 * Turns a diagram, plus optional variants in other themes and colours, into PNG files with a
 * browser driven over DevTools, and writes one result line. run() reads the request, starts a
 * thread that enforces the time limit and calls draw(), which never returns. The HTML never
 * touches a server: a Drawer puts it in the shared Page and navigates, and the event callback, on
 * the connection's reader thread, answers the browser's request from there. Each picture is then
 * loaded, measured, cropped and saved before the next begins. The result, a failure and the time
 * limit all leave through end(), so only one of them is reported.
 */
#include "desktop-helper/render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/cdp/connection.h"
#include "core/versioned.h"
#include "desktop-helper/input.h"
#include "desktop-helper/web_browser.h"

namespace render {
namespace {

using helper::Json;
using Clock = std::chrono::steady_clock;
namespace out = helper::out;

// One budget for the whole run, extra pictures included. The messages spell out "30 s", so they
// have to change with it.
constexpr std::chrono::seconds kLimit{30};

// The one end of the run: the first caller writes its line and ends the
// process; any later one waits for that.
std::mutex ending;
// draw() sets this while it holds `ending`, because the limit's thread may reach end() at any
// moment.
web_browser::Browser* running = nullptr;  // set once, before the limit starts

// The browser is stopped before the line is written. A caller must not hold `ending` already, or
// it would wait for itself.
[[noreturn]] void end(int code, const std::function<void()>& write) {
  ending.lock();  // never unlocked: the process ends here
  if (running != nullptr) running->stop();
  write();
  helper::finish(code);
}

[[noreturn]] void fail(const std::string& code, const std::string& message, int exit_code = 1) {
  end(exit_code, [&] { out::coded_error(code, message); });
}

// What the page does once loaded, for Mermaid: draw, size the SVG by its view
// box, and measure the drawing.
constexpr const char* kDrawScript = R"JS(
(async (source, theme, background) => {
  const d = document.getElementById("d");
  if (typeof mermaid === "undefined") return {code: "load", error: "sem internet para carregar o Mermaid"};
  mermaid.initialize({startOnLoad: false, theme: theme, securityLevel: "strict",
                      fontFamily: "DejaVu Sans, Helvetica, Arial, sans-serif",
                      themeVariables: {background: background}});
  try {
    const drawn = await mermaid.render("voro", source);
    d.innerHTML = drawn.svg;
  } catch (e) {
    return {code: "syntax", error: String((e && (e.str || e.message)) || e)};
  }
  const svg = d.querySelector("svg");
  if (!svg) return {code: "render", error: "o SVG veio vazio"};
  const box = svg.viewBox && svg.viewBox.baseVal;
  if (box && box.width > 0) {
    svg.setAttribute("width", String(box.width));
    svg.setAttribute("height", String(box.height));
    svg.style.maxWidth = "none";
  }
  const r = d.getBoundingClientRect();
  return {w: Math.ceil(r.width), h: Math.ceil(r.height)};
})
)JS";

// The page the browser asks for, fulfilled by us; each picture has its own
// address so no cache answers for it.
struct Page {
  // Shared by the drawing thread, which sets up each picture, and the reader thread, which answers
  // requests and reports the load.
  std::mutex mutex;
  std::condition_variable changed;
  // Cleared before each navigation, so the load of the last picture doesn't count for the next.
  bool loaded = false;  // guarded by mutex
  std::string url;      // guarded by mutex
  std::string html;     // guarded by mutex
  std::string library;  // the Mermaid script's address, let through; set before the browser starts
};

// Plain http is accepted only for this machine, with an optional port. The pattern is anchored at
// both ends, so a longer host that merely begins with "localhost" does not match.
bool loopback_http(const std::string& base) {
  static const std::regex loopback(R"(^http://(127\.0\.0\.1|localhost|\[::1\])(:[0-9]{1,5})?$)");
  return std::regex_search(base, loopback);
}

// Why one picture was not made: the answer's code and message.
struct Failure {
  // Goes out as it is: "load", "syntax" or "render".
  std::string code;
  std::string message;
};
// In CSS pixels. The PNG has twice as many each way, because the pictures are taken at a device
// scale of 2.
struct Size {
  int w = 0;
  int h = 0;
};
using Outcome = std::variant<Size, Failure>;

// The numbers of a viewBox attribute ("min-x min-y width height", blanks or
// commas between).
std::optional<std::pair<double, double>> view_box_size(const std::string& text) {
  // With commas turned into blanks, "0 0 120.5,80" gives 120.5 and 80. Fewer than four numbers
  // give nothing; a zero or negative size passes and is left to the caller.
  std::string spaced = text;
  std::replace(spaced.begin(), spaced.end(), ',', ' ');
  std::istringstream in(spaced);
  double x, y, w, h;
  if (!(in >> x >> y >> w >> h)) return std::nullopt;
  return std::make_pair(w, h);
}

std::string number_text(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// A JSON string is also a JavaScript string literal, so quotes, backslashes and line breaks of the
// text stay inside the string when it is put into the drawing script.
std::string quoted(const std::string& text) { return helper::json_text::quote(text); }

// Draws pictures in one page of the browser, one after the other. The first
// failure of a picture's step is kept and its later steps skipped.
class Drawer {
 public:
  Drawer(std::shared_ptr<cdp::Connection> c, std::string session, std::shared_ptr<Page> page, std::string base,
         Clock::time_point deadline)
      : c_(std::move(c)), session_(std::move(session)), page_(std::move(page)), base_(std::move(base)),
        deadline_(deadline) {}

  // The page's settings for every picture; a failure here ends the run.
  std::optional<Failure> prepare(bool mermaid) {
    // Any other language puts its source straight into the page as markup, so scripts are turned
    // off before the first page loads. Mermaid needs them on to draw.
    if (!mermaid) call("Emulation.setScriptExecutionDisabled", cdp::Json::object({{"value", true}}));
    // Pauses each request, the page's own included, for the event callback to answer. It must come
    // before the first navigation, or the browser would ask the network for the page.
    call("Fetch.enable", cdp::Json::object({{"patterns", cdp::Json::array({cdp::Json::object({{"urlPattern", "*"}})})}}));
    // Without this the load event that wait_loaded() depends on is not sent.
    call("Page.enable", cdp::Json::object());
    return take();
  }

  // `index` is 0 for the main picture and counts up for the extras. A failure is returned and not
  // kept, so the next picture can still be drawn.
  Outcome draw(const Request& request, int index) {
    const bool mermaid = request.language == "mermaid";
    {
      // All three change together and before the navigation; otherwise the callback could answer
      // with the last picture's HTML.
      std::lock_guard<std::mutex> lock(page_->mutex);
      page_->loaded = false;
      // The first picture is at "/" and the next at "/?picture=2".
      page_->url = base_ + "/" + (index == 0 ? std::string() : "?picture=" + std::to_string(index + 1));
      page_->html = render::page(request, base_);
    }
    // A roomy viewport to lay the drawing out in. It also undoes the tight one that the previous
    // picture left behind.
    call("Emulation.setDeviceMetricsOverride",
         cdp::Json::object({{"width", 1600}, {"height", 1200}, {"deviceScaleFactor", 2}, {"mobile", false}}));
    std::string url;
    {
      std::lock_guard<std::mutex> lock(page_->mutex);
      url = page_->url;
    }
    cdp::Json navigated = call("Page.navigate", cdp::Json::object({{"url", url}}));
    if (failed_) return *take();
    // A navigation that fails still gets a normal reply, with the reason in errorText, so call()
    // doesn't notice it.
    if (navigated.contains("errorText") && navigated["errorText"].is_string() &&
        !navigated["errorText"].get<std::string>().empty()) {
      return Failure{"load", "não carregou a página do diagrama: " + navigated["errorText"].get<std::string>()};
    }
    if (!wait_loaded()) return Failure{"load", "o desenho passou de 30 s"};

    // Mermaid is measured by its own script; the other pages have scripts off and are measured
    // through the DOM.
    const std::pair<double, double> size = mermaid ? draw_mermaid(request) : measure_svg();
    if (failed_) return *take();
    // A drawing above the limits is cropped at the right and the bottom, not scaled down. The
    // minimum is taken before the conversion, so a huge measure can't overflow the int.
    const int w = static_cast<int>(std::min<double>(size.first, kMaxWidth));
    const int h = static_cast<int>(std::min<double>(size.second, kMaxHeight));
    if (w <= 0 || h <= 0) return Failure{"render", "o diagrama ficou vazio"};

    // Shrinks the viewport to the drawing. An error here needs no check of its own: the capture is
    // then skipped and the test after it finds the failure.
    call("Emulation.setDeviceMetricsOverride",
         cdp::Json::object({{"width", w}, {"height", h}, {"deviceScaleFactor", 2}, {"mobile", false}}));
    cdp::Json shot = call("Page.captureScreenshot",
                          cdp::Json::object({{"format", "png"},
                                             {"clip", cdp::Json::object({{"x", 0}, {"y", 0}, {"width", w},
                                                                         {"height", h}, {"scale", 1}})}}));
    if (failed_) return *take();
    if (!shot.contains("data") || !shot["data"].is_string()) return Failure{"render", "a captura falhou"};
    Result<std::string> png = base64::decode(shot["data"].get<std::string>());
    if (!png || png->empty()) return Failure{"render", "não gerou o PNG"};
    // The only write to the output path, made once the PNG is complete, so a failure in an earlier
    // step leaves that path untouched.
    Status wrote = versioned::write_atomic(request.out, *png);
    if (!wrote) return Failure{"render", "não gravou o PNG: " + wrote.error().text()};
    return Size{w, h};
  }

 private:
  // One DevTools command of the page; after a failure, nothing is sent and
  // an empty object comes back.
  cdp::Json call(std::string_view method, const cdp::Json& params) {
    if (failed_) return cdp::Json::object();
    // The time left is worked out anew for each command, so they all share the one deadline.
    Result<cdp::Json> reply = cdp::cdp_request(c_, session_, method, params, web_browser::left(deadline_));
    if (!reply) {
      failed_ = Failure{"render", reply.error().text()};
      return cdp::Json::object();
    }
    // Callers can look up keys without checking the type, as a reply that isn't an object becomes
    // an empty one.
    return reply->is_object() ? std::move(*reply) : cdp::Json::object();
  }

  // Hands over the kept failure and clears it. Without the clearing, one failed extra would make
  // the later ones skip all their commands.
  std::optional<Failure> take() { return std::exchange(failed_, std::nullopt); }

  // Waits for the page's load event; false when the deadline came first.
  bool wait_loaded() {
    std::unique_lock<std::mutex> lock(page_->mutex);
    // The condition is tested before waiting, so a load that was reported before this call is not
    // missed.
    return page_->changed.wait_until(lock, deadline_, [&] { return page_->loaded; });
  }

  // Runs the drawing script; its measure, or the failure it reported.
  std::pair<double, double> draw_mermaid(const Request& request) {
    // The script is a function in parentheses, called on the spot with the three quoted texts.
    const std::string expression = std::string(kDrawScript) + "(" + quoted(request.source) + "," +
                                   quoted(request.theme) + "," + quoted(request.background) + ")";
    // The function is async, so its promise is awaited, and the result comes back as plain JSON
    // instead of a handle to an object in the page.
    cdp::Json reply = call("Runtime.evaluate", cdp::Json::object({{"expression", expression},
                                                                  {"awaitPromise", true},
                                                                  {"returnByValue", true}}));
    if (failed_) return {0, 0};
    // The script itself threw, unlike the errors it catches and returns with a code. The
    // exception's description is preferred over the general text when there is one.
    if (reply.contains("exceptionDetails")) {
      const cdp::Json& details = reply["exceptionDetails"];
      std::string text = details.value("text", std::string("the drawing script failed"));
      if (details.contains("exception") && details["exception"].contains("description") &&
          details["exception"]["description"].is_string()) {
        text = details["exception"]["description"].get<std::string>();
      }
      failed_ = Failure{"render", text};
      return {0, 0};
    }
    cdp::Json result = reply.contains("result") ? reply["result"].value("value", cdp::Json::object())
                                                : cdp::Json::object();
    if (!result.is_object()) result = cdp::Json::object();
    // A failure the script reported, such as "syntax" for a source Mermaid can't parse. Without a
    // code it counts as "render".
    if (result.contains("error") && result["error"].is_string()) {
      const std::string code = result.contains("code") && result["code"].is_string()
                                   ? result["code"].get<std::string>()
                                   : std::string("render");
      failed_ = Failure{code, result["error"].get<std::string>()};
      return {0, 0};
    }
    // A measure that is missing or no number becomes 0, which draw() reports as an empty diagram.
    const auto number = [&](const char* key) {
      return result.contains(key) && result[key].is_number() ? result[key].get<double>() : 0.0;
    };
    return {number("w"), number("h")};
  }

  // The drawing of a non-Mermaid page, with the page's scripts off: size the
  // SVG by its view box and measure #d through the DOM.
  std::pair<double, double> measure_svg() {
    // Depth 0 asks for the root alone, which is all the queries below need.
    cdp::Json doc = call("DOM.getDocument", cdp::Json::object({{"depth", 0}}));
    if (failed_) return {0, 0};
    const cdp::Json root = doc.contains("root") ? doc["root"].value("nodeId", cdp::Json()) : cdp::Json();
    cdp::Json found = call("DOM.querySelector", cdp::Json::object({{"nodeId", root}, {"selector", "#d svg"}}));
    if (failed_) return {0, 0};
    // DevTools answers a selector that matches nothing with node 0, not with an error.
    if (!found.contains("nodeId") || !found["nodeId"].is_number() || found["nodeId"].get<std::int64_t>() == 0) {
      failed_ = Failure{"render", "o SVG veio vazio"};
      return {0, 0};
    }
    const cdp::Json svg = found["nodeId"];
    cdp::Json attrs = call("DOM.getAttributes", cdp::Json::object({{"nodeId", svg}}));
    std::optional<std::string> view_box, style;
    const cdp::Json list = attrs.value("attributes", cdp::Json::array());
    // The list is flat, name then value, so it is read in pairs; a name without a value at the end
    // is ignored.
    for (std::size_t i = 0; list.is_array() && i + 1 < list.size(); i += 2) {
      if (!list[i].is_string() || !list[i + 1].is_string()) continue;
      const std::string name = list[i].get<std::string>();
      if (name == "viewBox") view_box = list[i + 1].get<std::string>();
      if (name == "style") style = list[i + 1].get<std::string>();
    }
    // Without a usable view box the SVG keeps the size it came with.
    if (std::optional<std::pair<double, double>> size = view_box ? view_box_size(*view_box) : std::nullopt;
        size && size->first > 0) {
      // Errors are kept by call() and found at the check after the next query. The style is added
      // after the existing one, so its last declaration wins: "max-width:300px" becomes
      // "max-width:300px;max-width:none".
      const auto set = [&](const char* name, const std::string& value) {
        call("DOM.setAttributeValue", cdp::Json::object({{"nodeId", svg}, {"name", name}, {"value", value}}));
      };
      set("width", number_text(size->first));
      set("height", number_text(size->second));
      set("style", (style ? *style + ";" : std::string()) + "max-width:none");
    }
    // Looked up after the SVG was resized, so the box measured below is that of the final drawing.
    cdp::Json holder = call("DOM.querySelector", cdp::Json::object({{"nodeId", root}, {"selector", "#d"}}));
    if (failed_) return {0, 0};
    cdp::Json box = call("DOM.getBoxModel", cdp::Json::object({{"nodeId", holder.value("nodeId", cdp::Json())}}));
    if (failed_) return {0, 0};
    // Eight numbers, the x and y of the four corners.
    const cdp::Json quad = box.contains("model") ? box["model"].value("border", cdp::Json()) : cdp::Json();
    if (!quad.is_array() || quad.size() != 8) {
      failed_ = Failure{"render", "o diagrama ficou vazio"};
      return {0, 0};
    }
    // The extremes of all corners give the size without relying on which corner comes first.
    double min_x = quad[0].get<double>(), max_x = min_x, min_y = quad[1].get<double>(), max_y = min_y;
    for (std::size_t i = 0; i < 8; i += 2) {
      min_x = std::min(min_x, quad[i].get<double>());
      max_x = std::max(max_x, quad[i].get<double>());
      min_y = std::min(min_y, quad[i + 1].get<double>());
      max_y = std::max(max_y, quad[i + 1].get<double>());
    }
    // Rounds up so that no part of a pixel is cut, but forgives tiny errors of the arithmetic:
    // 120.4 gives 121, while 120.0000001 stays 120.
    return {std::ceil(max_x - min_x - 1e-6), std::ceil(max_y - min_y - 1e-6)};
  }

  std::shared_ptr<cdp::Connection> c_;
  std::string session_;
  std::shared_ptr<Page> page_;
  std::string base_;
  Clock::time_point deadline_;
  // The first failure of the current picture; while it is set, call() sends nothing.
  std::optional<Failure> failed_;
};

// The request of the extra picture `extra`: the first one's drawing in its
// theme and colour.
Request extra_request(const Request& first, const Extra& extra) {
  // Source and language carry over. The list of extras is cleared, so an extra has none of its
  // own.
  Request r = first;
  r.out = extra.out;
  r.theme = extra.theme;
  r.background = extra.background;
  r.also.clear();
  return r;
}

// Starts the browser, draws the main picture and then the extras, and ends the process. What it
// holds by local pointers therefore stays alive until the end.
[[noreturn]] void draw(const Request& request, Clock::time_point deadline) {
  const bool mermaid = request.language == "mermaid";
  const std::string base = mermaid_base();
  auto page = std::make_shared<Page>();
  // Empty for other languages, and then the callback lets no request through to the network.
  page->library = mermaid ? base + kMermaidPath : std::string();
  // The browser's events come on its reader thread; answering a paused
  // request there must not wait, so it is sent without a reply.
  auto link = std::make_shared<std::weak_ptr<cdp::Connection>>();
  // The callback has to exist before the connection does, so it reaches it through `link`, filled
  // in once the browser has started. The pointer is weak, so the callback doesn't keep alive the
  // connection that calls it.
  auto on_event = [page, link](std::string_view method, std::string_view session, const cdp::Json& params) {
    if (method == "Page.loadEventFired") {
      {
        std::lock_guard<std::mutex> lock(page->mutex);
        page->loaded = true;
      }
      page->changed.notify_all();
      return;
    }
    if (method != "Fetch.requestPaused") return;
    std::shared_ptr<cdp::Connection> c = link->lock();
    if (!c) return;
    const cdp::Json id = params.value("requestId", cdp::Json());
    const std::string url =
        params.contains("request") && params["request"].is_object() ? params["request"].value("url", std::string()) : "";
    std::optional<std::string> html;
    {
      // The address must match exactly, query included. The HTML is copied under the lock and sent
      // after it is released.
      std::lock_guard<std::mutex> lock(page->mutex);
      if (url == page->url) html = page->html;
    }
    if (html) {
      // Fetch.fulfillRequest takes the body as base64.
      cdp::Json headers = cdp::Json::array(
          {cdp::Json::object({{"name", "Content-Type"}, {"value", "text/html; charset=utf-8"}})});
      (void)cdp::cdp_send(*c, session, "Fetch.fulfillRequest",
                          cdp::Json::object({{"requestId", id}, {"responseCode", 200},
                                             {"responseHeaders", headers}, {"body", base64::encode(*html)}}));
    } else if (!page->library.empty() && url == page->library) {
      (void)cdp::cdp_send(*c, session, "Fetch.continueRequest", cdp::Json::object({{"requestId", id}}));
    } else {
      // Nothing else is loaded: no frame, picture or icon of the drawing
      // reaches out.
      (void)cdp::cdp_send(*c, session, "Fetch.failRequest",
                          cdp::Json::object({{"requestId", id}, {"errorReason", "BlockedByClient"}}));
    }
  };
  web_browser::Options options;
  Result<std::unique_ptr<web_browser::Browser>> started = web_browser::start(options, on_event);
  if (!started) fail("load", "não carregou a página do diagrama: " + started.error().text());
  {
    // From here on end() can stop the browser. The lock is released at once, because the fail()
    // calls below take it again.
    std::lock_guard<std::mutex> lock(ending);
    running = started->get();
  }
  const std::shared_ptr<cdp::Connection>& c = (*started)->connection();
  *link = c;
  Result<std::string> opened = web_browser::open_page(c, deadline);
  if (!opened) fail("load", "não carregou a página do diagrama: " + opened.error().text());

  Drawer drawer(c, *opened, page, base, deadline);
  // A failure here or in the first picture ends the run; one in an extra is only noted in its
  // entry.
  if (std::optional<Failure> failed = drawer.prepare(mermaid)) fail(failed->code, failed->message);
  const Outcome first = drawer.draw(request, 0);
  if (const Failure* failed = std::get_if<Failure>(&first)) fail(failed->code, failed->message);
  const Size size = std::get<Size>(first);
  // The main picture's size stays at the top level of the result, with or without extras.
  helper::Pairs pairs = {{"width", size.w}, {"height", size.h}};
  if (!request.also.empty()) {
    Json also = Json::array();
    for (std::size_t i = 0; i < request.also.size(); ++i) {
      // Index 0 was the main picture, so the extras begin at 1. Each one adds exactly one entry, a
      // size or a failure, so the answer's list lines up with the request's.
      const Outcome more = drawer.draw(extra_request(request, request.also[i]), static_cast<int>(i + 1));
      if (const Size* drawn = std::get_if<Size>(&more)) {
        also.push_back(Json{{"width", drawn->w}, {"height", drawn->h}});
      } else {
        const Failure& failed = std::get<Failure>(more);
        also.push_back(Json{{"code", failed.code}, {"message", failed.message}});
      }
    }
    pairs.emplace_back("also", std::move(also));
  }
  // The exit code is 0 even when some extras failed; their entries tell.
  end(0, [&] { out::emit("rendered", pairs); });
}

}  // namespace

// Only the form "#1a2b3c" is kept; a short "#fff" or a colour name becomes white. The result is
// put into the page's style as it is.
std::string colour(const std::string& given) {
  static const std::regex hex("^#[0-9a-fA-F]{6}$");
  return std::regex_search(given, hex) ? given : "#ffffff";
}

// Source and output path are required, and a value of the wrong type counts as missing. The other
// fields fall back to defaults.
std::optional<Request> parse(const Json& line) {
  if (!line.is_object()) return std::nullopt;
  const auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = line.find(key);
    if (it == line.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  std::optional<std::string> source = text("source"), out_path = text("out");
  if (!source || !out_path) return std::nullopt;
  Request request;
  request.source = *source;
  request.out = *out_path;
  if (std::optional<std::string> language = text("language")) request.language = *language;
  // Only "dark" is recognised; another name, or none, gives "default".
  request.theme = text("theme") == std::optional<std::string>("dark") ? "dark" : "default";
  if (std::optional<std::string> background = text("background")) request.background = colour(*background);
  if (auto also = line.find("also"); also != line.end() && also->is_array()) {
    // Too many extras refuse the whole request instead of shortening the list, so the answer never
    // has fewer entries than were asked for.
    if (also->size() > kMaxExtras) return std::nullopt;
    for (const Json& entry : *also) {
      auto entry_out = entry.is_object() ? entry.find("out") : entry.end();
      // An extra without an output path refuses the whole request too, while an odd theme or
      // background in it only falls back.
      if (!entry.is_object() || entry_out == entry.end() || !entry_out->is_string()) return std::nullopt;
      Extra extra;
      extra.out = entry_out->get<std::string>();
      if (auto theme = entry.find("theme"); theme != entry.end() && *theme == "dark") extra.theme = "dark";
      if (auto background = entry.find("background"); background != entry.end() && background->is_string())
        extra.background = colour(background->get<std::string>());
      request.also.push_back(std::move(extra));
    }
  }
  return request;
}

// The environment can name another host, given as scheme, host and optional port with no path.
// Slashes at the end are dropped first, as the page's address adds its own. A value of any other
// form is ignored without a message.
std::string mermaid_base() {
  if (const char* given = std::getenv("VORO_AI_MERMAID_BASE"); given != nullptr && *given != '\0') {
    std::string base = given;
    while (!base.empty() && base.back() == '/') base.pop_back();
    static const std::regex https(R"(^https://[A-Za-z0-9.-]+(:[0-9]{1,5})?$)");
    if (std::regex_search(base, https) || loopback_http(base)) return base;
  }
  return kMermaidHost;
}

// The measured element is #d: an inline block shrinks to the drawing, and a line height of 0
// leaves no gap under the SVG.
std::string page(const Request& request, const std::string& base) {
  const bool mermaid = request.language == "mermaid";
  std::string html = "<!doctype html><html><head><meta charset=\"utf-8\">\n<style>html,body{margin:0;background:";
  // Inserted unescaped, so it has to be a value that went through colour() or the default.
  html += request.background;
  html += ";font-family:DejaVu Sans,Helvetica,Arial,sans-serif}#d{display:inline-block;padding:";
  // The padding is part of #d and so of the picture: a Mermaid drawing 100 wide is measured as
  // 132.
  html += mermaid ? "16" : "0";
  html += "px;line-height:0}</style>";
  if (mermaid) {
    // The browser refuses a script that doesn't match the integrity hash, and the drawing script
    // then reports a "load" failure. Path and hash have to change together.
    html += "<script src=\"" + base + kMermaidPath + "\" integrity=\"" + kMermaidIntegrity +
            "\" crossorigin=\"anonymous\"></script>";
  }
  // For Mermaid #d stays empty here; the drawing script receives the source later and fills it.
  html += "</head>\n<body><div id=\"d\">";
  // The page's scripts are off for a drawing of any other language, so
  // nothing in it runs.
  if (!mermaid) html += request.source;
  html += "</div></body></html>";
  return html;
}

void run(const voro_ai::Args&) {
  std::optional<std::string> line = input::read_line();
  std::optional<Json> object = line ? helper::json_text::object(*line) : std::nullopt;
  std::optional<Request> request = object ? parse(*object) : std::nullopt;
  // Input that can't be used has an exit code of its own, 64, while the other failures end with 1.
  if (!request) fail("render", "Entrada inválida: esperava {language, source, out}.", 64);
  // Counted from after the request was read, so waiting for the input doesn't use up the time.
  const Clock::time_point deadline = Clock::now() + kLimit;
  // The limit covers everything from here, loading the library included.
  std::thread([deadline] {
    // On a thread of its own, so the limit holds even while the browser's start blocks this one.
    // If the run ends first, the process goes away with this thread still asleep.
    std::this_thread::sleep_until(deadline);
    fail("load", "o desenho passou de 30 s");
  }).detach();
  draw(*request, deadline);
}

}  // namespace render
