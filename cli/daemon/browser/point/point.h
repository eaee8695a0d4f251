// cli/daemon/browser/point/point.h: the user points at elements of an
// agent's live page (a click, a dragged rectangle or a free-hand stroke),
// the daemon finds them, describes each for an agent (what it is, a
// selector, the component and source line that drew it, its style), cuts a
// small picture of each into the agent's private picture folder and keeps
// the descriptions in a ring of 64 for a while; a chip per element goes
// back to the app. Then the user's instruction with the chosen chips goes,
// as one pasted block, to the agent whose work touches the pointed files
// (or the one the user named, else the page's own agent), queued while that
// agent is busy.
//
// Each request runs on its own "point" thread. Locks are taken one at a time
// and briefly: the registry's to read the page address, the store's for one
// entry, the target session's for the hand-over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/ids.h"
#include "core/proto/point.h"
#include "core/result.h"

namespace point {

// The page script: a function of (area, inspect, max) giving at most `max`
// element records.
extern const char* const POINT_JS;
extern const char* const SCRIBBLE_JS;
extern const char* const UNSCRIBBLE_JS;

// What an agent is told of one pointed element.
struct ElementNote {
  std::string label;                     // button “Save”
  std::string selector;                  // role=button[name="Save"]
  std::string style;                     // size, colours, font, ... joined with " · "
  std::optional<std::string> css;        // only when it differs from the selector
  std::optional<std::string> component;
  std::optional<std::string> place;      // "src/Counter.tsx:7"
  std::optional<std::string> crop;       // the picture's path
};

struct PointedEntry {
  std::string url;
  ElementNote note;  // label, selector, style and css masked
  std::uint64_t id = 0;
  proto::SessionId session;
};

// {"x", "y", "w", "h"} of the area in viewport CSS pixels; a value that is
// not finite as null.
nlohmann::json area_box(const Area& area);

// The chips of the elements in the area on the agent's page, or one
// translated sentence / the DevTools, capture or file error.
Result<std::vector<Chip>> point_at(vorod::DaemonState& state, const proto::SessionId& id, const Area& area);

// Paints the stroke in the page's isolated world: whether it was drawn, and
// in which context.
std::pair<bool, std::int64_t> draw_scribble(const browser::AgentPage& page,
                                            const std::vector<std::pair<float, float>>& points);

// Creates the folder and every missing parent with mode 0700 and leaves the
// folder itself 0700.
Status private_dir(const std::filesystem::path& folder);
// Keeps the newest 50 pictures ("point-{ms}-{i}.jpg", "{ms}.jpg") of the
// folder by the time in their names; other files stay.
void prune_shots(const std::filesystem::path& folder);

// The pointed store: the entry added (the oldest dropped at 64) with the
// next id, which is returned; and the first entry of each id that belongs
// to `session`, in the order of `ids`.
std::uint64_t remember(PointedEntry entry);
std::vector<PointedEntry> recall(const std::vector<std::uint64_t>& ids, const proto::SessionId& session);

// `text` without C0 and C1 control characters (line feeds and tabs too):
// page text bound for a terminal.
std::string strip_controls(std::string_view text);

// Whether any of `files`, trimmed and without leading "./", is `file`.
bool any_file_matches(const std::vector<std::string>& files, const std::string& file);
// The agent whose files match most pointed files (then: holds the first
// one; then: is the owner; then: comes first) and its first match.
std::optional<std::pair<proto::SessionId, std::string>> pick_route(
    const std::vector<std::string>& pointed,
    const std::vector<std::pair<proto::SessionId, std::vector<std::string>>>& candidates,
    const proto::SessionId& owner);
// The block the agent receives.
std::string request_text(std::string_view instruction, std::string_view url, const std::vector<ElementNote>& notes);

// Sends the instruction with the chosen chips; where it went, or one
// translated sentence.
Result<Route> send_point(vorod::DaemonState& state, const proto::SessionId& owner, const std::vector<std::uint64_t>& ids,
                         const std::string& text, const std::optional<proto::SessionId>& to);

}  // namespace point
