/*
 * Loads a local page up to four times in a hidden tab, each time with its API calls forced into
 * another state, and turns the rounds into one picture and a short report. Each round of
 * run_gallery puts the state on the tab record, loads, captures, probes and takes the state off;
 * the summary and the sheet are built from what the rounds gathered. The tab record can vanish
 * between steps, so each look at it locks the registry and finds it anew. The rounds share one
 * time budget, and a round with too little time left is skipped with a note.
 */
#include "cli/daemon/browser/states/gallery.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/hosts.h"
#include "cli/daemon/browser/matrix/capture.h"
#include "cli/daemon/browser/settle.h"
#include "cli/daemon/browser/snapshot/capture.h"
#include "cli/daemon/browser/states.h"
#include "cli/daemon/browser/states/probes.h"
#include "cli/daemon/browser/tools/admit.h"
#include "cli/daemon/browser/tools/screenshot.h"
#include "cli/daemon/browser/tools/wrapper.h"
#include "core/browser_guard/page_address.h"
#include "core/cdp/builders.h"
#include "core/cdp/connection.h"
#include "core/i18n.h"

namespace states {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
using browser::MockState;

// The order of the rounds, and so of the report lines and the pictures on the sheet.
constexpr MockState kStates[] = {MockState::Loading, MockState::Empty, MockState::Error, MockState::Full};
// Both the least time left for which a round still starts and the lower bound of its share.
constexpr auto kMinShare = std::chrono::milliseconds(500);
constexpr auto kMaxShare = std::chrono::seconds(3);
constexpr auto kHeldWait = std::chrono::milliseconds(1500);
constexpr std::size_t kSamples = 3;
const char* const kLeftOut = "left out: the gallery ran out of time";

std::string seconds_text(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", seconds);
  return buf;
}

// The seal goes by origin, so a sealed site covers all its paths. The prefix test lets "https"
// through as well as "http".
bool sealed_url(const browser::AgentEntry& agent, const std::string& url) {
  return url.size() >= 4 && url.rfind("http", 0) == 0 &&
         std::find(agent.sealed.begin(), agent.sealed.end(), browser::origin(url)) != agent.sealed.end();
}

// How many API calls the tab's forced state has taken so far.
std::uint32_t calls_taken(const browser::TabRecord& record) { return record.forced ? record.forced->affected : 0; }

std::mutex clock_mu;
// Set and copied under clock_mu, as captures may read it from several threads.
Now clock_;  // guarded by clock_mu; empty: the steady clock

}  // namespace

// An empty function brings the steady clock back.
void set_budget_clock(Now now) {
  std::lock_guard<std::mutex> lock(clock_mu);
  clock_ = std::move(now);
}

Clock::time_point budget_now() {
  // The clock is copied under the lock but called outside it, so a clock that itself calls
  // set_budget_clock does not deadlock.
  Now now;
  {
    std::lock_guard<std::mutex> lock(clock_mu);
    now = clock_;
  }
  return now ? now() : Clock::now();
}

// One deadline, taken before the navigation, covers both waits: if opening uses 2 s of a 3 s
// limit, the requests get 1 s. Running out of time in the second wait is still a success, because
// the page did open.
Status load_and_settle(const browser::AgentPage& tab, const std::string& url, std::chrono::nanoseconds limit) {
  const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
  if (Status opened = page::navigate_and_settle(tab, url, limit); !opened) return opened;
  browser::Registry& reg = browser::registry();
  std::unique_lock<std::mutex> lock(reg.mu);
  reg.changed.wait_until(lock, end, [&] {
    auto it = reg.agents.find(tab.agent);
    const browser::TabRecord* record = it == reg.agents.end() ? nullptr : browser::find_tab(it->second, tab.tab);
    // A closed tab ends the wait, as no request of it can finish any more.
    if (!record) return true;
    for (const browser::RequestRecord& r : record->requests) {
      // A request is open while it has no status, error or duration. Requests of earlier
      // navigations are passed over by their generation, so leftovers of the last round do not
      // hold this one up.
      if (r.navigation == record->generation && r.relevant_type && !r.status && !r.error_text && !r.duration_ms) {
        return false;
      }
    }
    return true;
  });
  return {};
}

std::pair<std::vector<std::string>, std::uint32_t> summary_lines(const std::vector<GalleryState>& states,
                                                                 const std::vector<std::string>& samples) {
  std::vector<std::string> lines;
  const bool none_called = std::none_of(states.begin(), states.end(), [](const GalleryState& s) { return s.count > 0; });
  const bool no_notes = std::none_of(states.begin(), states.end(), [](const GalleryState& s) { return s.note.has_value(); });
  // A page without affected calls looks alike in each round, so the report says so. Any note
  // suppresses this line, since a round that did not run proves nothing about the page's calls.
  if (none_called && no_notes) {
    lines.push_back(
        i18n::machine_words("the page called no API on this Mac: the states came out the same (calls to outside "
                            "sites are never simulated)"));
  } else if (!samples.empty()) {
    std::string joined;
    for (const std::string& s : samples) joined += (joined.empty() ? "" : ", ") + s;
    lines.push_back("simulated " + joined);
  }
  std::uint32_t problems = 0;
  for (const GalleryState& s : states) {
    std::vector<std::string> found;
    // A state with a note was not probed, so its other fields still hold defaults and the note
    // stands as its one problem.
    if (s.note) {
      found.push_back(*s.note);
    } else {
      if (s.blank) found.push_back(s.is_loading ? "blank screen while loading" : "blank screen");
      // Being busy is expected while calls are held, so it counts as a problem in the other states
      // only.
      if (s.busy && !s.is_loading) found.push_back("loading forever");
      if (s.console) found.push_back(*s.console);
      if (s.overflow) found.push_back(*s.overflow);
    }
    // Counts findings, not states: a blank screen with a console error adds 2.
    problems += std::uint32_t(found.size());
    std::string line = s.name + " · ";
    if (found.empty()) line += "ok";
    for (std::size_t i = 0; i < found.size(); ++i) line += (i ? " · " : "") + found[i];
    lines.push_back(std::move(line));
  }
  return {lines, problems};
}

std::string gallery_text(const std::string& url, double seconds, const std::vector<std::string>& lines) {
  std::string text = "states of " + tools::display_url(url) + " (" + seconds_text(seconds) + ")";
  for (const std::string& line : lines) {
    // Measures the uncut line. With 600 bytes so far, a line of 99 bytes still fits and one of 100
    // ends the text, dropping the lines after it too.
    if (text.size() + line.size() > 699) {
      text += "\n…";
      break;
    }
    text += "\n" + cdp::cut_bytes(line, 240);
  }
  return text;
}

std::optional<std::tuple<std::uint16_t, proto::Theme, std::optional<std::string>>> agent_screen(
    const proto::SessionId& agent) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(agent);
  if (it == reg.agents.end()) return std::nullopt;
  const proto::Emulation& e = it->second.emulation;
  // A stored width of 0 counts as no viewport and also gives 1280.
  const std::uint16_t width = e.viewport && std::get<0>(*e.viewport) > 0 ? std::get<0>(*e.viewport) : 1280;
  return std::make_tuple(width, e.theme.value_or(proto::Theme::System), e.locale);
}

Result<std::pair<std::string, double>> capture_cell(const browser::AgentPage& tab, double width, double height) {
  const page::Viewport v = page::visual_viewport(tab, width, height);
  // The lower bound of 1 keeps a viewport reported with height 0 from dividing by zero.
  const double s = kCellHeight / std::max(v.height, 1.0);
  // The scaled width is rounded down to whole pixels and the clip narrowed to match. At a cell
  // height of 330, a 1000 by 900 viewport scales by 0.3667 to 366.67, so the cell is 366 wide and
  // the clip about 998.
  const double cw = std::floor(v.width * s);
  Result<std::pair<std::string, std::uint32_t>> shot =
      guard::mask_protected_fields(tab, page::CaptureClip{v.x, v.y, cw / s, v.height}, 70, false, s);
  if (!shot) return std::move(shot).error();
  return std::make_pair(std::move(shot->first), cw);
}

// Must be called without the registry lock, which it takes several times. The address is checked
// in full before a tab is opened, and an error return gives no partial gallery, even after some
// rounds have succeeded.
Result<GalleryResult> run_gallery(vorod::DaemonState& state, const proto::SessionId& agent,
                                  const browser::AgentPage& page, const std::optional<std::string>& url_arg,
                                  const std::optional<std::string>& pattern, const Now& now_fn) {
  // A clock passed by the caller goes before the shared budget clock.
  const Now now = now_fn ? now_fn : Now(budget_now);
  Result<std::filesystem::path> project = tools::agent_session(state, agent);
  if (!project) return std::move(project).error();
  Result<std::string> opened_url = page_to_open(state, agent, page, url_arg);
  if (!opened_url) return std::move(opened_url).error();
  const std::string url = *opened_url;
  const bool local = (url.size() > 4 && url.rfind("file:", 0) == 0) ||
                     (url.rfind("http", 0) == 0 && guard::is_on_this_machine(url));
  if (!local) {
    return Error(i18n::machine_words("the state gallery only applies to pages on this Mac; ") + tools::display_url(url) + " is outside");
  }
  browser::Registry& reg = browser::registry();
  {
    // Released again before admit_url runs.
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(agent);
    if (it != reg.agents.end() && sealed_url(it->second, url)) return Error(snapshot::kSealedText);
  }
  if (std::optional<std::string> refused = guard::admit_url(state, agent, url)) return Error(*refused);
  std::shared_ptr<std::mutex> capture = browser::capture_lock(project->string());
  // Galleries that get the same capture lock for their project run one after the other.
  std::lock_guard<std::mutex> capturing(*capture);
  // Taken after the lock, so waiting for another capture does not use up this gallery's budget.
  const Clock::time_point t0 = now();
  Result<browser::CaptureTab> hidden = browser::open_hidden_tab(agent);
  if (!hidden) return std::move(hidden).error();
  // Refers into `hidden`, which must therefore live until the sheet is composed.
  const browser::AgentPage& tab = hidden->page();
  auto screen = agent_screen(agent);
  if (!screen) return Error("the agent left");
  const auto [width, theme, locale] = *screen;
  Result<std::uint16_t> height = page::emulate_width(tab, width, tab.connection->user_agent(), locale, theme);
  if (!height) return std::move(height).error();

  std::vector<GalleryState> states;
  std::vector<SheetCell> cells;
  std::vector<std::string> samples;
  for (std::size_t i = 0; i < std::size(kStates); ++i) {
    const MockState s = kStates[i];
    GalleryState g;
    g.name = std::string(state_name(s));
    g.is_loading = s == MockState::Loading;
    const auto elapsed = now() - t0;
    // The reserve is kept back for composing the sheet. At the start this gives 12000 - 900 =
    // 11100 ms; after 10.8 s it gives 300 ms, below the minimum, and the state is left out.
    const auto remaining = elapsed >= kGalleryBudget ? Clock::duration::zero()
                                                     : std::max(Clock::duration::zero(), kGalleryBudget - elapsed - kGalleryReserve);
    if (remaining < kMinShare) {
      g.note = kLeftOut;
      states.push_back(std::move(g));
      continue;
    }
    // Divides by the states still to run, so time a quick round saves goes to the later ones. The
    // first round gets at most 11100 / 4 = 2775 ms; 900 ms with four states left would be 225 ms
    // and is raised to 500.
    const auto share = std::clamp<Clock::duration>(remaining / long(std::size(kStates) - i), kMinShare, kMaxShare);
    const Clock::time_point round_end = now() + share;
    {
      std::lock_guard<std::mutex> lock(reg.mu);
      auto it = reg.agents.find(agent);
      browser::TabRecord* record = it == reg.agents.end() ? nullptr : browser::find_tab(it->second, tab.tab);
      if (!record) return Error("the hidden tab closed");
      // The state goes on before the page loads, so that its first calls are already affected.
      // force_on_tab does not wait for the browser, so Fetch.enable is sent once more below as a
      // request that waits for the reply.
      force_on_tab(tab.connection.get(), *record, s, pattern, url);
    }
    (void)cdp::cdp_request(tab.connection, tab.session, "Fetch.enable", cdp::enable_fetch(true), std::chrono::seconds(30));
    Status loaded;
    // Held calls stay unanswered, so load_and_settle would use up its whole limit here. This round
    // waits just until the first call has been taken, then captures the page while it is loading.
    if (s == MockState::Loading) {
      loaded = page::navigate_and_settle(tab, url, share);
      if (loaded) {
        // round_end is on the budget clock, which may not be the steady clock the wait needs. The
        // time left is therefore measured on the one and added to the other.
        const auto until = std::min(Clock::now() + kHeldWait, Clock::now() + (round_end - now()));
        std::unique_lock<std::mutex> lock(reg.mu);
        reg.changed.wait_until(lock, until, [&] {
          auto it = reg.agents.find(agent);
          const browser::TabRecord* record = it == reg.agents.end() ? nullptr : browser::find_tab(it->second, tab.tab);
          // A page that makes no affected call waits until the time is up.
          return !record || calls_taken(*record) > 0;
        });
      }
    } else {
      loaded = load_and_settle(tab, url, share);
    }
    {
      std::lock_guard<std::mutex> lock(reg.mu);
      auto it = reg.agents.find(agent);
      const browser::TabRecord* record = it == reg.agents.end() ? nullptr : browser::find_tab(it->second, tab.tab);
      // Checked again on the address the tab ended up at, since a redirect can lead to a sealed
      // site; this must come before the capture.
      if (record && sealed_url(it->second, record->url)) return Error(snapshot::kSealedText);
    }
    if (!loaded) {
      g.note = loaded.error().text();
    } else {
      // A failed capture leaves this state without a picture, but the probes still run and report.
      if (Result<std::pair<std::string, double>> cell = capture_cell(tab, width, *height)) {
        cells.push_back(SheetCell{g.name, std::move(cell->first), cell->second});
      }
      std::tie(g.blank, g.busy) = blank_busy_probe(tab);
      g.overflow = overflow_probe(tab);
      g.console = console_summary(tab);
    }
    {
      std::lock_guard<std::mutex> lock(reg.mu);
      auto it = reg.agents.find(agent);
      browser::TabRecord* record = it == reg.agents.end() ? nullptr : browser::find_tab(it->second, tab.tab);
      // Taken off after the probes, so they see the page under the state, and after failed loads
      // too, so the next round starts clean. The removed state brings its call count and samples
      // along.
      std::optional<browser::ForcedState> taken =
          record ? force_off_tab(tab.connection.get(), *record) : std::nullopt;
      if (taken) {
        g.count = taken->affected;
        for (const std::string& sample : taken->samples) {
          // Keeps the first three distinct samples over all rounds, as the same calls tend to
          // recur in each.
          if (samples.size() < kSamples && std::find(samples.begin(), samples.end(), sample) == samples.end()) {
            samples.push_back(sample);
          }
        }
      }
    }
    states.push_back(std::move(g));
  }
  // With no picture at all the gallery fails, giving the first state's note as the reason when
  // there is one.
  if (cells.empty()) {
    std::string why = not_opened_note();
    for (const GalleryState& g : states) {
      if (g.note) {
        why = *g.note;
        break;
      }
    }
    return Error("the gallery did not come out: " + why);
  }
  // Narrow pages fit side by side in one row of four; from 1000 pixels on they go two by two.
  // Three captures at 1280 give rows of two and one.
  const std::size_t columns = width < 1000 ? 4 : 2;
  std::vector<std::vector<SheetCell>> rows;
  for (SheetCell& c : cells) {
    if (rows.empty() || rows.back().size() == columns) rows.emplace_back();
    rows.back().push_back(std::move(c));
  }
  Result<std::string> image = compose_sheet(tab, main_frame_id(tab), rows);
  if (!image) return std::move(image).error();
  // The lines are read by gallery_text before they are moved into the result, so that order has to
  // stay.
  auto [lines, problems] = summary_lines(states, samples);
  const double seconds = std::chrono::duration<double>(now() - t0).count();
  GalleryResult result;
  result.url = url;
  result.text = gallery_text(url, seconds, lines);
  result.lines = std::move(lines);
  result.image = std::move(*image);
  result.problems = problems;
  return result;
}

}  // namespace states
