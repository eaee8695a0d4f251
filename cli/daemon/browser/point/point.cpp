/*
 * Turns an area on an agent's live page into element chips. point_at checks under the registry
 * lock that a page is open and not sealed, runs POINT_JS in it, and hands the records to chips_of,
 * which describes, crops, masks and remembers each element. A stroke is painted before the
 * pictures are taken and removed after them. The ring behind remember and recall is shared by the
 * requests of all agents and has its own mutex; the id it gives an entry travels in the chip, and
 * send_point finds the entry again by it.
 */
#include "cli/daemon/browser/point/point.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>

#include "cli/daemon/browser/devtools/inspect.h"
#include "cli/daemon/browser/devtools/locations.h"
#include "cli/daemon/browser/tools/answer.h"
#include "cli/daemon/browser/tools/focused_field.h"
#include "cli/daemon/browser/tools/screenshot.h"
#include "cli/daemon/browser/tools/wrapper.h"
#include "cli/daemon/recording/secret_mask.h"
#include "cli/daemon/runtime/log.h"
#include "core/cdp/connection.h"
#include "core/i18n.h"
#include "core/inspect/element_facts.h"
#include "core/paths.h"
#include "core/pixels/pixels.h"
#include "core/times.h"
#include "core/versioned.h"

namespace point {

// An area under 4 px both ways is a click: the element hit, or the nearest meaningful one among it
// and its next three ancestors. A larger area takes the visible elements lying wholly inside it
// with 2 px to spare (x 10, w 100 accepts left >= 8 and right <= 112), drops those with a picked
// ancestor, and falls back to the element at the centre. The picks are in document order, so `max`
// keeps the first ones. The crop is the box plus 8 px, cut to the viewport and then shifted by the
// scroll offset into page coordinates; it is null for an element out of view.
const char* const POINT_JS = R"js(function(area, inspect, max) {
  const clean = (t) => (t == null ? '' : String(t)).trim().replace(/\s+/g, ' ').slice(0, 60);
  const SKIP = new Set(['SCRIPT', 'STYLE', 'NOSCRIPT', 'TEMPLATE', 'BR', 'HEAD', 'META', 'LINK']);
  const top = (e) => (!e || e === document.documentElement || e === document.body ? null : e);
  const MEANING = 'button,a[href],input,select,textarea,label,summary,[role],img,svg,h1,h2,h3,h4,h5,h6';
  const meaningful = (e) => {
    let n = e;
    for (let i = 0; i < 4 && n; i++, n = n.parentElement) if (n.matches && n.matches(MEANING)) return n;
    return e;
  };
  const shown = (e) => {
    const s = getComputedStyle(e);
    return s.visibility !== 'hidden' && s.display !== 'none' && s.opacity !== '0';
  };
  const num = (v) => (typeof v === 'number' && isFinite(v) ? v : 0);
  const x = num(area.x), y = num(area.y), w = num(area.w), h = num(area.h);
  let picked = [];
  if (w < 4 && h < 4) {
    const e = top(document.elementFromPoint(x, y));
    if (e) picked = [top(meaningful(e)) || e];
  } else if (document.body) {
    const L = x - 2, T = y - 2, R = x + w + 2, B = y + h + 2;
    const all = [];
    for (const e of document.body.querySelectorAll('*')) {
      if (SKIP.has(e.tagName.toUpperCase())) continue;
      const r = e.getBoundingClientRect();
      if (r.width < 1 || r.height < 1 || r.left < L || r.top < T || r.right > R || r.bottom > B) continue;
      if (!shown(e)) continue;
      all.push(e);
    }
    const set = new Set(all);
    picked = all.filter((e) => {
      for (let p = e.parentElement; p; p = p.parentElement) if (set.has(p)) return false;
      return true;
    });
    if (!picked.length) {
      const e = top(document.elementFromPoint(x + w / 2, y + h / 2));
      if (e) picked = [e];
    }
  }
  const role = (e) => {
    const explicit = (e.getAttribute('role') || '').trim().split(/\s+/)[0];
    if (explicit) return explicit;
    const tag = e.tagName.toLowerCase();
    if (tag === 'button' || tag === 'summary') return 'button';
    if (tag === 'a') return e.hasAttribute('href') ? 'link' : null;
    if (tag === 'input') {
      const t = (e.getAttribute('type') || 'text').toLowerCase();
      if (t === 'hidden') return null;
      if (t === 'checkbox' || t === 'radio') return t;
      if (t === 'range') return 'slider';
      if (['button', 'submit', 'reset', 'image'].includes(t)) return 'button';
      if (t === 'search') return 'searchbox';
      return 'textbox';
    }
    if (tag === 'textarea') return 'textbox';
    if (tag === 'select') return e.multiple ? 'listbox' : 'combobox';
    if (tag === 'img') return e.getAttribute('alt') ? 'img' : null;
    if (/^h[1-6]$/.test(tag)) return 'heading';
    const fixed = { nav: 'navigation', main: 'main', header: 'banner', footer: 'contentinfo', aside: 'complementary',
                    form: 'form', ul: 'list', ol: 'list', li: 'listitem', table: 'table', dialog: 'dialog', p: 'paragraph' };
    if (fixed[tag]) return fixed[tag];
    if (tag === 'section') return e.hasAttribute('aria-label') ? 'region' : null;
    return null;
  };
  const name = (e) => {
    const tag = e.tagName.toLowerCase();
    const type = (e.getAttribute('type') || '').toLowerCase();
    const field = ['input', 'select', 'textarea'].includes(tag) && !['button', 'submit', 'reset', 'image'].includes(type);
    const ids = (e.getAttribute('aria-labelledby') || '').split(/\s+/).filter(Boolean);
    const labelled = ids.map((i) => { const n = document.getElementById(i); return n ? n.innerText : ''; }).join(' ');
    const label = e.labels && e.labels.length ? e.labels[0].innerText : '';
    const own = field ? e.getAttribute('placeholder') : (e.innerText || (tag === 'input' ? e.value : ''));
    for (const c of [e.getAttribute('aria-label'), labelled, label, own, e.getAttribute('alt'), e.getAttribute('title')]) {
      const t = clean(c);
      if (t) return t;
    }
    return null;
  };
  const unique = (sel) => { try { return document.querySelectorAll(sel).length === 1; } catch (err) { return false; } };
  const selector = (e) => {
    if (e.id && unique('#' + CSS.escape(e.id))) return '#' + CSS.escape(e.id);
    for (const a of ['data-testid', 'data-test', 'data-cy']) {
      const v = e.getAttribute(a);
      if (v == null) continue;
      const s = '[' + a + '="' + v.replace(/["\\]/g, (c) => '\\' + c) + '"]';
      if (unique(s)) return s;
    }
    const steps = [];
    for (let n = e; n && n !== document.body && n !== document.documentElement && steps.length < 5; n = n.parentElement) {
      if (n !== e && n.id && unique('#' + CSS.escape(n.id))) { steps.unshift('#' + CSS.escape(n.id)); break; }
      let step = n.tagName.toLowerCase();
      const p = n.parentElement;
      if (p) {
        const same = Array.from(p.children).filter((c) => c.tagName === n.tagName);
        if (same.length > 1) step += ':nth-of-type(' + (same.indexOf(n) + 1) + ')';
      }
      steps.unshift(step);
    }
    return steps.join(' > ');
  };
  const out = [];
  for (const e of picked.slice(0, max)) {
    const info = inspect.call(e, true) || {};
    const s = getComputedStyle(e);
    const r = e.getBoundingClientRect();
    const x0 = Math.max(0, r.left - 8), y0 = Math.max(0, r.top - 8);
    const x1 = Math.min(innerWidth, r.right + 8), y1 = Math.min(innerHeight, r.bottom + 8);
    const crop = x1 > x0 && y1 > y0 ? [x0 + scrollX, y0 + scrollY, x1 - x0, y1 - y0] : null;
    const bw = parseFloat(s.borderTopWidth) || 0;
    out.push({ tag: e.tagName.toLowerCase(), role: role(e), name: name(e), css: selector(e), chain: info.chain || [],
               box: info.box, color: info.color, bg: info.bg, font: info.font,
               family: clean((s.fontFamily || '').split(',')[0].replace(/["']/g, '')), pad: s.padding,
               radius: s.borderRadius,
               border: bw > 0 && s.borderTopStyle !== 'none' ? [s.borderTopWidth, s.borderTopStyle, s.borderTopColor] : null,
               crop });
  }
  return out;
})js";

// The overlay is fixed to the viewport, so the stroke's viewport coordinates fit without adding
// the scroll offset. It lets pointer events through, so the user's clicks still reach the page
// under it. The id is what UNSCRIBBLE_JS looks for; change both together.
const char* const SCRIBBLE_JS = R"js(function(points) {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.id = '__voro_scribble';
  svg.setAttribute('style', 'position:fixed;left:0;top:0;width:100vw;height:100vh;pointer-events:none;z-index:2147483647');
  const line = document.createElementNS(ns, 'polyline');
  line.setAttribute('points', points.map((p) => p[0] + ',' + p[1]).join(' '));
  line.setAttribute('style', 'fill:none;stroke:#ff3b30;stroke-width:3;stroke-linecap:round;stroke-linejoin:round');
  svg.appendChild(line);
  document.documentElement.appendChild(svg);
  return true;
})js";

// Finding no overlay is no error, for instance when the page navigated in between.
const char* const UNSCRIBBLE_JS = "(() => { const s = document.getElementById('__voro_scribble'); if (s) s.remove(); })()";

namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The limit handed to each DevTools request made here; the "point" thread waits in the call
// meanwhile.
constexpr std::chrono::seconds kScriptLimit{30};
// One request asks for at most 8 elements, so the entries of the last eight requests, over all
// agents together, can still be recalled.
constexpr std::size_t kRing = 64;
// Counted per picture folder, and each agent has its own.
constexpr std::size_t kShots = 50;

// `mu` guards both the ring and `next`. Entries stand in the order of their ids, the oldest in
// front.
struct Store {
  std::mutex mu;
  std::deque<PointedEntry> ring;
  std::uint64_t next = 0;
};
// Allocated once and never deleted, so a detached thread still running while the process exits
// does not meet a destroyed store.
Store& store() {
  static Store* s = new Store;
  return *s;
}

// JSON has no NaN or infinity; the null written instead is read as 0 by `num` in POINT_JS.
Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// The picture's time and index, from "point-{ms}-{i}.jpg" or "{ms}.jpg".
std::optional<std::pair<std::uint64_t, std::uint64_t>> shot_time(const std::string& name) {
  // "point-1700-3.jpg" gives {1700, 3} and "1700.jpg" gives {1700, 0}; a name of any other form
  // gives none, which keeps that file out of the pruning.
  if (!name.ends_with(".jpg")) return std::nullopt;
  std::string stem = name.substr(0, name.size() - 4);
  std::uint64_t index = 0;
  if (stem.starts_with("point-")) {
    stem.erase(0, 6);
    const std::size_t dash = stem.find('-');
    if (dash == std::string::npos) return std::nullopt;
    const std::string i = stem.substr(dash + 1);
    // Nine digits at most keep std::stoull in range, and the digit test matters because
    // std::stoull would also take a sign or leading blanks.
    if (i.empty() || i.size() > 9 || i.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    index = std::stoull(i);
    // Cuts the index off, leaving only the time for the check below; `i` was copied out before.
    stem.resize(dash);
  }
  // The largest 19-digit number still fits 64 bits, so std::stoull cannot throw here; an empty
  // stem would make it throw as well.
  if (stem.empty() || stem.size() > 19 || stem.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::pair{std::stoull(stem), index};
}

// A value that is not a string counts as absent, so the conversion is never tried on one and
// cannot throw.
std::optional<std::string> text_of(const OJson& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The element describer's note, with the component and its place from the
// chain through the page's source maps.
ElementNote describe(const browser::AgentPage& page, const std::optional<fs::path>& root, const OJson& element) {
  const inspect::InspectedElement facts = inspect::element_facts(element, OJson());
  // Filled by position: the heading becomes the label and the facts become the style. The last
  // two, place and crop, stay empty until the source lookup below and the capture in chips_of.
  ElementNote note{facts.heading, facts.selector, facts.facts, facts.css, facts.component, std::nullopt, std::nullopt};
  // value() throws on anything but an object, hence the test first.
  const OJson chain = element.is_object() ? element.value("chain", OJson()) : OJson();
  if (root && chain.is_array()) {
    // The first entry that leads to a source location wins. The component is replaced by that same
    // entry's name, even when it has none, so that name and place belong together. With no
    // location found, the component from element_facts stays and the place is empty.
    for (const OJson& entry : chain) {
      if (std::optional<std::string> where = devtools::chain_location(page, *root, entry)) {
        note.component = text_of(entry, "name");
        note.place = std::move(where);
        break;
      }
    }
  }
  return note;
}

// Takes the registry lock itself, so a caller must not hold it. Gives an empty string when the
// agent or the tab has gone in the meantime.
std::string page_url(const browser::AgentPage& page) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(page.agent);
  if (it == reg.agents.end()) return "";
  const browser::TabRecord* tab = browser::find_tab(it->second, page.tab);
  return tab ? tab->url : "";
}

// The chips of the element records: notes, pictures, stored entries.
Result<std::vector<Chip>> chips_of(const browser::AgentPage& page, const proto::SessionId& id, const fs::path& project,
                                   const OJson& records, const std::string& url) {
  const fs::path folder = paths::project_browser_dir(project) / "shots" / id.short_id();
  VORO_TRY_STATUS(private_dir(folder));
  // One time for the whole request: its pictures differ only in the index, such as
  // point-1700-0.jpg and point-1700-1.jpg, and so sort together in the order of the records.
  const std::uint64_t started = times::now_ms();
  const std::optional<fs::path> root = devtools::agent_folder(page);
  // One mask serves all elements of the request, and the shared pointer keeps it alive through the
  // slow captures.
  std::shared_ptr<const vorod::SecretMask> mask = vorod::current_mask();
  std::vector<Chip> chips;
  std::size_t i = 0;
  for (const OJson& element : records) {
    ElementNote note = describe(page, root, element);
    Chip chip;
    const OJson crop = element.is_object() ? element.value("crop", OJson()) : OJson();
    // An element out of view has a null crop and gets a chip without a picture. Sides of at least
    // 1 also keep the scale below from dividing by zero.
    if (crop.is_array() && crop.size() == 4 && std::all_of(crop.begin(), crop.end(), [](const OJson& n) { return n.is_number(); }) &&
        crop[2].get<double>() >= 1 && crop[3].get<double>() >= 1) {
      const double w = crop[2].get<double>(), h = crop[3].get<double>();
      // Fits the longer side to 640 with an enlargement of at most 2, then halves the result: a
      // 1000 by 200 crop gives 0.64 * 0.5 = 0.32, and a 100 by 40 one gives 2 * 0.5 = 1.
      const double scale = std::min(640.0 / std::max(w, h), 2.0) * 0.5;
      Result<std::pair<std::string, std::uint32_t>> shot = guard::mask_protected_fields(
          page, page::CaptureClip{crop[0].get<double>(), crop[1].get<double>(), w, h}, 80, false, scale);
      // One failed capture fails the whole request: no chip goes back, not even for the elements
      // already done.
      if (!shot) return shot.error();
      const std::string name = "point-" + std::to_string(started) + "-" + std::to_string(i) + ".jpg";
      const fs::path file = folder / name;
      // The bytes are written first and renamed to the final name only when complete, so a path
      // given to an agent never shows half a picture.
      Result<fs::path> written = versioned::write_atomic_mode(folder, name, shot->first);
      if (!written) return written.error();
      std::error_code moved;
      fs::rename(*written, file, moved);
      if (moved) {
        // Reusing `moved` overwrites the rename's error code, which is why the message carries the
        // path alone.
        fs::remove(*written, moved);
        return Error("could not write " + file.string());
      }
      // Set only once the file is in place, and before the note is copied into the entry below,
      // since the agent learns the path from that entry.
      note.crop = file.string();
      // Without a readable JPEG size the chip keeps its default width and height but still carries
      // the bytes.
      if (std::optional<pixels::Size> size = pixels::jpeg_size(shot->first)) {
        chip.width = size->width;
        chip.height = size->height;
      }
      chip.jpeg.assign(shot->first.begin(), shot->first.end());
    }
    // Two versions part here. The entry, which send_point later reads for the agent, gets masked
    // texts, while the chip for the user's app takes its label from the unmasked note. The 0 is a
    // placeholder that remember replaces with the real id.
    PointedEntry entry{url, note, 0, id};
    entry.note.label = vorod::mask_all(mask.get(), note.label);
    entry.note.selector = vorod::mask_all(mask.get(), note.selector);
    entry.note.style = vorod::mask_all(mask.get(), note.style);
    if (note.css) entry.note.css = vorod::mask_all(mask.get(), *note.css);
    chip.id = remember(std::move(entry));
    chip.label = note.label;
    chip.component = note.component;
    chip.place = note.place;
    chips.push_back(std::move(chip));
    ++i;
  }
  // Runs after the new pictures are written, so they count towards the limit and, carrying the
  // latest time, are the last to be removed.
  prune_shots(folder);
  return chips;
}

}  // namespace

// A point, like an area of no known kind, has width and height 0, which POINT_JS takes as a click.
Json area_box(const Area& area) {
  double x = 0, y = 0, w = 0, h = 0;
  if (const auto* p = area.get_if<Area::Point>()) {
    x = p->x;
    y = p->y;
  } else if (const auto* r = area.get_if<Area::Rect>()) {
    x = r->x;
    y = r->y;
    // A NaN or negative size becomes 0. An infinite one passes here and turns into null in
    // number().
    w = std::isnan(r->w) || r->w < 0 ? 0 : r->w;
    h = std::isnan(r->h) || r->h < 0 ? 0 : r->h;
  } else if (const auto* s = area.get_if<Area::Stroke>()) {
    // The bounds start inside out, so the first real coordinate replaces both. Points (10, 20) and
    // (30, 5) give x 10, y 5, w 20, h 15.
    double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
    for (const auto& [px, py] : s->points) {
      // The axes are judged apart: a point whose x is NaN still counts for y.
      if (!std::isnan(px)) {
        min_x = std::min<double>(min_x, px);
        max_x = std::max<double>(max_x, px);
      }
      if (!std::isnan(py)) {
        min_y = std::min<double>(min_y, py);
        max_y = std::max<double>(max_y, py);
      }
    }
    // Still inside out means that no usable x came, for example from an empty stroke; x and w then
    // stay 0.
    if (min_x <= max_x) {
      x = min_x;
      w = max_x - min_x;
    }
    if (min_y <= max_y) {
      y = min_y;
      h = max_y - min_y;
    }
  }
  return Json{{"x", number(x)}, {"y", number(y)}, {"w", number(w)}, {"h", number(h)}};
}

std::pair<bool, std::int64_t> draw_scribble(const browser::AgentPage& page,
                                            const std::vector<std::pair<float, float>>& points) {
  // An isolated world shares the document with the page but not its script globals, so the page's
  // own scripts cannot replace the functions the drawing uses. The context id is returned because
  // the removal runs in the same world.
  Result<std::int64_t> world = browser::isolated_world(page);
  if (!world) return {false, 0};
  Json list = Json::array();
  // The points go into the expression as JSON text, which is valid as a JavaScript literal.
  for (const auto& [x, y] : points) list.push_back(Json::array({number(x), number(y)}));
  Result<OJson> drawn = cdp::cdp_request(
      page.connection, page.session, "Runtime.evaluate",
      OJson{{"expression", std::string("(") + SCRIBBLE_JS + ")(" + list.dump() + ")"}, {"contextId", *world}}, kScriptLimit);
  // A script that throws still gets a normal DevTools reply, with exceptionDetails in it, so ok()
  // alone does not prove that the stroke was drawn.
  return {drawn.ok() && !drawn->contains("exceptionDetails"), *world};
}

Status private_dir(const fs::path& folder) {
  fs::path at;
  // Builds the path up part by part: "/a/b" is looked at as "/", "/a" and "/a/b". The root is
  // skipped, and so is the empty part that a trailing slash leaves.
  for (const fs::path& part : folder) {
    at /= part;
    if (part.empty() || part == "/") continue;
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder. Parents that exist keep their
    // mode.
    if (::stat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return Error(at.string() + " is not a folder");
      continue;
    }
    // EEXIST is fine: another "point" thread may have made the folder since the stat above.
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) {
      return Error("could not make " + at.string() + ": " + std::strerror(errno));
    }
  }
  // mkdir's mode only reaches folders made just now; this also narrows one that existed with wider
  // rights.
  if (::chmod(folder.c_str(), 0700) != 0) return Error("could not protect " + folder.string() + ": " + std::strerror(errno));
  return {};
}

void prune_shots(const fs::path& folder) {
  std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, fs::path>> shots;
  std::error_code ec;
  // The error_code forms do not throw: a folder that cannot be opened ends the loop at once, and
  // nothing is removed.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    if (std::optional<std::pair<std::uint64_t, std::uint64_t>> at = shot_time(it->path().filename().string())) {
      shots.emplace_back(*at, it->path());
    }
  }
  if (shots.size() <= kShots) return;
  // Pairs compare by time, then by index, so the oldest picture comes first.
  std::sort(shots.begin(), shots.end());
  // With 53 pictures this removes indexes 0, 1 and 2. A removal that fails is ignored; the file is
  // seen again at the next pruning.
  for (std::size_t i = 0; i + kShots < shots.size(); ++i) fs::remove(shots[i].second, ec);
}

std::uint64_t remember(PointedEntry entry) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  // Makes room before adding, so the ring never holds more than 64.
  if (s.ring.size() >= kRing) s.ring.pop_front();
  // Whatever id the caller set is overwritten. The counter only goes up, so the id of a dropped
  // entry finds nothing rather than another element.
  entry.id = s.next++;
  // Read before the entry is moved into the ring.
  const std::uint64_t id = entry.id;
  s.ring.push_back(std::move(entry));
  return id;
}

std::vector<PointedEntry> recall(const std::vector<std::uint64_t>& ids, const proto::SessionId& session) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  std::vector<PointedEntry> out;
  for (std::uint64_t id : ids) {
    // The session must match too, so one agent's request cannot pull in elements pointed at on
    // another's page. An id not found is skipped without an error, so the result can be shorter
    // than `ids`; an id given twice comes back twice.
    auto it = std::find_if(s.ring.begin(), s.ring.end(),
                           [&](const PointedEntry& e) { return e.id == id && e.session == session; });
    if (it != s.ring.end()) out.push_back(*it);
  }
  return out;
}

Result<std::vector<Chip>> point_at(vorod::DaemonState& state, const proto::SessionId& id, const Area& area) {
  std::optional<browser::AgentPage> page;
  bool sealed = false;
  {
    // The page and its sealed state are read under one lock, which ends with this block, because
    // the DevTools requests below may take long and page_url locks the same mutex again.
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    page = browser::active_page(reg, id);
    if (page) {
      const browser::AgentEntry& agent = reg.agents.at(id);
      const browser::TabRecord* tab = browser::find_tab(agent, page->tab);
      sealed = tab && tools::tab_sealed(agent, *tab);
    }
  }
  if (!page) return Error(i18n::tr("Nothing is open in this agent's browser."));
  if (sealed) return Error(i18n::tr("This site is sealed: what is on it does not go to the agents."));
  Result<fs::path> project = tools::agent_session(state, id);
  if (!project) return project.error();
  // The result reads (function)(box, inspect function, 8): INSPECT_JS is spliced in as the
  // argument that POINT_JS calls on each picked element.
  const std::string expression = std::string("(") + POINT_JS + ")(" + area_box(area).dump() + ", " + devtools::INSPECT_JS + ", 8)";
  // returnByValue brings the records back as plain JSON instead of a handle to an object in the
  // page.
  Result<OJson> reply = cdp::cdp_request(page->connection, page->session, "Runtime.evaluate",
                                         OJson{{"expression", expression}, {"returnByValue", true}}, kScriptLimit);
  if (!reply) return reply.error();
  if (reply->is_object() && reply->contains("exceptionDetails")) return Error(i18n::tr("Could not read this part of the page."));
  // The records sit under result.value in the reply. Each missing level falls back to an empty
  // value, which ends in the "No element there" answer.
  const OJson records = reply->is_object() ? reply->value("result", OJson::object()).value("value", OJson()) : OJson();
  if (!records.is_array() || records.empty()) return Error(i18n::tr("No element there."));
  // Read once and stored with every entry; send_point tests this address against the sealed sites
  // again.
  const std::string url = page_url(*page);
  std::pair<bool, std::int64_t> drawn{false, 0};
  // A single point makes no line, so nothing is drawn for it. The elements are already picked by
  // now; the stroke is only there for the pictures.
  if (const auto* stroke = area.get_if<Area::Stroke>(); stroke && stroke->points.size() >= 2) {
    drawn = draw_scribble(*page, stroke->points);
  }
  Result<std::vector<Chip>> chips = chips_of(*page, id, *project, records, url);
  // Done before looking at whether `chips` failed, so an error in the captures does not leave the
  // stroke on the page. The removal's own result does not change the answer.
  if (drawn.first) {
    (void)cdp::cdp_request(page->connection, page->session, "Runtime.evaluate",
                           OJson{{"expression", UNSCRIBBLE_JS}, {"contextId", drawn.second}}, kScriptLimit);
  }
  if (chips) vorod::log("point: " + std::to_string(chips->size()) + " element(s) on the page of " + id.short_id());
  return chips;
}

}  // namespace point
