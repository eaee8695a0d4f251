// core/lists/lenient.h: lists read one element at a time, where an element
// that cannot be read is skipped and the others are kept in their order:
// a project's board file, the desktop helper's window list, and the test
// for the app bundle a mobile build made.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/board.h"
#include "core/proto/window.h"

namespace lenient {

// The board posts of a board file's text, one compact JSON post a line;
// blank lines and lines that are not a valid post are passed over.
std::vector<proto::BoardPost> board_lines(std::string_view text);

// The windows of the desktop helper's list. "id" must be a whole number of
// 0 or more (its low 32 bits kept) and "pid" a whole number (negative ones
// allowed), else the element is skipped; "app", "bundle" and "title" are
// taken when they are texts, "x", "y", "w" and "h" when they are numbers,
// and are empty or 0 otherwise.
std::vector<window::WindowInfo> window_entries(const nlohmann::ordered_json& list);

// Whether `p` is an app a build made: a plain last name other than "..",
// whose extension is exactly "app" (not a leading dot) and which does not
// hold "Tests".
bool is_built_app(const std::filesystem::path& p);

}  // namespace lenient
