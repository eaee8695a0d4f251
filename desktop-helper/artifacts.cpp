/*
 * Holds the rules for where an artifact's pages may navigate and where its window and downloads
 * are placed. The navigation checks parse an address and refuse what does not parse; allowed()
 * treats the main frame more strictly than subframes. The window's rectangle makes a round trip:
 * save_frame() writes it as JSON and frame() reads it back for a later opening, falling back to a
 * centred default. Points here are bottom-left based, with y up.
 */
#include "desktop-helper/artifacts.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/url/url.h"
#include "desktop-helper/images.h"
#include "desktop-helper/out.h"

namespace artifacts {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// Expects a lowercased host without brackets. The length test keeps the subtraction from wrapping
// and refuses a bare ".localhost"; "app.localhost" has 13 characters, so its suffix is compared
// from position 3.
bool local_host(const std::string& h) {
  return h == "localhost" || h == "127.0.0.1" || h == "::1" ||
         (h.size() > 10 && h.compare(h.size() - 10, 10, ".localhost") == 0);
}

bool intersects(const geometry::Rect& a, const geometry::Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

}  // namespace

bool uuid_shaped(const std::string& text) {
  static const std::regex uuid("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$");
  return std::regex_match(text, uuid);
}

bool allowed(const std::optional<std::string>& address, bool main, const std::set<std::string>& hosts,
             const std::string& id) {
  if (!address) return false;
  std::optional<url::Url> u = url::parse(*address);
  if (!u || u->scheme.empty()) return false;
  const std::string s = lower(u->scheme);
  // Subframes may use these schemes freely, but the main frame gets only about:blank.
  if (s == "about" || s == "blob" || s == "data") return !main || u->href() == "about:blank";
  if (!u->host) return false;
  std::string h = lower(u->hostname());
  // An IPv6 literal loses its brackets, so that "[::1]" can match "::1" in local_host().
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h.empty()) return false;
  if (s == "http") {
    if (!local_host(h)) return false;
  } else if (s != "https") {
    return false;
  }
  // A port in the address becomes part of the key: "example.com:8443" is not admitted by an entry
  // "example.com".
  const std::string key = u->port ? h + ":" + std::to_string(*u->port) : h;
  if (hosts.count(key) || (u->port && hosts.count(u->hostname() + ":" + std::to_string(*u->port)))) return true;
  if (main) return false;
  // A frame of the artifact's own subdomain; only a UUID is specific enough
  // to stand for one ("www" would admit most of the web).
  if (!uuid_shaped(id)) return false;
  std::vector<std::string> pieces;
  std::stringstream in(h);
  for (std::string piece; std::getline(in, piece, '.');)
    if (!piece.empty()) pieces.push_back(piece);
  // Empty labels were dropped, and at least one label must follow the id, so the id alone as a
  // host fails.
  return pieces.size() >= 2 && pieces.front() == lower(id);
}

bool external_scheme(const std::string& address) {
  std::optional<url::Url> u = url::parse(address);
  if (!u) return false;
  const std::string s = lower(u->scheme);
  return s == "http" || s == "https" || s == "mailto";
}

geometry::Rect frame(const std::optional<std::filesystem::path>& state, const std::optional<geometry::Rect>& cascade,
                     const geometry::Rect& visible, const std::vector<geometry::Rect>& screens) {
  geometry::Rect r{visible.x + visible.w / 2 - kWidth / 2, visible.y + visible.h / 2 - kHeight / 2, kWidth, kHeight};
  if (state) {
    std::ifstream in(*state, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::optional<helper::Json> saved = in ? helper::json_text::object(text.str()) : std::nullopt;
    const auto number = [&](const char* key) -> std::optional<double> {
      if (!saved) return std::nullopt;
      auto it = saved->find(key);
      if (it == saved->end() || !it->is_number()) return std::nullopt;
      return it->get<double>();
    };
    std::optional<double> x = number("x"), y = number("y"), w = number("w"), h = number("h");
    // A saved frame counts only as a whole: a missing number or too small a size discards its
    // position too.
    if (x && y && w && h && *w >= kMinWidth && *h >= kMinHeight) r = {*x, *y, *w, *h};
  }
  // Only the position follows the other window; a saved size stays. Subtracting from y moves the
  // window down.
  if (cascade) {
    r.x = cascade->x + kCascade;
    r.y = cascade->y - kCascade;
  }
  // Overlapping one screen slightly is enough to keep the position; otherwise the window is
  // centred with its size unchanged.
  if (std::any_of(screens.begin(), screens.end(), [&](const geometry::Rect& s) { return intersects(r, s); })) return r;
  return {visible.x + visible.w / 2 - r.w * 0.5, visible.y + visible.h / 2 - r.h * 0.5, r.w, r.h};
}

bool save_frame(const std::filesystem::path& state, const geometry::Rect& r) {
  const std::string text = helper::json_text::encode(helper::Json{{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}});
  return images::write_atomically(state.string(), text, 0600);
}

std::filesystem::path download_path(const std::filesystem::path& folder, const std::string& suggested) {
  // Only the last path component survives, so "../../a.txt" becomes "a.txt" and stays inside the
  // folder.
  std::string name = std::filesystem::path(suggested).filename().string();
  if (name.empty() || name == "." || name == "..") name = "download";
  const std::filesystem::path p(name);
  const std::string ext = p.has_extension() ? p.extension().string() : std::string();
  // Only the last extension is split off: a taken "a.tar.gz" becomes "a.tar 2.gz".
  const std::string base = ext.empty() ? name : name.substr(0, name.size() - ext.size());
  std::filesystem::path candidate = folder / name;
  std::error_code ec;
  for (int n = 2; std::filesystem::exists(candidate, ec); ++n) candidate = folder / (base + " " + std::to_string(n) + ext);
  return candidate;
}

}  // namespace artifacts
