// menubar/quick/panel.h: the quick-task panel, in which the user types a
// task for an agent from anywhere: which agent kind starts in which project
// folder, the files and the front app's context it carries, and the keys
// that hand it to the delivery (a new session, one the main app then opens,
// or the folder's Orchestrator).
//
// The panel's state lives in a cell of the main thread, installed once at
// start-up; every operation borrows it and does nothing while it is empty or
// already borrowed (an operation re-entered from inside another). The
// platform shows what the state says (platform::QuickView).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/context/context.h"
#include "core/proto/ids.h"
#include "core/proto/session_parts.h"
#include "menubar/platform/platform.h"
#include "menubar/quick/deliver.h"

namespace quick {

namespace fs = std::filesystem;

// Submit modes, chosen by the key used.
enum Mode : std::uint8_t {
  kStart = 0,         // ↵ starts a new agent
  kStartOpen = 1,     // ⌥↵ starts it and opens the main app on it
  kOrchestrator = 2,  // ⌘↵ sends the text to the folder's Orchestrator
};

// Hands a task to the delivery; deliver::send unless a test gives another.
using Sender = std::function<void(deliver::Destination, std::string, std::function<void(deliver::Outcome)>)>;

struct Quick {
  std::vector<fs::path> folders;      // the first is the default
  std::vector<fs::path> attachments;  // images captured from the screen
  std::optional<context::AppContext> context;  // what the front app showed
  platform::Platform* panel = nullptr;
  platform::QuickView view;           // the field's text and the labels
  std::size_t folder_index = 0;
  proto::AgentKind agent = proto::AgentKind::Claude;
  // Opens the main app on a session made by ⌥↵; called on the delivery thread.
  std::function<void(proto::SessionId)> open_app;
  Sender send;
};

// Puts a fresh panel into the cell; one installed before is dropped.
void install(platform::Platform& panel, std::function<void(proto::SessionId)> open_app, Sender send = {});
// Empties the cell.
void uninstall();

// Hides the panel when it shows, else opens it afresh; a call right after
// the panel hid on losing the focus leaves it hidden (the shortcut's own
// press took the focus).
void show();
// Opens the panel when hidden, then gives it `text` and `files` (replacing them).
void show_with(const std::string& text, std::vector<fs::path> files);
// The front app's context and the project folder found for it, while the panel shows.
void set_context(const context::AppContext& context, const std::optional<fs::path>& folder);
// ⌘⌫: with an empty field, drops the context and the attachments; true when it did.
bool drop_attached();
// Sets the field's text, as the diagnostic types a task.
void type_and_submit(const std::string& text);
// Writes a PNG of the panel's content to `path`.
bool snapshot(const fs::path& path);
// Takes the typed task and delivers it.
void submit(Mode mode);

// What the platform reports of the panel.
void typed(const std::string& text);
bool key(const std::string& name);
void focus_out();

bool visible();
// Whether a task was submitted since the last call; cleared by it.
bool take_sent();

// A copy of the panel's state (panel and callbacks left out); none while
// the cell is empty.
std::optional<Quick> state();

// The folders and agent kind the settings give a new opening.
struct Preferences {
  std::vector<fs::path> recent;   // `recent_projects` as stored, every text entry
  std::vector<fs::path> folders;  // those that are folders, else the home folder
  proto::AgentKind agent = proto::AgentKind::Claude;
};
Preferences preferences();

}  // namespace quick
