// desktop-helper/artifacts.h: the rules of the artifact windows: where an
// artifact may go (its listed hosts; frames of hosts named after its id when
// the id is a UUID), where its window opens (its frame file, cascading from
// the frontmost one, on a screen), where its downloads land, and its frame
// file.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop-helper/geometry.h"

namespace artifacts {

inline constexpr double kWidth = 1120;
inline constexpr double kHeight = 800;
inline constexpr double kMinWidth = 480;
inline constexpr double kMinHeight = 360;
inline constexpr double kCascade = 24;
inline constexpr std::uintmax_t kMaxDownload = 100ull * 1024 * 1024;

// Whether a navigation to `address` may go on: in the main frame (`main`)
// only to a listed host (https, or http on this machine) or about:blank; in
// another frame also about:, blob: and data: addresses and hosts whose first
// label is the artifact's id, when that id is a UUID.
bool allowed(const std::optional<std::string>& address, bool main, const std::set<std::string>& hosts,
             const std::string& id);
// Whether a refused link to `address` goes to the user's own browser.
bool external_scheme(const std::string& address);
bool uuid_shaped(const std::string& text);

// The frame of a new window (bottom-left origin, y up): the saved one of
// `state` when it is big enough, else centred on `visible`; cascaded from
// `cascade`; centred again when it lies on none of `screens`.
geometry::Rect frame(const std::optional<std::filesystem::path>& state, const std::optional<geometry::Rect>& cascade,
                     const geometry::Rect& visible, const std::vector<geometry::Rect>& screens);
// Writes {"h","w","x","y"} of `r` to `state` (a temporary file, then a rename).
bool save_frame(const std::filesystem::path& state, const geometry::Rect& r);
// A free name in `folder` for a download suggested as `suggested`: the name,
// then "base 2.ext", "base 3.ext", …
std::filesystem::path download_path(const std::filesystem::path& folder, const std::string& suggested);

}  // namespace artifacts
