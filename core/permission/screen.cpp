#include "core/permission/screen.h"

namespace permission {

std::optional<Request> read_screen_prompt(std::string_view, const Workspace&) { return std::nullopt; }
bool is_answer_option(std::string_view) { return false; }
std::optional<std::string_view> edited_path(std::string_view) { return std::nullopt; }
bool is_frame_char(char32_t) { return false; }
std::vector<std::string_view> screen_lines(std::string_view) { return {}; }
std::vector<std::string_view> path_words(std::string_view) { return {}; }

}  // namespace permission
