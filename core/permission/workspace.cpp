#include "core/permission/workspace.h"

namespace permission {

std::string home_folder() { return "/tmp"; }
std::string resolve_path(const std::optional<std::string>&, std::string_view path) { return std::string(path); }
const std::string& base_folder(const Workspace& ws) { return ws.root ? *ws.root : ws.cwd; }
bool is_under(std::string_view, std::string_view) { return false; }
std::string show_path(const Workspace&, std::string_view path) { return std::string(path); }
std::string outside_phrase(bool) { return {}; }
std::string targets_phrase(bool, const std::vector<std::string>&) { return {}; }
Undo undo_for_paths(const Workspace&, const std::vector<std::string>&) { return Undo::No; }
bool same_folder(const Workspace&, std::string_view) { return false; }
bool is_scratch(const Workspace&, std::string_view) { return false; }
bool may_hold_passwords(std::string_view) { return false; }
std::string url_host(std::string_view) { return {}; }
std::string undo_sentence(Undo) { return {}; }

}  // namespace permission
