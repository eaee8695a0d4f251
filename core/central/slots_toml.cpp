// The string values of a TOML text with the byte range of each literal. The
// only unit that includes toml++ (heavy, header-only here, without
// exceptions); everything else sees plain TomlString records.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
// The reader asserts on some malformed keys it then reports as errors
// anyway; a user's broken file must give that error, never abort the daemon.
#define TOML_ASSERT(expr) static_cast<void>(0)
#include <toml++/toml.h>

#include <algorithm>

#include "core/central/slots.h"
#include "core/toml.h"

namespace secret {
namespace {

using toml_read::Lines;

// The end of the string literal that starts at `at` (just past its closing
// quotes), or `at` when no literal starts there.
std::size_t literal_end(std::string_view text, std::size_t at) {
  if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return at;
  const char q = text[at];
  const bool escapes = q == '"';
  const std::string triple(3, q);
  if (text.substr(at, 3) == triple) {
    std::size_t i = at + 3;
    while (i < text.size()) {
      if (escapes && text[i] == '\\') {
        i += 2;
        continue;
      }
      if (text.substr(i, 3) == triple) {
        // Up to two quotes may close the content right before the delimiter.
        std::size_t end = i + 3;
        for (int extra = 0; extra < 2 && end < text.size() && text[end] == q; ++extra) ++end;
        return end;
      }
      ++i;
    }
    return text.size();
  }
  std::size_t i = at + 1;
  while (i < text.size() && text[i] != q && text[i] != '\n') {
    i += escapes && text[i] == '\\' ? 2 : 1;
  }
  return std::min(i + 1, text.size());
}

// The start of the literal the reader placed at `at`: its columns may run
// past the true place after wide characters, so the quote is looked for
// back to the line start and then forward.
std::size_t literal_start(std::string_view text, std::size_t at) {
  if (at < text.size() && (text[at] == '"' || text[at] == '\'')) return at;
  std::size_t i = at;
  while (i < text.size() && text[i] != '\n' && text[i] != '"' && text[i] != '\'') ++i;
  return i;
}

struct Walker {
  std::string_view text;
  const Lines& lines;
  std::vector<std::string> path;
  std::vector<TomlString> out;

  void node(const toml::node& n) {
    if (const auto* t = n.as_table()) {
      for (const auto& [key, child] : *t) {
        path.emplace_back(key.str());
        node(child);
        path.pop_back();
      }
    } else if (const auto* a = n.as_array()) {
      for (std::size_t i = 0; i < a->size(); ++i) {
        path.push_back(std::to_string(i));
        node(*a->get(i));
        path.pop_back();
      }
    } else if (const auto* s = n.as_string()) {
      const auto& src = s->source();
      if (src.begin.line == 0) return;
      const std::size_t start = literal_start(text, lines.offset(src.begin.line, src.begin.column));
      const std::size_t end = literal_end(text, start);
      if (end <= start) return;
      out.push_back({path, start, end, std::string(s->get())});
    }
  }
};

std::optional<std::size_t> place(const Lines& lines, const toml::source_region& src) {
  if (src.begin.line == 0) return std::nullopt;
  return lines.offset(src.begin.line, src.begin.column);
}

}  // namespace

Result<std::vector<TomlString>> toml_strings(std::string_view text) {
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) return Error(std::string(parsed.error().description()));
  const Lines lines(text);
  Walker walker{text, lines, {}, {}};
  walker.node(parsed.table());
  // The reader's tables are sorted by key; the document order is the source order.
  std::stable_sort(walker.out.begin(), walker.out.end(),
                   [](const TomlString& a, const TomlString& b) { return a.start < b.start; });
  return std::move(walker.out);
}

TomlOutline toml_outline(std::string_view text) {
  TomlOutline out;
  toml::parse_result parsed = toml::parse(text);
  const Lines lines(text);
  if (!parsed) {
    out.error = TomlOutline::Error{std::string(parsed.error().description()), place(lines, parsed.error().source())};
    return out;
  }
  const toml::table& root = parsed.table();
  if (const toml::table* servers = root.get_as<toml::table>("mcp_servers")) {
    out.has_servers = true;
    out.servers_at = place(lines, servers->source());
    // The reader sorts keys; each key's own place gives the written order.
    std::vector<std::pair<std::size_t, TomlOutline::Server>> found;
    for (const auto& [key, value] : *servers) {
      const toml::table* server = value.as_table();
      if (server == nullptr) continue;
      const std::size_t order = place(lines, key.source()).value_or(text.size());
      found.push_back({order,
                       {std::string(key.str()), place(lines, value.source()),
                        server->contains("command") || server->contains("url")}});
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& f : found) out.servers.push_back(std::move(f.second));
  }
  for (const auto& [key, value] : root) {
    if (const auto* s = value.as_string()) out.root_strings.emplace_back(std::string(key.str()), s->get());
  }
  return out;
}

}  // namespace secret
