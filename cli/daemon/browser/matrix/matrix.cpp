/*
 * Loads one page in a capture tab at each asked width, pictures it in each theme and joins the
 * pictures into one sheet for the agent. run_matrix drives the work: the url is checked first, a
 * loop over the widths then fills a list of shots and a list of notes, and at the end the shots
 * become rows, the sheet is saved and grid_text words the answer. The project's capture lock is
 * held from before the tab opens until the return, while the registry lock is taken only for short
 * lookups. A time budget decides how many widths are reached, and those left over are named in the
 * answer.
 */
#include "cli/daemon/browser/matrix/matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/hosts.h"
#include "cli/daemon/browser/matrix/capture.h"
#include "cli/daemon/browser/settle.h"
#include "cli/daemon/browser/snapshot/capture.h"
#include "cli/daemon/browser/states/gallery.h"
#include "cli/daemon/browser/states/probes.h"
#include "cli/daemon/browser/states/sheet.h"
#include "cli/daemon/browser/tools/admit.h"
#include "cli/daemon/browser/tools/screenshot.h"
#include "cli/daemon/browser/tools/texts.h"
#include "cli/daemon/browser/tools/wrapper.h"
#include "cli/daemon/visual/audit.h"
#include "core/browser_guard/page_address.h"
#include "core/cdp/builders.h"
#include "core/cdp/connection.h"
#include "core/paths.h"
#include "core/times.h"
#include "core/versioned.h"

namespace matrix {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr std::uint16_t kDefaultWidths[] = {375, 768, 1280, 1920};
// The least time given to one width: with less than this left the loop stops instead of starting
// another load.
constexpr auto kMinShare = std::chrono::milliseconds(400);
constexpr auto kMaxShare = std::chrono::seconds(4);

std::string seconds_text(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", seconds);
  return buf;
}

// Reads the agent's registry entry, so the registry lock must be held. Addresses that do not start
// with "http", such as about:blank, are not looked up at all.
bool sealed_url(const browser::AgentEntry& agent, const std::string& url) {
  return url.size() >= 4 && url.rfind("http", 0) == 0 &&
         std::find(agent.sealed.begin(), agent.sealed.end(), browser::origin(url)) != agent.sealed.end();
}

// One captured cell. `at` is the width that was asked for and, with `theme`, places the shot in
// the sheet; `width` is the one capture_cell gave back.
struct Shot {
  std::string jpeg;
  double width = 0;
  std::uint16_t at = 0;
  proto::Theme theme = proto::Theme::Light;
};

}  // namespace

std::string theme_label(proto::Theme theme) { return theme == proto::Theme::Dark ? "escuro" : "claro"; }

// Takes the notes by value because the missing widths are added to them as one last note, e.g.
// "stopped at 8 s: missing 1280, 1920".
std::string grid_text(const std::string& url, std::size_t screens, double seconds, std::vector<std::string> notes,
                      const std::vector<std::uint16_t>& missing, const std::vector<std::string>& hosts) {
  const std::string first =
      "grid of " + tools::display_url(url) + " (" + std::to_string(screens) + " screens, " + seconds_text(seconds) + ")";
  if (!missing.empty()) {
    std::string list;
    for (std::uint16_t w : missing) list += (list.empty() ? "" : ", ") + std::to_string(w);
    notes.push_back("stopped at 8 s: missing " + list);
  }
  // Each note brings its own leading newline; the fenced form drops the first one again and puts
  // its own before the fence.
  std::string body;
  for (const std::string& note : notes) {
    if (first.size() + body.size() + note.size() >= 600) {
      body += "\n…";
      break;
    }
    body += "\n" + cdp::cut_bytes(note, 240);
  }
  // What an outside page made of itself reaches the agent as that page's
  // data, never as the daemon's words.
  if (!hosts.empty() && !body.empty()) return first + "\n" + tools::fence_text(hosts, body.substr(1));
  return first + body;
}

Result<proto::BrowserOutput> run_matrix(vorod::DaemonState& state, const proto::SessionId& agent,
                                        const browser::AgentPage& page, const proto::BrowserCall::Matrix& request) {
  const std::vector<std::uint16_t> widths = request.widths.empty()
                                                ? std::vector<std::uint16_t>(std::begin(kDefaultWidths), std::end(kDefaultWidths))
                                                : request.widths;
  const std::vector<proto::Theme> themes =
      request.themes.empty() ? std::vector<proto::Theme>{proto::Theme::Light, proto::Theme::Dark} : request.themes;
  Result<std::filesystem::path> project = tools::agent_session(state, agent);
  if (!project) return std::move(project).error();
  Result<std::string> opened_url = states::page_to_open(state, agent, page, request.url);
  if (!opened_url) return std::move(opened_url).error();
  const std::string url = *opened_url;
  browser::Registry& reg = browser::registry();
  {
    // Refuses a sealed address before any tab is opened. The address reached after the load is
    // checked again in the loop, since a redirect can lead elsewhere.
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(agent);
    if (it != reg.agents.end() && sealed_url(it->second, url)) return Error(snapshot::kSealedText);
  }
  if (std::optional<std::string> refused = guard::admit_url(state, agent, url)) return Error(*refused);
  std::shared_ptr<std::mutex> capture = browser::capture_lock(project->string());
  // Declared before the capture tab, so it is released after the tab has been destroyed: the next
  // capture of this project starts only then.
  std::lock_guard<std::mutex> capturing(*capture);
  // The clock starts once the lock is held, so waiting for another capture does not use up the
  // budget.
  const Clock::time_point t0 = states::budget_now();
  Result<browser::CaptureTab> hidden = browser::open_hidden_tab(agent);
  if (!hidden) return std::move(hidden).error();
  const browser::AgentPage& tab = hidden->page();
  const Json base = tab.connection->user_agent();
  std::optional<std::string> locale;
  {
    // Copies the locale out so that the lock is not held during the loads: page events take the
    // same lock to update the tab's record.
    std::lock_guard<std::mutex> lock(reg.mu);
    if (auto it = reg.agents.find(agent); it != reg.agents.end()) locale = it->second.emulation.locale;
  }

  std::vector<Shot> shots;
  std::vector<std::string> notes;
  std::vector<std::uint16_t> missing;
  std::vector<std::string> visited;
  // Collects each outside host once. A non-empty list makes grid_text fence the notes as outside
  // text.
  const auto visit = [&visited](std::string_view address) {
    std::optional<std::string> host = guard::external_http_host(address);
    if (host && std::find(visited.begin(), visited.end(), *host) == visited.end()) visited.push_back(*host);
  };
  visit(url);
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const std::uint16_t w = widths[i];
    const auto elapsed = states::budget_now() - t0;
    const auto left = kBudget - elapsed - kReserve;
    // The reserve keeps time for composing the sheet. With 8 s, 900 ms of reserve and a least
    // share of 400 ms, no new width starts once more than 6.7 s have passed.
    if (elapsed > kBudget || left < kMinShare) {
      missing.assign(widths.begin() + long(i), widths.end());
      break;
    }
    // Splits what is left evenly over the widths still to do, so time saved by a quick page goes
    // to the later ones. At the start four widths get about 1.8 s each (7.1 s / 4), while a single
    // width is held to 4 s.
    const auto share = std::clamp<Clock::duration>(left / long(widths.size() - i), kMinShare, kMaxShare);
    // Emulated before the load, so that the page starts out at this width and in the first theme.
    // A failure here ends the whole grid, whereas a failed load costs only its own width.
    Result<std::uint16_t> height = page::emulate_width(tab, w, base, locale, themes.front());
    if (!height) return std::move(height).error();
    Status loaded = states::load_and_settle(tab, url, share);
    {
      // The record's url follows the page's navigations, so this finds where the load landed. It
      // is noted before the result is looked at, because a failed load may have reached another
      // host too.
      std::lock_guard<std::mutex> lock(reg.mu);
      auto it = reg.agents.find(agent);
      const browser::TabRecord* record = it == reg.agents.end() ? nullptr : browser::find_tab(it->second, tab.tab);
      if (record) visit(record->url);
    }
    if (!loaded) {
      notes.push_back(std::to_string(w) + " · " + loaded.error().text());
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(reg.mu);
      auto it = reg.agents.find(agent);
      const browser::TabRecord* record = it == reg.agents.end() ? nullptr : browser::find_tab(it->second, tab.tab);
      // A page that was redirected to a sealed site is left before any picture or probe of it is
      // taken.
      if (record && sealed_url(it->second, record->url)) {
        notes.push_back(std::to_string(w) + " · went to a sealed site");
        continue;
      }
    }
    // The themes share one load: emulate_width already set the first, and each later one only
    // switches the emulated media.
    for (std::size_t t = 0; t < themes.size(); ++t) {
      if (t > 0) {
        Json media = Json::object();
        media["features"] = cdp::media_features(2, themes[t]);
        (void)cdp::cdp_request(tab.connection, tab.session, "Emulation.setEmulatedMedia", media, std::chrono::seconds(30));
      }
      // A failed capture adds no shot and no note; its cell is simply absent from the row.
      if (Result<std::pair<std::string, double>> cell = states::capture_cell(tab, w, *height)) {
        shots.push_back(Shot{std::move(cell->first), cell->second, w, themes[t]});
      }
    }
    if (std::optional<std::string> overflow = states::overflow_probe(tab)) notes.push_back(std::to_string(w) + " · " + *overflow);
    if (std::optional<std::string> console = states::console_summary(tab)) notes.push_back(std::to_string(w) + " · " + *console);
  }
  if (shots.empty()) return Error("the grid did not come out: " + (notes.empty() ? states::not_opened_note() : notes.front()));
  std::vector<std::vector<states::SheetCell>> rows;
  // Rows follow the order of the themes and cells the order of the widths. The test for an empty
  // jpeg passes over shots already moved into a cell, so a width asked for twice gets its second
  // shot the second time. A theme without shots gives no row.
  for (proto::Theme theme : themes) {
    std::vector<states::SheetCell> row;
    for (std::uint16_t w : widths) {
      for (Shot& s : shots) {
        if (s.at == w && s.theme == theme && !s.jpeg.empty()) {
          row.push_back(states::SheetCell{std::to_string(w) + " · " + theme_label(theme), std::move(s.jpeg), s.width});
          break;
        }
      }
    }
    if (!row.empty()) rows.push_back(std::move(row));
  }
  // The sheet is composed in the capture tab itself, which must therefore still be open here.
  Result<std::string> image = states::compose_sheet(tab, states::main_frame_id(tab), rows);
  if (!image) return std::move(image).error();
  const double seconds = std::chrono::duration<double>(states::budget_now() - t0).count();
  proto::BrowserOutput::Shot out;
  out.text = grid_text(url, shots.size(), seconds, std::move(notes), missing, visited);
  const auto [pw, ph] = vorod::visual::jpeg_pixels(*image);
  // The answer holds sizes in 16 bits: a sheet 70000 pixels high is reported as 65535 rather than
  // wrapping round to 4464.
  out.width = std::uint16_t(std::min<std::uint32_t>(pw, 65535));
  out.height = std::uint16_t(std::min<std::uint32_t>(ph, 65535));
  const std::filesystem::path folder = paths::project_browser_dir(*project) / "shots" / agent.short_id();
  if (Status made = paths::ensure_private_dir(paths::project_browser_dir(*project)); !made) return std::move(made).error();
  if (Status made = paths::ensure_private_dir(folder); !made) return std::move(made).error();
  const std::filesystem::path file = folder / (std::to_string(times::now_ms()) + ".jpg");
  if (Status wrote = versioned::write_atomic(file, *image); !wrote) return std::move(wrote).error();
  tools::prune_folder(folder);
  out.path = file.string();
  out.jpeg.assign(image->begin(), image->end());
  return proto::BrowserOutput{std::move(out)};
}

}  // namespace matrix
