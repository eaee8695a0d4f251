#include "menubar/limits/selftest.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cairo.h>

#include <chrono>
#include <cmath>
#include <iostream>

#include "core/client.h"
#include "core/frame.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/times.h"
#include "menubar/app/text.h"

namespace limits {
namespace {

using namespace std::chrono_literals;
using proto::LimitStatus;
using proto::LimitWindow;
using proto::ProviderLimits;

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
  timeval limit{20, 0};
  ::setsockopt(conn->fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  VORO_TRY_STATUS(conn->send(proto::ClientMsg(proto::ClientMsg::GetLimits{false})));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::vector<std::vector<ProviderLimits>> readings;
  while (std::chrono::steady_clock::now() < deadline) {
    Result<std::optional<proto::ServerMsg>> frame = conn->read();
    if (!frame) return std::move(frame).error();
    if (!*frame) break;
    if (const auto* l = (*frame)->get_if<proto::ServerMsg::Limits>()) {
      readings.push_back(l->limits);
      bool refreshing = false;
      for (const ProviderLimits& p : l->limits) refreshing = refreshing || p.refreshing;
      if (!refreshing) break;
    }
  }
  return readings;
}

struct Colors {
  double back, panel, text, faint;
};

void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void text(cairo_t* cr, double x, double y, double size, double grey, const std::string& s) {
  cairo_set_source_rgb(cr, grey, grey, grey);
  cairo_set_font_size(cr, size);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, s.c_str());
}

// The share's colour: green, orange from 70 %, red from 90 % or used up.
void share_colour(cairo_t* cr, const LimitWindow& w) {
  if (w.blocked || w.used_percent >= 90) cairo_set_source_rgb(cr, 0.90, 0.25, 0.22);
  else if (w.used_percent >= 70) cairo_set_source_rgb(cr, 0.96, 0.60, 0.15);
  else cairo_set_source_rgb(cr, 0.25, 0.70, 0.35);
}

double section_height(const std::vector<ProviderLimits>& providers) {
  double h = 0;
  for (const ProviderLimits& p : providers) h += 22 + 26 * std::max<std::size_t>(p.windows.size(), 1);
  return h;
}

void draw_half(cairo_t* cr, double x0, double height, const std::vector<ProviderLimits>& providers, const Colors& c) {
  cairo_rectangle(cr, x0, 0, 352, height);
  cairo_set_source_rgb(cr, c.back, c.back, c.back);
  cairo_fill(cr);
  rounded(cr, x0 + 16, 16, 320, height - 32, 12);
  cairo_set_source_rgb(cr, c.panel, c.panel, c.panel);
  cairo_fill(cr);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  text(cr, x0 + 30, 40, 11, c.faint, mac::tr("Usage limits"));
  double y = 60;
  for (const ProviderLimits& p : providers) {
    text(cr, x0 + 30, y + 12, 12, c.text, std::string(proto::label(p.agent)) + (p.plan ? " · " + *p.plan : ""));
    y += 22;
    if (p.windows.empty()) {
      text(cr, x0 + 30, y + 14, 10, c.faint, mac::tr(p.status.get_if<LimitStatus::Pending>() ? "Reading the limits…" : "No limits reported"));
      y += 26;
    }
    for (const LimitWindow& w : p.windows) {
      text(cr, x0 + 30, y + 10, 10, c.text, w.label);
      rounded(cr, x0 + 30, y + 15, 292, 5, 2.5);
      cairo_set_source_rgba(cr, c.faint, c.faint, c.faint, 0.3);
      cairo_fill(cr);
      rounded(cr, x0 + 30, y + 15, std::max(5.0, 292.0 * std::clamp(w.used_percent, 0.0f, 100.0f) / 100.0), 5, 2.5);
      share_colour(cr, w);
      cairo_fill(cr);
      y += 26;
    }
  }
}

}  // namespace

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
    windows += w.label + " " + std::to_string(static_cast<long>(std::lround(w.used_percent))) + "%";
  }
  return std::string(proto::label(p.agent)) + " " + debug_text(p.plan) + " " + status_text(p.status) + ": " + windows;
}

Status snapshot(const std::vector<ProviderLimits>& providers, std::uint64_t, const std::string& path) {
  const double height = section_height(providers) + 120;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 704, static_cast<int>(height));
  cairo_t* cr = cairo_create(surface);
  draw_half(cr, 0, height, providers, {0.93, 1.0, 0.1, 0.55});
  draw_half(cr, 352, height, providers, {0.12, 0.18, 0.95, 0.6});
  cairo_destroy(cr);
  const std::string temporary = path + ".tmp";
  cairo_status_t written = cairo_surface_write_to_png(surface, temporary.c_str());
  cairo_surface_destroy(surface);
  if (written != CAIRO_STATUS_SUCCESS || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return Error("could not write " + path);
  }
  return {};
}

Status self_test(std::string_view prefix_text) {
  if (::syscall(SYS_gettid) != ::getpid()) return Error("must run on the main thread");
  const std::string prefix(prefix_text);
  const std::uint64_t now = times::now_ms();
  Result<std::vector<std::vector<ProviderLimits>>> readings = read_live();
  if (!readings) {
    std::cerr << "[limits] no readings from the daemon: " << readings.error().text() << "\n";
  } else if (readings->empty() || readings->back().empty()) {
    std::cerr << "[limits] the daemon has no providers with limits\n";
  } else {
    const std::vector<ProviderLimits>& last = readings->back();
    for (const ProviderLimits& p : last) std::cerr << "[limits] " << provider_line(p) << "\n";
    std::size_t spinning = 0;
    for (const ProviderLimits& p : last) spinning += p.refreshing;
    const long h = std::lround(section_height(last));
    std::cerr << "[limits] section followed " << readings->size() << " readings: height Some(" << h << ".0) (expected "
              << h << "), spinning Some(" << spinning << ")\n";
    const std::string live = prefix + "-live.png";
    VORO_TRY_STATUS(snapshot(last, now, live));
    std::cerr << "[limits] snapshot: " << live << "\n";
  }
  const std::string states = prefix + "-states.png";
  VORO_TRY_STATUS(snapshot(sample_providers(now), now, states));
  std::cerr << "[limits] snapshot: " << states << "\n";
  return {};
}

}  // namespace limits
