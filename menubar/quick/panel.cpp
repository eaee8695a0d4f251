/*
 * Keeps the quick-task panel's state in one cell per thread and turns key presses, typing and
 * focus changes into deliveries. An operation borrows the cell through with_quick(), changes the
 * state, recomputes the labels that depend on it (refresh_hint() for folder and agent, arrange()
 * for attachments and context) and publishes the view to the platform. open_afresh() resets the
 * state from the settings. submit() builds the task and hides the panel inside the borrow, then
 * calls the sender outside it.
 */
#include "menubar/quick/panel.h"

#include <chrono>
#include <cmath>
#include <type_traits>
#include <iostream>

#include <nlohmann/json.hpp>

#include "core/attach/attach.h"
#include "core/proto/text.h"
#include "core/paths.h"
#include "core/proto/record.h"
#include "core/proto/session_parts.h"
#include "menubar/app/settings.h"
#include "menubar/app/text.h"
#include "menubar/quick/draw.h"

namespace quick {
namespace {

using mac::tr;

constexpr int kWidth = 680;
// The two heights differ by 22, the same shift quick_panel() applies for the context line; change
// them together.
constexpr int kShort = 92;
constexpr int kTall = 114;

// The main thread's panel, and whether an operation holds it now.
thread_local std::optional<Quick> QUICK;
// Guards against re-entry: should show_quick() report a focus loss before it returns, focus_out()
// finds the cell borrowed and does nothing. Being thread-local, the cell looks empty from a
// delivery thread.
thread_local bool BUSY = false;
// Lives outside the cell, so take_sent() works even while the panel is borrowed or gone.
thread_local bool SENT = false;
// When the panel last hid because it lost the focus. Pressing the shortcut
// while the panel shows takes the focus from it (the server grabs the
// keyboard for the shortcut) before the press arrives: that press closes.
thread_local std::optional<std::chrono::steady_clock::time_point> LOST_AT;
constexpr std::chrono::milliseconds kPressAfterLoss{300};

// Runs `op` on the panel unless the cell is empty or already borrowed.
// Results that are not void come back false, empty or zero then.
template <class F>
auto with_quick(F op) {
  using R = std::invoke_result_t<F, Quick&>;
  if (!QUICK || BUSY) {
    if constexpr (std::is_void_v<R>) return;
    else return R{};
  }
  BUSY = true;
  // Gives the cell back on every way out, also when `op` throws; otherwise the panel would ignore
  // each later operation.
  struct Release {
    ~Release() { BUSY = false; }
  } release;
  return op(*QUICK);
}

void publish(Quick& q) {
  if (q.panel) q.panel->show_quick(q.view);
}

std::string folder_label(const fs::path& folder) {
  const fs::path name = folder.filename();
  // A path such as "/" or "/home/u/app/" has an empty last component, so the whole path is shown
  // instead.
  if (name.empty() || name == "." || name == "..") return paths::tildify(folder);
  return name.string();
}

// Must run after a change to the folders, the index or the agent, since the hint is stored text.
// It does not publish.
void refresh_hint(Quick& q) {
  std::string folder_piece;
  if (q.folder_index < q.folders.size()) {
    folder_piece = tr("%{agent} in %{folder}", {{"agent", std::string(proto::label(q.agent))},
                                                 {"folder", folder_label(q.folders[q.folder_index])}});
  }
  std::vector<std::string> pieces{folder_piece};
  if (q.folders.size() >= 2) pieces.push_back(tr("⇥ switches folder"));
  pieces.push_back(tr("↵ starts"));
  pieces.push_back(tr("⌘↵ sends to the Orchestrator"));
  pieces.push_back(tr("⌥↵ starts and opens"));
  std::string hint;
  for (std::size_t i = 0; i < pieces.size(); ++i) hint += (i ? "  ·  " : "") + pieces[i];
  q.view.hint = hint;
}

// Must run after a change to the attachments or the context, and before publish(). With two images
// and a context hint X the English line reads "2 images attached  ·  X  ·  ⌘⌫ removes". A context
// without a hint adds no piece, though build_task() still sends it.
void arrange(Quick& q) {
  std::vector<std::string> pieces;
  if (q.attachments.size() == 1) pieces.push_back(tr("Capture attached"));
  if (q.attachments.size() >= 2) pieces.push_back(tr("%{n} images attached", {{"n", std::to_string(q.attachments.size())}}));
  if (q.context)
    if (std::optional<std::string> hint = q.context->hint()) pieces.push_back(*hint);
  std::string items;
  for (std::size_t i = 0; i < pieces.size(); ++i) items += (i ? "  ·  " : "") + pieces[i];
  q.view.context_line = pieces.empty() ? "" : tr("%{items}  ·  ⌘⌫ removes", {{"items", items}});
  // The top edge stays where it is: the panel grows and shrinks downwards.
  q.view.height = pieces.empty() ? kShort : kTall;
  q.view.width = kWidth;
}

// Only the flag changes; the text, files and context stay until open_afresh() clears them.
void hide(Quick& q) {
  q.view.visible = false;
  publish(q);
}

void open_afresh(Quick& q) {
  Preferences prefs = preferences();
  q.folders = std::move(prefs.folders);
  q.folder_index = 0;
  q.agent = prefs.agent;
  refresh_hint(q);
  q.view.placeholder = tr("What should an agent do now?");
  q.view.text.clear();
  q.attachments.clear();
  q.context.reset();
  // The height has to be settled before the position below, which subtracts it.
  arrange(q);
  if (q.panel) {
    if (std::optional<platform::Area> area = q.panel->work_area()) {
      // Centred, its bottom edge at 68 % of the work area's height.
      q.view.x = area->x + static_cast<int>(std::lround((area->width - kWidth) * 0.5));
      // The 68 % counts from the lower edge: in an area 1000 high at y 0, a panel of 92 gets y =
      // 1000 - 680 - 92 = 228, so its bottom edge is at 320.
      q.view.y = area->y + area->height - static_cast<int>(std::lround(area->height * 0.68)) - q.view.height;
    }
  }
  q.view.visible = true;
  publish(q);
}

// Whether `folder` names `candidate`: the same text, or the components of
// the shorter read from the end are the longer's last ones.
bool same_folder(const fs::path& folder, const fs::path& candidate) {
  if (folder.native() == candidate.native()) return true;
  std::vector<fs::path> a(folder.begin(), folder.end()), b(candidate.begin(), candidate.end());
  // Without the root and the empty part after a trailing slash, "/home/u/src/app/" can match
  // "src/app": the two last parts are equal.
  std::erase_if(a, [](const fs::path& p) { return p.empty() || p == "/"; });
  std::erase_if(b, [](const fs::path& p) { return p.empty() || p == "/"; });
  // With no parts the loop below would compare nothing, and "/" would match every folder.
  if (a.empty() || b.empty()) return false;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 1; i <= n; ++i)
    if (a[a.size() - i] != b[b.size() - i]) return false;
  return true;
}

// The task the panel holds for `mode`, and where it goes; none when there is
// nothing to send.
std::optional<std::pair<route::Destination, std::string>> build_task(const Quick& q, Mode mode) {
  std::string text(proto::trim(q.view.text));
  // Attachments alone are enough to send, but a context alone is not.
  if (text.empty() && q.attachments.empty()) return std::nullopt;
  // Holds off a submit before the first opening, when the folder list is still empty.
  if (q.folder_index >= q.folders.size()) return std::nullopt;
  const fs::path& folder = q.folders[q.folder_index];
  // The context block and the attachments are written for the agent that will read them; for the
  // Orchestrator that is Claude, whatever agent the panel shows.
  const proto::AgentKind kind = mode == kOrchestrator ? proto::AgentKind::Claude : q.agent;
  route::Destination to = mode == kOrchestrator ? route::Destination{route::Destination::Orchestrator{folder}}
                                                : route::Destination{route::Destination::New{folder, q.agent}};
  if (q.context) {
    std::string block = q.context->render(folder, kind);
    if (!block.empty()) text += "\n\n" + block;
  }
  return std::pair(std::move(to), attach::with(kind, text, q.attachments, std::nullopt));
}

void print_failure(const Error& error) {
  std::cerr << "voro-menubar: quick task failed: " << error.text() << "\n";
}

}  // namespace

Preferences preferences() {
  static mac::SettingsReader reader;
  const mac::Json settings = reader.read();
  Preferences out;
  if (settings.is_object()) {
    if (auto recent = settings.find("recent_projects"); recent != settings.end() && recent->is_array()) {
      for (const mac::Json& entry : *recent) {
        if (!entry.is_string()) continue;
        fs::path folder = entry.get<std::string>();
        out.recent.push_back(folder);
        // With the error code, a path that cannot be examined counts as no folder instead of
        // throwing.
        std::error_code ec;
        if (fs::is_directory(folder, ec)) out.folders.push_back(std::move(folder));
      }
    }
    if (auto agent = settings.find("default_agent"); agent != settings.end() && agent->is_string()) {
      const std::string name = agent->get<std::string>();
      // A name that matches no kind leaves the default, Claude.
      for (std::size_t i = 0; i < proto::enum_count<proto::AgentKind>; ++i) {
        if (proto::enum_names<proto::AgentKind>[i] == name) out.agent = static_cast<proto::AgentKind>(i);
      }
      if (out.agent == proto::AgentKind::Shell || out.agent == proto::AgentKind::Custom) out.agent = proto::AgentKind::Claude;
    }
  }
  // Keeps the list from ever being empty, so the index 0 set by open_afresh() is valid.
  if (out.folders.empty()) out.folders.push_back(paths::home_dir());
  return out;
}

void install(platform::Platform& panel, std::function<void(proto::SessionId)> open_app, Sender send) {
  // Replacing the cell during a borrow would destroy the Quick that the running operation still
  // uses; uninstall() holds back for the same reason. The platform is kept by pointer and must
  // outlive the cell.
  if (BUSY) return;
  QUICK.emplace();
  QUICK->panel = &panel;
  QUICK->open_app = std::move(open_app);
  QUICK->send = send ? std::move(send) : Sender(&deliver::send);
  QUICK->view.width = kWidth;
  QUICK->view.height = kShort;
}

void uninstall() {
  if (!BUSY) QUICK.reset();
}

void show() {
  with_quick([](Quick& q) {
    // The time is taken out whatever follows, so one loss swallows at most one press: a press 120
    // ms after it leaves the panel hidden, a second at 200 ms opens it.
    const auto lost = std::exchange(LOST_AT, std::nullopt);
    if (q.view.visible) return hide(q);
    if (lost && std::chrono::steady_clock::now() - *lost < kPressAfterLoss) return;
    open_afresh(q);
  });
}

void show_with(const std::string& text, std::vector<fs::path> files) {
  with_quick([&](Quick& q) {
    // Opening clears the text and the files, so it has to come before they are set. A panel
    // already showing keeps its context.
    if (!q.view.visible) open_afresh(q);
    q.view.text = text;
    q.attachments = std::move(files);
    arrange(q);
    publish(q);
  });
}

void set_context(const context::AppContext& context, const std::optional<fs::path>& folder) {
  with_quick([&](Quick& q) {
    // A context that arrives after the panel closed is dropped, not kept for the next opening.
    if (!q.view.visible) return;
    // A context that shows nothing of use: no file, page, selection, items or picture.
    if (!context.selection && !context.editor_file() && !context.url && context.finder.empty() && !context.shot) return;
    if (folder) {
      // An equal path wins over a looser match by trailing parts, wherever each stands in the
      // list.
      auto found = std::find_if(q.folders.begin(), q.folders.end(), [&](const fs::path& f) { return f.native() == folder->native(); });
      if (found == q.folders.end())
        found = std::find_if(q.folders.begin(), q.folders.end(), [&](const fs::path& f) { return same_folder(f, *folder); });
      if (found != q.folders.end()) {
        q.folder_index = static_cast<std::size_t>(found - q.folders.begin());
      } else {
        // The added folder lasts for this opening only, as open_afresh() reloads the list from the
        // settings.
        q.folders.insert(q.folders.begin(), *folder);
        q.folder_index = 0;
      }
      refresh_hint(q);
    }
    q.context = context;
    arrange(q);
    publish(q);
  });
}

bool drop_attached() {
  return with_quick([](Quick& q) {
    // With text in the field nothing is dropped, and key() passes the false on to its caller.
    if (!q.view.text.empty()) return false;
    if (!q.context && q.attachments.empty()) return false;
    q.context.reset();
    q.attachments.clear();
    arrange(q);
    publish(q);
    return true;
  });
}

// Fills the field and sends nothing; the caller follows with submit(), which would find the cell
// borrowed if called in here.
void type_and_submit(const std::string& text) {
  with_quick([&](Quick& q) {
    q.view.text = text;
    publish(q);
  });
}

bool snapshot(const fs::path& path) {
  return with_quick([&](Quick& q) { return draw::write_quick_panel(q.view, path); });
}

void submit(Mode mode) {
  std::optional<std::pair<route::Destination, std::string>> task;
  Sender send;
  std::function<void(proto::SessionId)> open_app;
  // Task and callbacks are copied out so that the sender runs after the borrow has ended and may
  // use the panel again. With nothing to send, the panel stays open.
  with_quick([&](Quick& q) {
    task = build_task(q, mode);
    if (!task) return;
    hide(q);
    send = q.send;
    open_app = q.open_app;
  });
  if (!task) return;
  // Set when the task is handed over, before its outcome is known.
  SENT = true;
  // Captures by value and leaves the cell alone, since deliver::send calls this on its worker
  // thread after submit() has returned.
  send(std::move(task->first), std::move(task->second), [mode, open_app](deliver::Outcome outcome) {
    if (!outcome) return print_failure(outcome.error());
    if (mode == kStartOpen && *outcome && open_app) open_app(**outcome);
  });
}

void typed(const std::string& text) {
  with_quick([&](Quick& q) {
    q.view.text = text;
    publish(q);
  });
}

bool key(const std::string& name) {
  // The comma yields true even when submit() found nothing to send.
  if (name == "return") return submit(kStart), true;
  if (name == "alt-return") return submit(kStartOpen), true;
  if (name == "ctrl-return") return submit(kOrchestrator), true;
  if (name == "ctrl-backspace") return drop_attached();
  if (name == "escape") {
    with_quick([](Quick& q) { hide(q); });
    return true;
  }
  if (name == "tab") {
    with_quick([](Quick& q) {
      if (q.folders.empty()) return;
      // Wraps round: with three folders, index 2 goes to (2 + 1) % 3 = 0. The check above avoids a
      // modulo by zero.
      q.folder_index = (q.folder_index + 1) % q.folders.size();
      refresh_hint(q);
      publish(q);
    });
    return true;
  }
  return false;
}

void focus_out() {
  with_quick([](Quick& q) {
    // A loss reported after Escape or a submit hid the panel is not recorded, so the next press
    // opens it at once.
    if (!q.view.visible) return;
    hide(q);
    LOST_AT = std::chrono::steady_clock::now();
  });
}

bool visible() {
  return with_quick([](Quick& q) { return q.view.visible; });
}

bool take_sent() { return std::exchange(SENT, false); }

std::optional<Quick> state() {
  // Also none during a borrow, not just when the cell is empty.
  if (!QUICK || BUSY) return std::nullopt;
  Quick copy;
  copy.folders = QUICK->folders;
  copy.attachments = QUICK->attachments;
  copy.context = QUICK->context;
  copy.view = QUICK->view;
  copy.folder_index = QUICK->folder_index;
  copy.agent = QUICK->agent;
  return copy;
}

}  // namespace quick
