/*
 * Answers small questions about windows, processes and files. A window found again is matched by
 * identity first and by bundle and title only once its process has gone from the list, and
 * grantable compares a bundle name with a fixed list. The lookups on the local machine report
 * failure as an empty optional, so callers need no error path.
 */
#include "core/window/helpers.h"

#include <unistd.h>

#include <array>
#include <climits>

#include "core/proto/text.h"
#include "core/vault/store.h"

namespace window {

std::string label(const WindowInfo& window) {
  const std::string_view title = proto::trim(window.title);
  if (title.empty()) return window.app;
  return window.app + " \u00b7 " + std::string(title);
}

std::optional<std::pair<WindowInfo, bool>> find_again(const WindowInfo& known, const std::vector<WindowInfo>& fresh) {
  // Both numbers must match: an equal id under another pid is not taken as the same window.
  for (const WindowInfo& w : fresh) {
    if (w.id == known.id && w.pid == known.pid) return std::pair{w, false};
  }
  for (const WindowInfo& w : fresh) {
    if (w.pid == known.pid) return std::nullopt;  // the app runs; the window is gone
  }
  if (known.bundle.empty()) return std::nullopt;
  // Two fresh windows with the same bundle and title make the match ambiguous, so the second hit
  // gives none rather than a guess.
  const WindowInfo* only = nullptr;
  for (const WindowInfo& w : fresh) {
    if (w.bundle != known.bundle || w.title != known.title) continue;
    if (only) return std::nullopt;
    only = &w;
  }
  if (!only) return std::nullopt;
  return std::pair{*only, true};
}

bool grantable(std::string_view bundle) {
  // The Mac's, then their counterparts on Linux desktops: this product's
  // own windows, the keyring and polkit prompts, the keyring manager and the
  // system settings.
  static constexpr std::array<std::string_view, 12> kNever = {
      "com.voro.app",         "com.apple.SecurityAgent",     "com.apple.Passwords",
      "com.apple.keychainaccess", "com.apple.systempreferences", "com.apple.loginwindow",
      "voro",                 "voro-ai",                     "gcr-prompter",
      "polkit-gnome-authentication-agent-1", "org.gnome.seahorse.Application", "org.gnome.Settings"};
  for (std::string_view id : kNever) {
    if (bundle == id) return false;
    // The "." must follow at once: "com.voro.app.helper" is refused, while "com.voro.apple"
    // passes.
    if (bundle.size() > id.size() && bundle.starts_with(id) && bundle[id.size()] == '.') return false;
  }
  return true;
}

}  // namespace window

namespace paths {

std::optional<std::filesystem::path> process_exe(std::int32_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  // readlink cuts a long target without an error, so a completely filled buffer counts as failure.
  // It also writes no terminator, hence the explicit length below.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  return std::filesystem::path(std::string(buf, static_cast<std::size_t>(n)));
}

}  // namespace paths

std::optional<std::string> first_named_text(const std::filesystem::path& folder, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    Result<std::optional<std::string>> text = vault::read_named_file(folder, name);
    if (!text || !*text) continue;
    return std::string(proto::trim(**text));
  }
  return std::nullopt;
}

bool is_yaml_path(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension: ".yaml" fails, "a.yaml" passes and
  // "a.yaml.bak" fails.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  return ext == "yaml" || ext == "yml";
}
