/*
 * Three independent helpers that share no state. path_allowed passes a server through its switch,
 * its projects and its agent kinds in turn, and compares folders as text before it asks the file
 * system. pattern_matches cuts the pattern at its stars and looks for the pieces from left to
 * right. short_label rebuilds a custom command's text character by character.
 */
#include "core/permission/scope.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "core/proto/mcp.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace permission {
namespace {

namespace fs = std::filesystem;

// Equal text, or equal components with a trailing "/" making no difference.
bool same_text(const std::string& a, const std::string& b) {
  if (a == b) return true;
  // The loop stops at one character so that "/" stays the root.
  auto bare = [](std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
  };
  return bare(a) == bare(b);
}

std::optional<std::string> resolved(const std::string& path) {
  // With a null buffer realpath allocates the result, which must go back through free. It fails
  // for a path that does not exist.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

bool names_folder(const std::string& listed, const std::string& folder) {
  // Text comes first, so a folder that no longer exists still matches itself.
  if (same_text(listed, folder)) return true;
  std::optional<std::string> a = resolved(listed);
  std::optional<std::string> b = resolved(folder);
  return a && b && same_text(*a, *b);
}

}  // namespace

bool path_allowed(const proto::McpServer& server, const std::optional<std::string>& folder,
                  std::optional<proto::AgentKind> agent) {
  if (!server.enabled) return false;
  if (!server.projects.empty()) {
    if (!folder) return false;
    bool listed = false;
    for (const fs::path& project : server.projects) {
      if ((listed = names_folder(project.native(), *folder))) break;
    }
    if (!listed) return false;
  }
  if (!server.agents.empty()) {
    if (!agent) return false;
    bool listed = false;
    for (proto::AgentKind kind : server.agents) listed = listed || kind == *agent;
    if (!listed) return false;
  }
  return true;
}

bool pattern_matches(std::string_view pattern, std::string_view text) {
  if (pattern.ends_with("**")) {
    std::string_view head = pattern.substr(0, pattern.size() - 2);
    if (head.find('*') == std::string_view::npos && text == head) return true;
  }
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    std::size_t star = pattern.find('*', start);
    pieces.push_back(pattern.substr(start, star == std::string_view::npos ? std::string_view::npos : star - start));
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
  if (pieces.size() == 1) return text == pattern;
  if (!text.starts_with(pieces.front())) return false;
  std::string_view rest = text.substr(pieces.front().size());
  // Taking the leftmost hit leaves the most text for later pieces, so no backtracking is needed.
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    std::size_t at = rest.find(pieces[i]);
    if (at == std::string_view::npos) return false;
    rest.remove_prefix(at + pieces[i].size());
  }
  // Only what the earlier pieces left is tested, so pieces cannot overlap: "ab*ba" does not match
  // "aba".
  return rest.ends_with(pieces.back());
}

}  // namespace permission

std::pair<std::string, proto::AgentKind> short_label(proto::AgentKind kind, std::string_view text) {
  if (kind != proto::AgentKind::Custom) return {std::string(proto::label(kind)), kind};
  // Bullets count as white space; words are joined by single spaces.
  std::string cleaned;
  bool gap = false;
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t at) {
    if (d.value == U'\u2022' || d.value == U'\u00b7' || proto::is_space(d.value)) {
      // A gap is written only before the next word, so blanks at either end vanish.
      gap = !cleaned.empty();
      return;
    }
    if (gap) cleaned += ' ';
    gap = false;
    cleaned.append(text.substr(at, d.size));
  });
  if (cleaned.empty() || cleaned == proto::label(kind)) return {"Agent", kind};
  return {proto::truncate(cleaned, 40), kind};
}
