// cli/daemon/store/icons.h: local copies of the Store's icons under
// <home>/cache/market-icons, named by the SHA-256 of their address, so that
// clients never fetch icons themselves. A PNG or JPEG is kept as it came, an
// SVG is drawn into a PNG by the desktop helper; a failed fetch leaves a
// marker that holds further tries off for a day. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/market/registry.h"
#include "core/proto/market.h"

namespace market {

inline constexpr std::size_t kIconLimit = 524'288;  // largest icon accepted, in bytes

std::filesystem::path icons_dir();
// <key>.png, else <key>.jpg, when it is a regular file.
std::optional<std::filesystem::path> icon_file(const std::filesystem::path& folder, std::string_view address);
// Now minus the file's modification time (0 when in the future); none when unreadable.
std::optional<std::uint64_t> file_age_ms(const std::filesystem::path& path);
// The server's icon, else the GitHub avatar of its repository's owner.
std::optional<std::string> entry_icon_url(const RegistryServer& server);

// Fetches one icon unless a fresh copy or a recent failure stands; true when
// a new file was stored.
bool fetch_icon(const std::filesystem::path& folder, std::string_view address);
bool fetch_icons(const std::vector<std::string>& addresses, const std::filesystem::path& folder);
// The catalogue's icons and those of every saved search, each fetched once.
bool refresh_icons();

// The listing with its icon set to the cached file, or cleared.
Listing with_local_icon(Listing listing, const std::optional<std::string>& address);

}  // namespace market
