// cli/daemon/portals/portals.h: the portal of each project folder the daemon
// runs things in: a slug that names the project's app behind the local proxy
// and a block of ten ports its dev servers and agents take their ports from.
// One table per process behind one lock, kept in portals.json with the
// proxy's last port, so a project keeps its slug, ports and app address
// across daemon restarts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/daemon/debug/portals.h"
#include "core/result.h"

namespace portals {

inline constexpr std::uint16_t kFirstBase = 41000;
inline constexpr std::uint16_t kLastBase = 46990;
inline constexpr std::uint16_t kBlockSize = 10;
// The app addresses' domain: http://<slug>.voro.localhost:<proxy port>.
inline constexpr std::string_view kDomain = "voro.localhost";

struct Portal {
  std::string slug;
  std::uint16_t base = 0;
  std::filesystem::path project;  // the repository's main folder, resolved
  bool worktree = false;
  std::optional<std::string> command;      // saved start command; wins over detection
  std::optional<std::string> share_token;  // the phone link's token
  bool operator==(const Portal&) const = default;
};

// Folder keys compare component by component, so a folder sorts before the
// folders inside it.
using Portals = std::map<std::filesystem::path, Portal>;
using Entry = std::pair<std::filesystem::path, Portal>;

struct PortalTable {
  Portals portals;
  std::optional<std::uint16_t> proxy_port;
};

// portals.json's text for `table`; fails on a folder path that is not UTF-8.
Result<std::string> table_json(const PortalTable& table);
// The table in `text`; fails when it is not JSON of that form (a portal
// without "slug", "base" or "project", a value of the wrong kind).
Result<PortalTable> parse_table(std::string_view text);

// The folder's portal, made (with a free block of ports and a unique slug)
// when it has none; none when a new one was needed and no block was free.
// A block is free when nothing listens on its ports and no other daemon of
// this user claimed it (a lock on /tmp/voro-<uid>-ports/<base>.lock, held
// while the portal is in the table of a running daemon).
std::optional<Entry> open(const std::filesystem::path& folder);
// The portal whose folder holds `folder` (or is it), the outermost first.
std::optional<Entry> find(const std::filesystem::path& folder);
// The portal stored under exactly `folder` (no resolving).
std::optional<Portal> get(const std::filesystem::path& folder);
// The first portal, in key order, whose slug is exactly `slug`.
std::optional<Entry> by_slug(std::string_view slug);
std::vector<Entry> list();
// Removes the portal of `folder` and those of every folder inside it; gives
// the removed keys.
std::vector<std::filesystem::path> close(const std::filesystem::path& folder);
// Removes the portals whose folder is no longer a directory; gives them.
std::vector<Entry> prune_missing();
// Sets or clears the saved start command of the portal stored under `folder`;
// false when there is none.
bool set_command(const std::filesystem::path& folder, std::optional<std::string> command);
// Sets or clears the phone link's token of the portal stored under
// `folder`; nothing when there is none or the token is the same.
void set_share_token(const std::filesystem::path& folder, std::optional<std::string> token);
// The port the local proxy last bound, and recording a new one.
std::optional<std::uint16_t> proxy_port();
void set_proxy_port(std::optional<std::uint16_t> port);

// Whether the TCP port is free on both loopback addresses: nothing listens
// on it and a listener could bind it.
bool port_free(std::uint16_t port);

// "http://<slug>.voro.localhost:<port>".
std::string app_address(std::string_view slug, std::uint16_t proxy_port);

// The environment of a program working in a portal's folder: its ports, the
// app address while the proxy has a port, and the container project name of
// a worktree.
Pairs environment(const Portal& portal, std::optional<std::uint16_t> proxy_port);

// Forgets the table in memory, so that the next use loads portals.json of
// the current home again. For tests, which change homes.
void reload();

}  // namespace portals
