/*
 * Exercises the limits section from the daemon's data to finished PNG files. self_test() gathers
 * readings with read_live(), logs the last one, lets a Section follow them all and logs its height
 * beside the one walk() computes. snapshot() then draws that last reading, and after it the fixed
 * states of sample_providers(), through preview(), once in the light and once in the dark palette.
 * The sample picture does not depend on the daemon being reachable. Progress goes to stderr, and
 * failures to draw or write come back as the Status.
 */
#include "menubar/limits/selftest.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "core/client.h"
#include "core/frame.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/times.h"
#include "menubar/app/text.h"
#include "menubar/draw/glyph.h"
#include "menubar/draw/limits_view.h"
#include "menubar/limits/layout.h"
#include "menubar/limits/texts.h"

namespace limits {
namespace {

using namespace std::chrono_literals;
using proto::LimitStatus;
using proto::LimitWindow;
using proto::ProviderLimits;

// Quotes inside the text are not escaped; the result is for reading in the log, not for parsing.
std::string debug_text(const std::optional<std::string>& text) {
  return text ? "Some(\"" + *text + "\")" : "None";
}

std::string status_text(const LimitStatus& status) {
  if (status.get_if<LimitStatus::Pending>()) return "Pending";
  if (status.get_if<LimitStatus::Live>()) return "Live";
  if (const auto* s = status.get_if<LimitStatus::Stale>()) return "Stale(" + debug_text(s->reason) + ")";
  if (const auto* u = status.get_if<LimitStatus::Unavailable>()) return "Unavailable(\"" + u->reason + "\")";
  return "?";
}

LimitWindow window(std::string id, std::string label, float used, std::uint64_t resets, std::uint32_t minutes,
                   std::optional<std::string> scope = std::nullopt, bool blocked = false) {
  LimitWindow w;
  w.id = std::move(id);
  w.label = std::move(label);
  w.used_percent = used;
  w.resets_at = resets;
  w.window_minutes = minutes;
  w.scope = std::move(scope);
  w.blocked = blocked;
  return w;
}

// The readings of the daemon, until none is refreshing; an error when it
// cannot be reached or the connection fails on the way.
Result<std::vector<std::vector<ProviderLimits>>> read_live() {
  Result<client::Connection> conn = client::Connection::open(proto::ClientKind::Cli);
  if (!conn) return std::move(conn).error();
  // The deadline below is checked only between frames, so a receive on a silent connection needs
  // its own limit of 20 seconds.
  timeval limit{20, 0};
  ::setsockopt(conn->fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  VORO_TRY_STATUS(conn->send(proto::ClientMsg(proto::ClientMsg::GetLimits{false})));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::vector<std::vector<ProviderLimits>> readings;
  while (std::chrono::steady_clock::now() < deadline) {
    Result<std::optional<proto::ServerMsg>> frame = conn->read();
    if (!frame) return std::move(frame).error();
    // A read without a message ends the loop but keeps the readings collected so far.
    if (!*frame) break;
    // Other kinds of message are passed over and do not extend the deadline.
    if (const auto* l = (*frame)->get_if<proto::ServerMsg::Limits>()) {
      readings.push_back(l->limits);
      // One refreshing provider is enough to wait for another reading. An empty list of providers
      // has none, so it is stored and ends the loop at once; self_test() checks for that case.
      bool refreshing = false;
      for (const ProviderLimits& p : l->limits) refreshing = refreshing || p.refreshing;
      if (!refreshing) break;
    }
  }
  // Running into the deadline is not an error: the caller gets what has arrived, possibly nothing.
  return readings;
}

// The badges of a snapshot: all providers together, then each alone.
std::vector<Badge> snapshot_badges(const std::vector<ProviderLimits>& providers, std::uint64_t now) {
  // A combination without a badge is left out, so the result holds between none and one more than
  // the number of providers. snapshot() sizes the picture by this count.
  std::vector<Badge> out;
  if (std::optional<Badge> all = badge(providers, now, BadgeMode::Always)) out.push_back(*all);
  for (const ProviderLimits& p : providers)
    if (std::optional<Badge> one = badge({p}, now, BadgeMode::Always)) out.push_back(*one);
  return out;
}

void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
  // Starts a fresh sub-path, as cairo_arc would otherwise draw a line from the current point to
  // the first corner. The four arcs run clockwise from the top right, and cairo joins them with
  // the straight edges. The path is left for the caller to fill or stroke.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void fill(cairo_t* cr, const Colour& c) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
  // cairo_fill also clears the path, so a shape that needs an outline as well must use
  // cairo_fill_preserve instead, as the menu in preview() does.
  cairo_fill(cr);
}

std::string hex(const Colour& c) {
  // Room for "#", six digits and the terminating zero, which holds for components from 0 to 1. A
  // component of 0.5 becomes 127.5, is rounded to 128 and printed as 80. Alpha is dropped here;
  // mascot() applies it when painting.
  char out[8];
  std::snprintf(out, sizeof out, "#%02x%02x%02x", static_cast<int>(std::lround(c.r * 255)),
                static_cast<int>(std::lround(c.g * 255)), static_cast<int>(std::lround(c.b * 255)));
  return out;
}

// The mascot in `colour` within (x, y, size, size); false when its image
// cannot be made.
bool mascot(cairo_t* cr, double x, double y, double size, const Colour& colour) {
  const std::string svg = draw::mascot_svg(hex(colour), false);
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (!handle) {
    if (error) g_error_free(error);
    return false;
  }
  RsvgRectangle viewport{x, y, size, size};
  // The image is drawn opaque into a group, and the group is painted with the colour's alpha, so
  // overlapping parts of the figure do not show through each other. The group is popped even when
  // rendering fails, which keeps cairo's stack balanced for the drawing that follows.
  cairo_push_group(cr);
  const bool ok = rsvg_handle_render_document(handle, cr, &viewport, &error);
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, colour.a);
  if (error) g_error_free(error);
  g_object_unref(handle);
  return ok;
}

// The "more" symbol of the agent row: three dots in a ring.
void ellipsis_circle(cairo_t* cr, double x, double y, double size, const Colour& colour) {
  cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, colour.a);
  cairo_set_line_width(cr, 1.1);
  // Drops a current point left by earlier drawing, which cairo_arc would connect to the ring.
  cairo_new_path(cr);
  // The radius is reduced by a little more than half the line width of 1.1, so the stroke stays
  // inside the square: at size 13 the radius is 5.9 and the outer edge 6.45.
  cairo_arc(cr, x + size / 2, y + size / 2, size / 2 - 0.6, 0, 2 * M_PI);
  cairo_stroke(cr);
  for (int i = -1; i <= 1; ++i) {
    // At size 13 the dots sit 3.12 apart with a radius of 0.91.
    cairo_arc(cr, x + size / 2 + i * size * 0.24, y + size / 2, size * 0.07, 0, 2 * M_PI);
    cairo_fill(cr);
  }
}

// One half of the picture: the status item with each badge, then the menu
// with the section, as the light or the dark appearance shows them.
void preview(cairo_t* cr, const Section& section, const std::vector<Badge>& badges, double top, double H,
             const Palette& pal) {
  const double V = section.height();
  cairo_rectangle(cr, 0, 0, 352, H);
  fill(cr, pal.under_page);
  for (std::size_t k = 0; k < badges.size(); ++k) {
    // Strips are 24 high at a pitch of 30. With seven badges the last spans 196 to 220, and the
    // menu starts at the top of 230 that snapshot() computes as 7 * 30 + 20.
    const double y = 16 + 30.0 * static_cast<double>(k);
    rounded(cr, 16, y, 320, 24, 6);
    fill(cr, pal.control);
    // Without the mascot the title moves left into its place instead of leaving a gap.
    const double tx = mascot(cr, 26, y + 3, 18, pal.control_text) ? 44 : 26;
    // The title: " 2", then the badge after an en space, in its tone.
    const std::string count = " 2";
    const std::string run = "\u2002" + badges[k].text;
    const double countW = measure(count, Font::Menu), runW = measure(run, Font::Menu);
    text(cr, count, Font::Menu, pal.tones[0], false, tx, y + 12, std::ceil(countW) + 1);
    // The tone's numeric value is the index into the palette, so the order of Tone and of the
    // palette's tones must agree.
    text(cr, run, Font::Menu, pal.tones[static_cast<int>(badges[k].tone)], false, tx + countW, y + 12,
         std::ceil(runW) + 1);
    const double titleW = countW + runW;
    // The detail gets what the title leaves: starting at 44 + titleW + 14, it ends at 318, inside
    // the strip's right edge at 336.
    text(cr, badges[k].detail, Font::Body, pal.tones[2], false, tx + titleW + 14, y + 12, 320 - titleW - 60);
  }
  rounded(cr, 16, top, 320, H - top - 16, 12);
  cairo_set_source_rgba(cr, pal.window.r, pal.window.g, pal.window.b, pal.window.a);
  // Keeps the path so that the stroke below can outline the same shape.
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, pal.separator.r, pal.separator.g, pal.separator.b, pal.separator.a);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  text(cr, mac::tr("Usage limits"), Font::Header, pal.tones[2], false, 30, top + 19, 200);
  // The section draws from its own origin, so it is shifted into the menu; the restore returns to
  // the coordinates of this half, which the lines below use.
  cairo_save(cr);
  cairo_translate(cr, 16, top + 29);
  section.draw(cr, pal);
  cairo_restore(cr);
  // The section ends at top + 29 + V, so the separator lies 5 points below it, and everything
  // further down also moves with V.
  cairo_rectangle(cr, 30, top + V + 34, 292, 1);
  fill(cr, pal.separator);
  // The agent list below, in fixed English as the picture's example.
  text(cr, "Voro · 1 working", Font::Header, pal.tones[2], false, 30, top + V + 54, 200);
  ellipsis_circle(cr, 32, top + V + 75.5, 13, pal.tones[0]);
  text(cr, "Refactor the login", Font::Menu, pal.tones[0], false, 49, top + V + 75, 270);
  text(cr, "Working for 4m 08s · voro", Font::Body, pal.tones[1], false, 49, top + V + 90, 270);
}

// Rust's debug form of a whole or fractional height: "108.0", "108.5".
std::string float_debug(double v) {
  if (v == std::floor(v)) return std::to_string(static_cast<long long>(v)) + ".0";
  // A stream prints six significant digits by default, so 1234.5678 would appear as 1234.57.
  std::ostringstream out;
  out << v;
  return out.str();
}

}  // namespace

// Times are offsets in milliseconds from now, so the picture shows the same ages and remaining
// times whenever it is made.
std::vector<ProviderLimits> sample_providers(std::uint64_t now) {
  using proto::AgentKind;
  auto provider = [](AgentKind agent, std::optional<std::string> plan, LimitStatus status,
                     std::optional<std::uint64_t> updated, bool refreshing, std::vector<LimitWindow> windows) {
    ProviderLimits p;
    p.agent = agent;
    p.plan = std::move(plan);
    p.status = std::move(status);
    p.updated_at = updated;
    p.refreshing = refreshing;
    p.windows = std::move(windows);
    return p;
  };
  // The entries reach different branches of walk(): live but refreshing (spinner), stale with a
  // reason (line at the foot), live but 25 minutes old (age in the heading), pending, unavailable,
  // and stale without a reason at 40 minutes, which shows its age like a live one.
  return {
      provider(AgentKind::Claude, "Max 20x", LimitStatus{LimitStatus::Live{}}, now, true,
               {window("claude.five_hour", "Sessão (5h)", 74, now + 6000000, 300),
                window("claude.seven_day", "Semana", 31, now + 184200000, 10080),
                window("claude.model.fable", "Semana · Fable", 0, now + 184200000, 10080, "Fable"),
                window("claude.model.sonnet", "Semana · Sonnet", 93, now + 184200000, 10080, "Sonnet")}),
      provider(AgentKind::Codex, "Pro", LimitStatus{LimitStatus::Stale{"Não deu para ler os limites agora"}},
               now - 7200000, false,
               {window("codex.codex.10080", "Semana", 100, now + 19200000, 10080, std::nullopt, true),
                window("codex.spark.300", "Sessão (5h) · GPT-5.3-Codex-Spark", 12.5, now + 8400000, 300,
                       "GPT-5.3-Codex-Spark")}),
      provider(AgentKind::Antigravity, std::nullopt, LimitStatus{LimitStatus::Live{}}, now - 1500000, false,
               {window("agy.gemini-5h", "Gemini · 5h", 0, now + 16500000, 300, "Gemini"),
                window("agy.gemini-week", "Gemini · Semana", 0, now + 603300000, 10080, "Gemini")}),
      provider(AgentKind::Claude, std::nullopt, LimitStatus{LimitStatus::Pending{}}, std::nullopt, true, {}),
      provider(AgentKind::Codex, std::nullopt, LimitStatus{LimitStatus::Unavailable{"Entre no Codex para ver os limites"}},
               std::nullopt, false, {}),
      provider(AgentKind::Antigravity, std::nullopt, LimitStatus{LimitStatus::Stale{std::nullopt}}, now - 2400000, false,
               {window("agy.claude-week", "Claude/GPT · Semana", 8, now + 554400000, 10080)}),
  };
}

std::string provider_line(const ProviderLimits& p) {
  std::string windows;
  for (const LimitWindow& w : p.windows) {
    if (!windows.empty()) windows += ", ";
    // Halves round away from zero, so 12.5 is logged as 13%.
    windows += w.label + " " + std::to_string(static_cast<long>(std::lround(w.used_percent))) + "%";
  }
  return std::string(proto::label(p.agent)) + " " + debug_text(p.plan) + " " + status_text(p.status) + ": " + windows;
}

Status snapshot(const std::vector<ProviderLimits>& providers, std::uint64_t now, const std::string& path) {
  const Section light_section(providers, now, 0), dark_section(providers, now, 0);
  const std::vector<Badge> badges = snapshot_badges(providers, now);
  const double V = light_section.height();
  const double top = static_cast<double>(badges.size()) * 30 + 20;
  // preview() centres its last line at top + V + 90 and ends the menu 16 above the bottom, at top
  // + V + 105, which leaves 15 below that line. A line added there needs a larger constant.
  const double H = V + top + 121;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 704, static_cast<int>(std::ceil(H)));
  // cairo reports a failed creation through the status of a surface object, not a null pointer,
  // and that object still has to be destroyed.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return Error("no bitmap");
  }
  cairo_t* cr = cairo_create(surface);
  preview(cr, light_section, badges, top, H, light());
  // Moves the origin to the second half of the 704 wide picture, so preview() can use the same
  // coordinates for both.
  cairo_translate(cr, 352, 0);
  preview(cr, dark_section, badges, top, H, dark());
  cairo_destroy(cr);
  // Written beside the target and then renamed over it, so a failed write leaves an earlier
  // picture at the path untouched.
  const std::string temporary = path + ".tmp";
  cairo_status_t written = cairo_surface_write_to_png(surface, temporary.c_str());
  cairo_surface_destroy(surface);
  // The rename is tried only after a complete write; if either fails, the temporary file is
  // removed. The surface has already been released on both paths.
  if (written != CAIRO_STATUS_SUCCESS || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return Error("could not write " + path);
  }
  return {};
}

Status self_test(std::string_view prefix_text) {
  // On Linux the thread id equals the process id only in the main thread.
  if (::syscall(SYS_gettid) != ::getpid()) return Error("must run on the main thread");
  const std::string prefix(prefix_text);
  const std::uint64_t now = times::now_ms();
  Result<std::vector<std::vector<ProviderLimits>>> readings = read_live();
  // An unreachable daemon or an empty reading is only logged, and the test goes on to the sample
  // picture.
  if (!readings) {
    std::cerr << "[limits] no readings from the daemon: " << readings.error().text() << "\n";
  } else if (readings->empty() || readings->back().empty()) {
    std::cerr << "[limits] the daemon has no providers with limits\n";
  } else {
    const std::vector<ProviderLimits>& last = readings->back();
    for (const ProviderLimits& p : last) std::cerr << "[limits] " << provider_line(p) << "\n";
    // The menu's section follows the readings as it would while shown: built
    // from the first, then told of each later one.
    Section section(readings->front(), times::now_ms(), 0);
    for (std::size_t k = 1; k < readings->size(); ++k) section.update((*readings)[k], k, times::now_ms());
    // The visitor discards the elements, as only the returned height is wanted. Both heights are
    // logged for comparison; a difference does not change the returned status.
    const double expected = walk(last, times::now_ms(), [](Element) {}, 320, measure);
    std::ostringstream e;
    e << expected;
    std::cerr << "[limits] section followed " << readings->size() << " readings: height Some("
              << float_debug(section.height()) << ") (expected " << e.str() << "), spinning Some("
              << section.spinners().size() << ")\n";
    const std::string live = prefix + "-live.png";
    // Here now dates from before the readings were fetched, so a reading can be newer than it;
    // walk() counts such an age as 0.
    VORO_TRY_STATUS(snapshot(last, now, live));
    std::cerr << "[limits] snapshot: " << live << "\n";
  }
  const std::string states = prefix + "-states.png";
  VORO_TRY_STATUS(snapshot(sample_providers(now), now, states));
  std::cerr << "[limits] snapshot: " << states << "\n";
  return {};
}

}  // namespace limits
