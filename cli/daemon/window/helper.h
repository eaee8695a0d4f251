// cli/daemon/window/helper.h: the window calls of the desktop helper voro-ai
// (one process per call) and what their failures say to the agent and to
// the user.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/proto/ids.h"
#include "core/proto/window.h"
#include "core/window/node.h"

namespace windows {

using Json = nlohmann::ordered_json;

struct WindowFailure {
  struct HelperMissing {};
  struct PermissionMissing {
    std::string name;  // the helper's name for it: "tela" is the screen
  };
  struct Gone {};
  struct Message {
    std::string text;
  };
  std::variant<HelperMissing, PermissionMissing, Gone, Message> kind;

  // English, for the agent and for logs.
  std::string message() const;
  // Translated, for the user; records a lost permission first.
  std::string user_text() const;
  // The agent's text; a missing permission also leaves a note for the user.
  std::string text(const proto::SessionId& agent) const;
};

template <class T>
using HelperResult = std::variant<T, WindowFailure>;

// What the helper printed: the first JSON line decides.
HelperResult<Json> read_reply(std::string_view out);
// Runs the helper; none of the calls below retries.
HelperResult<Json> helper(const std::vector<std::string>& args, const std::string& input,
                          std::chrono::seconds limit);

struct Listed {
  std::vector<window::WindowInfo> windows;
  window::WindowAccess access;
};
window::WindowAccess access_of(const Json& reply);
std::vector<window::WindowInfo> windows_of(const Json& reply);

HelperResult<window::WindowAccess> status();
HelperResult<Listed> list_windows();
// The window's element tree and its size in points.
struct TreeReply {
  std::optional<window::WindowNode> root;
  float width = 0, height = 0;
};
TreeReply tree_of(const Json& reply, const window::WindowInfo& window);
HelperResult<TreeReply> tree(const window::WindowInfo& window);
HelperResult<std::string> act(const window::WindowInfo& window, const Json& action);
HelperResult<std::pair<std::uint16_t, std::uint16_t>> shot(const window::WindowInfo& window,
                                                           const std::filesystem::path& out, unsigned max);

std::string pid_text(std::int32_t pid);
// The translated name of a permission the helper names.
std::string permission_label(std::string_view name);
// Stores the permission a failure says is missing; other failures change nothing.
void permission_lost(const WindowFailure& failure);
// Reads the permissions and stores them; a failure is logged.
void refresh_access();

}  // namespace windows
