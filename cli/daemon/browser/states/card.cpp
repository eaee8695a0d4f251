/*
 * Runs the state gallery for the mock tool and for the app, and stores the outcome as a picture
 * card in the agent's conversation. Both paths hand the result of run_gallery to save_gallery_card
 * and end in summary_text with the problem count and the picture's path. The tool path returns
 * errors to its caller, while the app path has nobody waiting and so writes progress and failures
 * to the agent's task line. The registry lock is held for short blocks and released before a
 * gallery starts, because run_gallery locks the same mutex.
 */
#include "cli/daemon/browser/states/card.h"

#include <mutex>

#include "cli/daemon/browser/pages.h"
#include "cli/daemon/browser/states.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/visual/audit.h"
#include "cli/daemon/visual/check.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/activity.h"
#include "core/proto/show.h"
#include "core/show/store.h"
#include "core/times.h"
#include "core/versioned.h"

namespace states {
namespace {

using i18n::tr;

// Locks the registry itself, so the caller must not hold it. The note carries the raised counter
// as its number, so two notes with equal text still differ.
void set_task(const proto::SessionId& agent, std::string text) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  ++reg.tasks;
  auto it = reg.agents.find(agent);
  if (it == reg.agents.end()) return;
  it->second.task = proto::LiveNote{reg.tasks, std::move(text), std::nullopt};
  browser::touch(reg, it->second);
}

}  // namespace

// The picture is written before the card that names it, so a failed picture write leaves no card
// behind.
Result<std::pair<std::string, std::filesystem::path>> save_gallery_card(vorod::DaemonState& state,
                                                                        const proto::SessionId& agent,
                                                                        const GalleryResult& result) {
  // One id, 12 hex digits of a random UUID, names the card, its picture file and the activity
  // entry.
  const std::string id = proto::Uuid::random().hex().substr(0, 12);
  const std::filesystem::path dir = paths::session_dir(agent.text()) / "shows";
  if (Status made = paths::create_folders(dir); !made) return std::move(made).error();
  const std::filesystem::path file = dir / (id + ".jpg");
  if (Status wrote = versioned::write_atomic(file, result.image); !wrote) return std::move(wrote).error();
  const auto [w, h] = vorod::visual::jpeg_pixels(result.image);
  show::Show card;
  card.id = id;
  card.at = times::now_ms();
  card.title = tr("States of %{page}", {{"page", vorod::visual::page_label(result.url)}});
  if (result.problems == 0) {
    card.caption = tr("Nothing broke in loading, empty, error and full.");
  } else {
    std::string caption;
    // With problems the caption takes the whole report, one line per state, including the states
    // that came out ok.
    for (const std::string& line : result.lines) caption += (caption.empty() ? "" : "\n") + line;
    card.caption = caption;
  }
  // The card holds the bare file name; the full path goes back to the caller.
  card.body = show::Body{show::Body::Image{id + ".jpg", w, h}};
  if (Status saved = show::save_card(agent.text(), card); !saved) return std::move(saved).error();
  // Without a session the card is still saved and returned, and just the activity entry is
  // skipped.
  if (vorod::SessionHandle s = vorod::session(state, agent)) {
    {
      // The inner block releases the session lock before the save is requested.
      auto core = s->lock();
      vorod::push_activity(*core, state, proto::ActivityKind{proto::ActivityKind::Show{id, card.title}});
    }
    vorod::save_soon(state);
  }
  return std::make_pair(id, file);
}

Result<std::string> gallery_tool(vorod::DaemonState& state, const proto::SessionId& agent,
                                 const browser::AgentPage& page, const std::optional<std::string>& url,
                                 const std::optional<std::string>& pattern) {
  Result<GalleryResult> gallery = run_gallery(state, agent, page, url, pattern);
  if (!gallery) return std::move(gallery).error();
  Result<std::pair<std::string, std::filesystem::path>> saved = save_gallery_card(state, agent, *gallery);
  if (!saved) return std::move(saved).error();
  summary_text(agent, gallery->problems, saved->second.string());
  return gallery->text + "\ncard " + saved->first + " in the conversation";
}

void gallery_for_app(vorod::DaemonState& state, const proto::SessionId& agent) {
  if (!vorod::session(state, agent)) return;
  std::optional<browser::AgentPage> page;
  std::filesystem::path project;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    // The page and project are copied out under the lock, since the agent's record may change or
    // go once it is released.
    page = browser::active_page(reg, agent);
    if (auto it = reg.agents.find(agent); it != reg.agents.end()) project = it->second.project;
  }
  if (!page) return set_task(agent, tr("Open a page to see its states"));
  set_task(agent, tr("Capturing loading, empty, error and full…"));
  std::shared_ptr<browser::AgentHandle> handle = browser::agent_handle(agent, project);
  // Held until the function ends, so whoever else takes this agent's action lock waits for the
  // gallery. The handle is declared first and therefore outlives the guard.
  std::lock_guard<std::mutex> acting(handle->action_lock);
  Result<GalleryResult> gallery = run_gallery(state, agent, *page, std::nullopt, std::nullopt);
  // A failed gallery is carried over as a failed save, so the one check below reports both.
  Result<std::pair<std::string, std::filesystem::path>> saved =
      gallery ? save_gallery_card(state, agent, *gallery)
              : Result<std::pair<std::string, std::filesystem::path>>(gallery.error());
  if (!saved) {
    vorod::log("states of " + agent.short_id() + " did not come out: " + saved.error().text());
    return set_task(agent, tr("The states did not come out: %{e}", {{"e", saved.error().text()}}));
  }
  if (gallery->problems > 0) {
    std::string joined;
    for (const std::string& line : gallery->lines) joined += (joined.empty() ? "" : "; ") + line;
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    // The agent may have left during the run, so it is looked up again.
    if (auto it = reg.agents.find(agent); it != reg.agents.end()) {
      it->second.notes.push_back("the person saw this page's states: " + joined);
    }
  }
  summary_text(agent, gallery->problems, saved->second.string());
}

void start_gallery_for_app(const vorod::StateHandle& state, const proto::SessionId& agent) {
  // The lambda captures both by value, because the thread runs on after this call's references are
  // gone.
  Status started = vorod::start_detached("browser-states", [state, agent] { gallery_for_app(*state, agent); });
  if (!started) vorod::log("browser: " + started.error().text());
}

}  // namespace states
