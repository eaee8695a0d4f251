/*
 * Turns a request for the screen, the whole page or one element into a JPEG on disk and a line of
 * text for the agent. measure makes the request a clip in CSS pixels of the document, asking
 * resolve_target when an element is named; screenshot then limits the clip, captures it through
 * mask_protected_fields, writes the file and prunes the folder. The registry's mutex is held just
 * for short lookups that copy out what is needed, so the DevTools requests here run without it.
 */
#include "cli/daemon/browser/tools/screenshot.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <span>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/snapshot/capture.h"
#include "cli/daemon/browser/snapshot/snapshot.h"
#include "cli/daemon/browser/tools/element_mask.h"
#include "cli/daemon/browser/tools/focused_field.h"
#include "cli/daemon/browser/tools/wrapper.h"
#include "cli/daemon/browser/tools/node_description.h"
#include "cli/daemon/live/live.h"
#include "cli/daemon/session/session.h"
#include "core/base64.h"
#include "core/browser_guard/page_address.h"
#include "core/cdp/connection.h"
#include "core/paths.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/versioned.h"

namespace {

using Json = nlohmann::ordered_json;
// The time allowed to one request, not to the whole tool: an element shot makes several in a row,
// so it can take longer in total.
constexpr auto kLimit = std::chrono::seconds(30);

// JSON has no NaN or infinity, so such a value is sent as null.
Json number_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(); }

// Reads a number from a DevTools reply without failing: a value that is no object, a missing key
// and a member that is no number all give the fallback.
double number_at(const Json& object, const char* key, double fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : fallback;
}

}  // namespace

namespace page {

// Sends the clip as it stands, with no masking and no limit on its size; those are the work of
// mask_protected_fields and screenshot. The result is the decoded JPEG bytes, held in a string.
Result<std::string> capture_screenshot(const browser::AgentPage& page, const CaptureClip& clip, std::uint8_t quality,
                                       bool beyond_viewport, double scale) {
  Json params = Json::object();
  params["format"] = "jpeg";
  params["quality"] = quality;
  params["optimizeForSpeed"] = true;
  params["captureBeyondViewport"] = beyond_viewport;
  params["clip"] = Json{{"x", number_or_null(clip.x)},         {"y", number_or_null(clip.y)},
                        {"width", number_or_null(clip.width)}, {"height", number_or_null(clip.height)},
                        {"scale", number_or_null(scale)}};
  Result<Json> reply = cdp::cdp_request(page.connection, page.session, "Page.captureScreenshot", params, kLimit);
  if (!reply) return reply.error();
  // The image arrives as base64 text in the "data" member. A missing or non-text member is decoded
  // as empty text instead of being dereferenced.
  const auto data = reply->find("data");
  Result<std::string> bytes = base64::decode(data != reply->end() && data->is_string() ? data->get<std::string>() : "");
  if (!bytes) return Error("unreadable capture: " + bytes.error().text());
  return bytes;
}

}  // namespace page

namespace guard {

// Passes the same clip, quality and scale on to masked_capture and keeps two parts of its result:
// the JPEG, which is moved out, and the count that later decides whether the report mentions blank
// frames.
Result<std::pair<std::string, std::uint32_t>> mask_protected_fields(const browser::AgentPage& page,
                                                                     const page::CaptureClip& clip,
                                                                     std::uint8_t quality, bool beyond_viewport,
                                                                     double scale) {
  Result<MaskedCapture> shot = masked_capture(page, {clip, quality, beyond_viewport, scale});
  if (!shot) return shot.error();
  return std::pair{std::move(shot->jpeg), shot->hidden_frames};
}

}  // namespace guard

namespace tools {
namespace {

// The tallest clip captured, in CSS pixels. It cuts the clip before the scale is worked out, so a
// very long page is cut instead of shrunk until it is unreadable.
constexpr double kLongest = 4000.0;

// The clip and the words for it in the report. The label brings its own "of", as in "of the
// screen", because the report puts it straight after "capture ".
struct Measured {
  page::CaptureClip clip;
  std::string label;
};

Result<Json> layout(const browser::AgentPage& page) {
  return cdp::cdp_request(page.connection, page.session, "Page.getLayoutMetrics", Json::object(), kLimit);
}

// A named target wins over full_page, which is then not looked at here. Without a target, the
// screen's clip starts at the scroll offset, while the whole page's starts at 0, 0.
Result<Measured> measure(const browser::AgentPage& page, const std::optional<std::string>& target, bool full_page) {
  if (!target) {
    Result<Json> metrics = layout(page);
    if (!metrics) return metrics.error();
    const Json viewport = metrics->value("cssVisualViewport", Json::object());
    // The fallbacks of 1280 by 800 keep the clip usable when the reply lacks a size. The same two
    // numbers stand in for a missing content size further down.
    const double w = number_at(viewport, "clientWidth", 1280.0), h = number_at(viewport, "clientHeight", 800.0);
    if (!full_page) {
      return Measured{{number_at(viewport, "pageX", 0), number_at(viewport, "pageY", 0), w, h}, "of the screen"};
    }
    const Json content = metrics->value("cssContentSize", Json::object());
    return Measured{{0, 0, number_at(content, "width", w), number_at(content, "height", h)}, "of the whole page"};
  }
  Result<ResolvedTarget> found = resolve_target(page, *target);
  if (!found) return found.error();
  const std::string named = found->description + " @e" + std::to_string(found->ref);
  (void)cdp::cdp_request(page.connection, page.session, "DOM.scrollIntoViewIfNeeded",
                         Json{{"backendNodeId", found->backend_node_id}}, kLimit);
  // The scroll before this is only an attempt and its failure is ignored; whether the element can
  // be captured is decided by the quads. They must be asked for after the scroll, which can move
  // the element.
  Result<Json> quads = cdp::cdp_request(page.connection, page.session, "DOM.getContentQuads",
                                        Json{{"backendNodeId", found->backend_node_id}}, kLimit);
  if (!quads) return quads.error();
  const Json list = quads->value("quads", Json::array());
  // A quad is four corners as x, y pairs, so eight numbers. The size must be checked here, since
  // the code below reads v[0] to v[7] without looking. Only the first quad is used, though an
  // inline element broken over several lines can have more.
  if (!list.is_array() || list.empty() || !list[0].is_array() || list[0].size() != 8) {
    return Error(named + " is not visible");
  }
  std::vector<double> v;
  for (const Json& n : list[0]) v.push_back(n.is_number() ? n.get<double>() : 0.0);
  // The metrics are read after the scroll so that the page offset belongs to the same position as
  // the quads.
  Result<Json> metrics = layout(page);
  if (!metrics) return metrics.error();
  const Json viewport = metrics->value("cssVisualViewport", Json::object());
  // The smallest and largest corner values give an upright box even around a rotated element.
  const double left = std::min({v[0], v[2], v[4], v[6]}), right = std::max({v[0], v[2], v[4], v[6]});
  const double top = std::min({v[1], v[3], v[5], v[7]}), bottom = std::max({v[1], v[3], v[5], v[7]});
  // Quads are measured from the viewport and the clip from the document, so the scroll offset is
  // added: a top of 50 with pageY 600 gives y = 650. Sides are at least 1, which keeps the
  // divisions in screenshot away from zero.
  return Measured{{left + number_at(viewport, "pageX", 0), top + number_at(viewport, "pageY", 0),
                   std::max(1.0, right - left), std::max(1.0, bottom - top)},
                  "of " + named};
}

// Returns a copy of the address, because the tab record belongs to the registry and may change
// once the lock is released. An agent or tab that is gone gives an empty text.
std::string tab_url(const browser::AgentPage& page) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(page.agent);
  const browser::TabRecord* tab = it == reg.agents.end() ? nullptr : browser::find_tab(it->second, page.tab);
  return tab ? tab->url : "";
}

}  // namespace

// Takes one of two paths: a text starting with "@" is looked up in the tab's reference table,
// anything else is run as a CSS selector in the page. Both end in a backend node id, which the
// DevTools DOM commands accept.
Result<ResolvedTarget> resolve_target(const browser::AgentPage& page, const std::string& target) {
  if (target.starts_with("@")) {
    Result<std::uint32_t> number = parse_ref(target);
    if (!number) return number.error();
    // A copy of the table entry, so the lock can be dropped before the request below, which may
    // wait up to 30 seconds.
    std::optional<std::pair<std::int64_t, std::string>> known;
    {
      browser::Registry& reg = browser::registry();
      std::lock_guard<std::mutex> lock(reg.mu);
      if (browser::TabRecord* tab = snapshot::tab_of(reg, page)) {
        snapshot::RefTable& refs = snapshot::refs_of(*tab);
        if (auto it = refs.by_number.find(*number); it != refs.by_number.end()) known = it->second;
      }
    }
    const std::string n = std::to_string(*number);
    if (!known) return Error("could not find @e" + n + " on this page: take another snapshot");
    // Asked only to learn whether the node still exists; the reply's content is not used, and the
    // description comes from the table.
    Result<Json> described = cdp::cdp_request(page.connection, page.session, "DOM.describeNode",
                                              Json{{"backendNodeId", known->first}}, kLimit);
    if (!described) return Error("@e" + n + " (" + known->second + ") left the page: take another snapshot");
    return ResolvedTarget{known->second, *number, known->first};
  }
  // The selector runs in an isolated world, where scripts of the page cannot have replaced
  // document.querySelector.
  Result<std::int64_t> world = browser::isolated_world(page);
  if (!world) return world.error();
  Json ask = Json::object();
  // Dumping the selector as JSON makes it a quoted JavaScript string, so a[href="x"] becomes
  // "a[href=\"x\"]" and its quotes cannot end the literal early.
  ask["expression"] = "document.querySelector(" + Json(target).dump() + ")";
  ask["contextId"] = *world;
  Result<Json> found = cdp::cdp_request(page.connection, page.session, "Runtime.evaluate", ask, kLimit);
  if (!found) return found.error();
  if (found->contains("exceptionDetails")) return Error("invalid selector: " + target);
  // querySelector gives null when nothing matches, and null has no objectId, so an empty id here
  // means no match and not a failure.
  const std::string object = found->value("result", Json::object()).value("objectId", "");
  if (object.empty()) return Error("no element matches " + target);
  Result<Json> described =
      cdp::cdp_request(page.connection, page.session, "DOM.describeNode", Json{{"objectId", object}}, kLimit);
  (void)cdp::cdp_send(*page.connection, page.session, "Runtime.releaseObject", Json{{"objectId", object}});
  // Checked only after the release above has been sent, so that the page object is let go on the
  // failing path too.
  if (!described) return described.error();
  const std::int64_t backend = described->value("node", Json::object()).value("backendNodeId", std::int64_t{0});
  const NodeDescription d = describe_node(page, backend, "element");
  return ResolvedTarget{d.text, d.ref, backend};
}

// Errors are not reported: a folder that cannot be read or a file that cannot be removed never
// makes the screenshot fail.
void prune_folder(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> shots;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& p = it->path();
    if (p.extension() == ".jpg" && p.stem().string().size() > 0) shots.push_back(p);
  }
  if (shots.size() <= 50) return;
  // Path order stands for age, since screenshot names its files by the time in milliseconds and
  // those names have equal length. With 53 pictures the loop below removes indexes 0, 1 and 2, the
  // three oldest.
  std::sort(shots.begin(), shots.end());
  for (std::size_t i = 0; i + 50 < shots.size(); ++i) std::filesystem::remove(shots[i], ec);
}

Result<proto::BrowserOutput> screenshot(vorod::DaemonState& state, const proto::SessionId& id,
                                        const std::optional<std::string>& target, bool full_page) {
  return run_tool(state, id, kShotOptions, [&](const browser::AgentPage& page) -> Result<proto::BrowserOutput> {
    Result<Measured> measured = measure(page, target, full_page);
    if (!measured) return measured.error();
    page::CaptureClip clip = measured->clip;
    // Kept before the cut, because the report tells the agent the real height.
    const double full_height = clip.height;
    clip.height = std::min(clip.height, kLongest);
    // At most 1280 × 1568 pixels and one pixel per CSS pixel; a ratio that
    // is no number leaves the width's.
    const double by_width = 1280.0 / clip.width, by_height = 1568.0 / clip.height;
    // The smaller ratio wins and 1.0 stops small clips from being enlarged. A clip of 1280 by 4000
    // has ratios 1.0 and 0.392, so scale is 0.392.
    const double scale = std::min(by_height < by_width ? by_height : by_width, 1.0);
    Result<std::pair<std::string, std::uint32_t>> taken =
        guard::mask_protected_fields(page, clip, 70, full_page, scale / 2);
    if (!taken) return taken.error();
    const std::string& jpeg = taken->first;
    const auto size = vorod::live::jpeg_size(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()));
    Result<vorod::SessionHandle> session = vorod::require_session(vorod::session(state, id), id);
    if (!session) return session.error();
    const proto::SessionInfo info = (*session)->info();
    const std::filesystem::path folder =
        paths::project_browser_dir(info.project.empty() ? info.cwd : info.project) / "shots" / id.short_id();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The mode is set on each shot, also when the folder already existed, so that only its owner
    // can open it. This comes before the picture is written.
    if (ec || ::chmod(folder.c_str(), 0700) != 0) return Error("could not make " + folder.string());
    const std::filesystem::path file = folder / (std::to_string(times::now_ms()) + ".jpg");
    if (Status written = versioned::write_atomic(file, jpeg); !written) return written.error();
    // Runs after the write, so the new picture counts among the 50 kept.
    prune_folder(folder);
    std::string line = "capture " + measured->label + " of " + ::tools::display_url(tab_url(page)) + " (" +
                       std::to_string(size ? size->first : 0) + "\u00d7" + std::to_string(size ? size->second : 0) +
                       ", " + proto::format_bytes(jpeg.size()) + ") saved to " + paths::tildify(file);
    if (full_height > kLongest) {
      const double rounded = std::round(full_height);
      // Limits the height to the largest 32-bit value before the cast, as converting a double that
      // does not fit the integer type is undefined.
      const std::uint64_t whole = rounded >= 4294967295.0 ? 4294967295ull : static_cast<std::uint64_t>(rounded);
      line += "; cut at the first 4000 px of height (it is " + std::to_string(whole) +
              "): for the rest, scroll and capture the screen";
    }
    if (taken->second > 0) line += "; on an external site, embedded frames come out blank";
    proto::BrowserOutput::Shot shot;
    shot.text = std::move(line);
    shot.path = file.string();
    shot.jpeg.assign(jpeg.begin(), jpeg.end());
    // An unreadable JPEG header leaves both sides 0 and the picture is still delivered.
    shot.width = size ? size->first : 0;
    shot.height = size ? size->second : 0;
    return proto::BrowserOutput{std::move(shot)};
  });
}

}  // namespace tools
