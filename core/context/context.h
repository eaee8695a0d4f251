// core/context/context.h: what the user is looking at in the front app, as
// the desktop helper (`voro-ai context`) reports it: the record, how one
// line of the helper's output is read into it, the one-line hint shown to
// the user, the block appended to an agent's task, and the project folder
// the front app's file, page or window belongs to. Pure functions; every
// malformed input gives none (or an empty block), nothing is logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/proto/session_parts.h"

namespace proto {
struct SessionInfo;
}  // namespace proto

namespace context {

struct AppContext {
  std::string app;                            // the front app's name; never empty
  std::string bundle;                         // its bundle identifier, maybe empty
  std::optional<std::string> title;           // the front window's title
  std::optional<std::filesystem::path> file;  // the file it shows, when the helper knows it
  std::optional<std::uint32_t> line;          // the cursor line in that file
  std::optional<std::string> selection;       // the selected text
  std::optional<std::string> url;             // the page a browser shows
  std::vector<std::filesystem::path> finder;  // items selected in the file manager
  std::optional<std::filesystem::path> shot;  // a screenshot of the front window

  // One output line of the helper: a JSON object whose "t" is "context".
  // None for anything else, a field of the wrong type or an empty `app`.
  // Blank selections and titles are dropped, as are addresses that are not
  // http(s) or file: ones.
  static std::optional<AppContext> parse(std::string_view line);

  // The file the front window shows: `file`, else for an editor the file
  // read from its window title.
  std::optional<std::string> editor_file() const;

  // "From <app>: <what>" in the user's language; none when there is no
  // file, page, selection, selected item or screenshot.
  std::optional<std::string> hint() const;

  // The English block for the agent ("Context (<app> in the foreground):"
  // and its lines); `root` is the task's folder, which the file is shown
  // relative to. Empty when there is nothing to add.
  std::string render(const std::optional<std::filesystem::path>& root, proto::AgentKind kind) const;
};

// An editor's window title read as (file name, folder name):
// "● main.go — shop" gives ("main.go", "shop"). None when its first piece
// does not look like a file name.
std::optional<std::pair<std::string, std::optional<std::string>>> editor_title(std::string_view title);

// The project folder of the front app among the sessions' folders and the
// recent projects (in their stored order); none when nothing matches.
std::optional<std::filesystem::path> project_for(const AppContext& context,
                                                 const std::vector<proto::SessionInfo>& sessions,
                                                 const std::vector<std::filesystem::path>& recent);

// Whether `prefix` is `path` or one of its folders, component by component
// (repeated and trailing separators do not count). An empty prefix is none.
bool within(const std::filesystem::path& prefix, const std::filesystem::path& path);
// Whether two folders are the same, component by component.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace context
