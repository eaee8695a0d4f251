/*
 * Loads each admitted page in a hidden tab at several widths and records, for each load, the
 * layout rows, scroll overflow, console errors and a small JPEG. A script run in the page returns
 * the rows as JSON; the parsers here turn them into Screen and Element values and tolerate missing
 * fields. visual_probe drives this under the agent's action lock and the project's capture lock,
 * while the registry mutex is held just for short reads between page calls. Screens that cannot be
 * measured are left out, and when the time budget runs low the ones gathered so far are returned.
 */
#include "cli/daemon/visual/probe.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "cli/daemon/browser/hosts.h"
#include "cli/daemon/browser/matrix/capture.h"
#include "cli/daemon/browser/pages.h"
#include "cli/daemon/browser/settle.h"
#include "cli/daemon/browser/snapshot/capture.h"
#include "cli/daemon/browser/states/gallery.h"
#include "cli/daemon/browser/states/probes.h"
#include "cli/daemon/browser/tools/admit.h"
#include "cli/daemon/browser/tools/screenshot.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/browser_guard/page_address.h"
#include "core/cdp/connection.h"

namespace vorod::visual {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr auto kMinWait = std::chrono::milliseconds(500);
constexpr auto kMaxWait = std::chrono::seconds(4);
constexpr auto kLayoutReply = std::chrono::seconds(3);
constexpr auto kCulpritReply = std::chrono::seconds(30);
constexpr std::uint8_t kQuality = 72;
constexpr std::size_t kConsoleLines = 5;

// Clamps before the cast, because converting a double outside the int32 range is undefined. NaN
// and non-numbers become 0, and fractions are cut toward zero.
std::int32_t saturate(const Json& v) {
  if (!v.is_number()) return 0;
  const double d = v.get<double>();
  if (std::isnan(d)) return 0;
  if (d <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (d >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return std::int32_t(d);
}

double number(const Json& row, std::size_t i) {
  return i < row.size() && row[i].is_number() ? row[i].get<double>() : 0.0;
}

const Json* item(const Json& row, std::size_t i) { return i < row.size() ? &row[i] : nullptr; }

std::optional<std::uint32_t> non_negative_integer(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // Unsigned comes first because the library also reports unsigned values as integers; what
  // exceeds 32 bits is held at the maximum.
  if (it->is_number_unsigned()) return std::uint32_t(std::min<std::uint64_t>(it->get<std::uint64_t>(), UINT32_MAX));
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return std::uint32_t(it->get<std::int64_t>());
  // Whole floats count, so 1280.0 gives 1280 while 1280.5 gives nothing.
  if (it->is_number_float()) {
    const double d = it->get<double>();
    if (d >= 0 && d == std::floor(d) && d <= double(UINT32_MAX)) return std::uint32_t(d);
  }
  return std::nullopt;
}

// Runs a script in the tab and returns its value as JSON. With await set the reply comes once the
// script's promise settles, which the layout script needs. A script that throws becomes an error,
// and a reply without a value becomes null, which the parsers below reject.
Result<Json> evaluate(const browser::AgentPage& tab, const std::string& expression, bool await,
                      std::chrono::nanoseconds limit) {
  Json params = Json::object();
  params["expression"] = expression;
  params["returnByValue"] = true;
  if (await) params["awaitPromise"] = true;
  Result<Json> reply = cdp::cdp_request(tab.connection, tab.session, "Runtime.evaluate", params, limit);
  if (!reply) return reply;
  if (reply->contains("exceptionDetails")) return Error("the page script failed");
  return reply->value("result", Json::object()).value("value", Json());
}

}  // namespace

// The script waits 60 ms so that buffered layout-shift entries can arrive, sums those without
// recent input, then walks the body. If elements remain past 5000 visited or 400 rows, it stops
// and reports complete as false. Positions include the scroll offset, so they are document
// coordinates. Each row holds eleven values whose order element_of_row relies on; change both
// together. Equal pairs of kind and name are numbered, so two Save buttons get dup 0 and 1.
const std::string& layout_probe_script() {
  // Contrast blends the background colours from the outermost layer inward over white, then the
  // text colour over that: opaque white on black has luminances 1 and 0 and gives 1.05 / 0.05 =
  // 21. It stays 0 for hidden or disabled elements, those without text of their own and those over
  // a background image, so 0 means not measured. Text counts as cut when its content exceeds the
  // box by more than 1 pixel across or 2 down, with hidden or clipped overflow and neither
  // ellipsis nor line clamp.
  static const std::string script = R"JS(new Promise((resolve) => {
  const measure = (cls) => {
    const de = document.documentElement;
    const vw = de.clientWidth || innerWidth;
    const sw = Math.max(de.scrollWidth, document.body ? document.body.scrollWidth : 0);
    const els = [];
    let complete = true;
    const counts = new Map();
    const all = document.body ? document.body.getElementsByTagName('*') : [];
    const skip = new Set(['script', 'style', 'noscript', 'template', 'option']);
    const roles = new Set(['button', 'link', 'checkbox', 'tab', 'menuitem', 'switch']);
    const clean = (t) => (typeof t === 'string' ? t : '').replace(/\s+/g, ' ').trim();
    const color = (v) => {
      const m = /rgba?\(([^)]*)\)/.exec(v || '');
      if (!m) return null;
      const p = m[1].split(/[\s,\/]+/).filter(Boolean);
      if (p.length < 3) return null;
      const a = p.length > 3 ? (p[3].endsWith('%') ? parseFloat(p[3]) / 100 : parseFloat(p[3])) : 1;
      return [parseFloat(p[0]), parseFloat(p[1]), parseFloat(p[2]), a];
    };
    const lum = (c) => {
      const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
      return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
    };
    const over = (c, below) => [0, 1, 2].map((j) => c[j] * c[3] + below[j] * (1 - c[3]));
    let visited = 0;
    for (const el of all) {
      visited++;
      if (visited > 5000 || els.length >= 400) { complete = false; break; }
      const tag = el.tagName.toLowerCase();
      if (skip.has(tag)) continue;
      const role = el.getAttribute('role');
      const inter = ['a', 'button', 'input', 'select', 'textarea'].includes(tag) || roles.has(role);
      const heading = /^h[1-6]$/.test(tag);
      const media = tag === 'img' || (tag === 'svg' && !el.closest('a,button,[role=button]'));
      let own = '';
      for (const n of el.childNodes) if (n.nodeType === 3) own += n.nodeValue;
      own = clean(own);
      if (!inter && !heading && !media && !own) continue;
      let name = '';
      for (const c of [el.getAttribute('aria-label'), (inter || heading) ? el.innerText : own, el.getAttribute('alt'),
                       el.getAttribute('title'), el.getAttribute('placeholder'), el.getAttribute('name'), el.id]) {
        const t = clean(c);
        if (t) { name = t; break; }
      }
      name = Array.from(name).slice(0, 40).join('');
      if (!name && tag === 'img') name = Array.from(clean((el.getAttribute('src') || '').split('/').pop())).slice(0, 40).join('');
      if (!media && !name) continue;
      const kind = inter ? (['input', 'select', 'textarea'].includes(tag) ? 'field' : (tag === 'a' || role === 'link') ? 'link' : 'button')
                 : heading ? 'title' : media ? 'image' : 'text';
      const key = kind + '\u0000' + name;
      const dup = counts.get(key) || 0;
      counts.set(key, dup + 1);
      const r = el.getBoundingClientRect();
      const cs = getComputedStyle(el);
      const shown = cs.display !== 'none' && cs.visibility !== 'hidden' && parseFloat(cs.opacity) > 0.05 && r.width >= 1 && r.height >= 1;
      const clamp = parseInt(cs.webkitLineClamp, 10);
      const cut = shown && !!own && el.clientWidth > 0 &&
                  (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 2) &&
                  /hidden|clip/.test(cs.overflowX + ' ' + cs.overflowY) && cs.textOverflow !== 'ellipsis' && !(clamp > 0);
      let contrast = 0, large = false;
      if (shown && own && !el.disabled && el.getAttribute('aria-disabled') !== 'true') {
        const layers = [];
        let image = false;
        for (let p = el; p; p = p.parentElement) {
          const ps = getComputedStyle(p);
          if (ps.backgroundImage && ps.backgroundImage !== 'none') { image = true; break; }
          const c = color(ps.backgroundColor);
          if (c && c[3] > 0) { layers.push(c); if (c[3] >= 0.99) break; }
        }
        const text = color(cs.color);
        if (!image && text) {
          let bg = [255, 255, 255];
          for (let i = layers.length - 1; i >= 0; i--) bg = over(layers[i], bg);
          const fg = over(text, bg);
          const a = lum(fg), b = lum(bg);
          contrast = Math.round(((Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05)) * 100) / 100;
          const size = parseFloat(cs.fontSize), weight = parseInt(cs.fontWeight, 10);
          large = size >= 24 || (size >= 18.6 && weight >= 700);
        }
      }
      els.push([kind, name, dup, Math.round(r.left + scrollX), Math.round(r.top + scrollY), Math.round(r.width),
                Math.round(r.height), shown ? 1 : 0, cut ? 1 : 0, contrast, large ? 1 : 0]);
    }
    resolve({vw, sw, cls: Math.round(cls * 1000) / 1000, complete, els});
  };
  try {
    let sum = 0;
    const po = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) if (!e.hadRecentInput) sum += e.value;
    });
    po.observe({type: 'layout-shift', buffered: true});
    setTimeout(() => { po.disconnect(); measure(sum); }, 60);
  } catch (e) {
    measure(0);
  }
}))JS";
  return script;
}

const std::string& overflow_culprit_script() { return states::overflow_script(); }

// Only a kind and a name are required. An unknown kind reads as Text and a missing value as 0 or
// false, so a short row still gives an element.
std::optional<Element> element_of_row(const Json& row) {
  if (!row.is_array() || row.size() < 2 || !row[0].is_string() || !row[1].is_string()) return std::nullopt;
  Element e;
  const std::string kind = row[0].get<std::string>();
  e.kind = kind == "button" ? ElementKind::Button
           : kind == "link" ? ElementKind::Link
           : kind == "field" ? ElementKind::Field
           : kind == "title" ? ElementKind::Title
           : kind == "image" ? ElementKind::Image
                             : ElementKind::Text;
  e.name = row[1].get<std::string>();
  const double dup = number(row, 2);
  e.dup = std::isnan(dup) || dup <= 0 ? 0 : dup >= 4294967295.0 ? 4294967295u : std::uint32_t(dup);
  const Json none;
  e.x = saturate(item(row, 3) ? *item(row, 3) : none);
  e.y = saturate(item(row, 4) ? *item(row, 4) : none);
  e.w = saturate(item(row, 5) ? *item(row, 5) : none);
  e.h = saturate(item(row, 6) ? *item(row, 6) : none);
  e.shown = number(row, 7) > 0;
  e.cut = number(row, 8) > 0;
  e.contrast = float(number(row, 9));
  e.large = number(row, 10) > 0;
  return e;
}

// Without an els array and a usable vw there is no screen, while a bad row is dropped alone. A
// missing sw becomes 0 and so cannot count as overflow later. Address, picture, console lines and
// culprit are left for visual_probe to fill in.
std::optional<Screen> screen_of_answer(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto els = value.find("els");
  if (els == value.end() || !els->is_array()) return std::nullopt;
  std::optional<std::uint32_t> vw = non_negative_integer(value, "vw");
  if (!vw) return std::nullopt;
  Screen s;
  s.viewport_width = *vw;
  s.scroll_width = non_negative_integer(value, "sw").value_or(0);
  auto cls = value.find("cls");
  s.layout_shift = cls != value.end() && cls->is_number() ? float(cls->get<double>()) : 0.0f;
  auto complete = value.find("complete");
  s.complete = complete != value.end() && complete->is_boolean() && complete->get<bool>();
  for (const Json& row : *els) {
    if (std::optional<Element> e = element_of_row(row)) s.elements.push_back(std::move(*e));
  }
  return s;
}

std::optional<std::string> culprit_of_answer(const Json& value) {
  if (!value.is_array() || value.size() < 2 || !value[1].is_string()) return std::nullopt;
  std::string text = value[1].get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

// Returns the screens in the order of the pages and, within a page, of the widths. Failing to set
// up the tab or to emulate a width returns an error; a page or screen that fails later is skipped,
// so the result can be shorter than asked for, or empty.
Result<std::vector<Screen>> visual_probe(DaemonState& state, const proto::SessionId& id,
                                         const std::vector<std::string>& pages) {
  SessionHandle s = session(state, id);
  if (!s) return Error("the agent left");
  const proto::SessionInfo info = s->info();
  const std::filesystem::path project = info.project.empty() ? info.cwd : info.project;
  browser::Registry& reg = browser::registry();
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it != reg.agents.end() && it->second.control.is<proto::Control::Person>()) {
      return Error("the user has the agent's page");
    }
  }
  std::shared_ptr<browser::AgentHandle> handle = browser::agent_handle(id, project);
  // handle stays in scope, which keeps the mutex alive while it is locked. The action lock comes
  // before the capture lock; taking them the other way round elsewhere could deadlock.
  std::lock_guard<std::mutex> acting(handle->action_lock);
  if (Result<browser::AgentPage> page = browser::ensure_page(state, id); !page) return std::move(page).error();
  std::shared_ptr<std::mutex> capture = browser::capture_lock(project.string());
  std::lock_guard<std::mutex> capturing(*capture);
  // The clock starts once both locks are held, so waiting for them costs no budget.
  const Clock::time_point t0 = states::budget_now();
  Result<browser::CaptureTab> opened = browser::open_hidden_tab(id);
  if (!opened) return std::move(opened).error();
  const browser::AgentPage& tab = opened->page();

  std::optional<std::string> locale;
  proto::Theme theme = proto::Theme::Light;
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    if (auto it = reg.agents.find(id); it != reg.agents.end()) {
      locale = it->second.emulation.locale;
      if (it->second.emulation.theme == proto::Theme::Dark) theme = proto::Theme::Dark;
    }
  }
  const Json base = tab.connection->user_agent();

  std::vector<Screen> screens;
  for (const std::string& url : pages) {
    bool admitted = true;
    {
      // Looked up again for each page, as the record may have changed or gone while the mutex was
      // free; if the agent is gone, the screens so far are returned. sealed refers into that
      // record and must not be used outside this block.
      std::lock_guard<std::mutex> lock(reg.mu);
      auto it = reg.agents.find(id);
      if (it == reg.agents.end()) return screens;
      const std::vector<std::string>& sealed = it->second.sealed;
      if (url.rfind("http", 0) == 0 && std::find(sealed.begin(), sealed.end(), browser::origin(url)) != sealed.end()) {
        continue;
      }
      // The probe never asks the user: a page that would need a question is
      // left out, as a refused one is.
      admitted = guard::check_open(it->second, url, {}).kind == guard::OpenVerdict::Kind::Allowed;
    }
    if (!admitted) continue;
    for (std::uint16_t width : kWidths) {
      const auto elapsed = states::budget_now() - t0;
      const auto remaining = kProbeBudget - elapsed;
      if (remaining < kMinWait) return screens;
      Result<std::uint16_t> height = page::emulate_width(tab, width, base, locale, theme);
      if (!height) return std::move(height).error();
      // Shares the remaining time among the screens still expected, two per page: with 3 pages and
      // 2 screens done, 4 are left, so 10 s remaining gives 2.5 s, while 20 s would give 5 s and
      // is held to 4. The lower bound of 1 prevents a division by zero.
      const long left = std::max<long>(1, long(2 * pages.size()) - long(screens.size()));
      auto wait = std::clamp<Clock::duration>(remaining / left, kMinWait, kMaxWait);
      (void)states::load_and_settle(tab, url, wait);
      std::vector<std::string> console;
      {
        std::lock_guard<std::mutex> lock(reg.mu);
        auto it = reg.agents.find(id);
        const browser::TabRecord* record = it == reg.agents.end() ? nullptr : browser::find_tab(it->second, tab.tab);
        if (!record) continue;
        // The load may have ended at another address than the one admitted, so the tab's current
        // one is tested again: a page on a sealed site or off this machine is neither measured nor
        // pictured.
        const bool sealed = record->url.rfind("http", 0) == 0 &&
                            std::find(it->second.sealed.begin(), it->second.sealed.end(), browser::origin(record->url)) !=
                                it->second.sealed.end();
        if (sealed || !guard::is_on_this_machine(record->url)) continue;
      }
      Result<Json> answer = evaluate(tab, layout_probe_script(), true, kLayoutReply);
      if (!answer) continue;
      std::optional<Screen> screen = screen_of_answer(*answer);
      if (!screen) continue;
      // One pixel of excess is tolerated: a viewport 390 wide with a scroll width of 391 passes,
      // 392 is overflow. The sum is 64-bit so that it cannot wrap. If the culprit query fails, the
      // screen is kept without a culprit.
      if (std::uint64_t(screen->viewport_width) + 1 < screen->scroll_width) {
        if (Result<Json> culprit = evaluate(tab, overflow_culprit_script(), false, kCulpritReply)) {
          screen->overflow_culprit = culprit_of_answer(*culprit);
        }
      }
      {
        std::lock_guard<std::mutex> lock(reg.mu);
        auto it = reg.agents.find(id);
        const browser::TabRecord* record = it == reg.agents.end() ? nullptr : browser::find_tab(it->second, tab.tab);
        if (record) {
          // Takes the first five errors of the current load; entries whose navigation differs from
          // the tab's generation are passed over. Without a newline find returns npos, and the
          // whole text is kept.
          for (const browser::ConsoleEntry& e : record->console) {
            if (console.size() >= kConsoleLines) break;
            if (e.level != browser::ConsoleLevel::Error || e.navigation != record->generation) continue;
            console.push_back(e.text.substr(0, e.text.find('\n')));
          }
        }
      }
      const page::Viewport v = page::visual_viewport(tab, width, *height);
      // The picture is scaled to a width of 480 at 1280 and of 240 otherwise; a viewport 1280 wide
      // gives 480 / 1280 = 0.375. The floor of 1 keeps a zero width from dividing.
      const double picture = width == 1280 ? 480.0 : 240.0;
      Result<std::pair<std::string, std::uint32_t>> jpeg = guard::mask_protected_fields(
          tab, page::CaptureClip{v.x, v.y, v.width, v.height}, kQuality, false, picture / std::max(v.width, 1.0));
      if (!jpeg) continue;
      // Stores the address asked for, even if the load ended at another, and the emulated width
      // beside the measured viewport_width.
      screen->url = url;
      screen->jpeg = std::move(jpeg->first);
      screen->console_errors = std::move(console);
      screen->width = width;
      screens.push_back(std::move(*screen));
    }
  }
  return screens;
}

}  // namespace vorod::visual
