// cli/daemon/window/grants.h: windows.json, the granted windows kept across
// daemon restarts. Only the window is kept; phase, drive, take-over, notes,
// asks and element references are not.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cli/daemon/runtime/state.h"
#include "cli/daemon/window/table.h"
#include "core/proto/window.h"

namespace windows {

std::filesystem::path grants_path();
// The file's text for these grants (key: the session id's text).
std::string grants_text(const std::map<std::string, window::WindowInfo>& grants);
// The grants a file's text holds; none when it is not a version-1 grants
// object (trailing text included). A grant given as an array of its six
// values reads too; a null frame value reads as 0.
std::optional<std::map<std::string, window::WindowInfo>> parse_grants(std::string_view text);
// Writes the file from the table; the caller holds the table lock. A failed
// write is logged.
void save_grants(Table& table);
// At start, once the sessions are back: the grants of sessions that still
// exist come back Live, and the file is rewritten with them. A damaged file
// is set aside first and restores nothing.
void load_grants(vorod::DaemonState& state);
// At every stop: the streams end, the grants stay in the file.
void release_all();
// A session removed for good: its slot goes and it stays gone.
void forget(const proto::SessionId& agent);
// How a granted window is driven.
window::WindowDrive drive_of(const window::WindowInfo& window);

}  // namespace windows
