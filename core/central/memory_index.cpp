/*
 * Edits a memory index as plain text, line by line, with IndexLine::parse deciding which lines
 * count as entries. The lookup and both edits split the text, test each line against the file
 * name, and the edits join the kept lines again. Lines that do not parse are carried over
 * untouched, so prose and headings around the list survive an edit. No state is held between
 * calls.
 */
#include "core/central/memory_index.h"

#include "core/central/frontmatter.h"
#include "core/central/text.h"
#include "core/central/unicode.h"

namespace central {
namespace memory {
namespace {

using central::uc::trim;

bool is_entry_for(std::string_view line, std::string_view file) {
  const auto entry = IndexLine::parse(line);
  return entry && entry->file == file;
}

}  // namespace

std::optional<IndexLine> IndexLine::parse(std::string_view line) {
  std::string_view l = line;
  while (std::size_t n = uc::space_at(l, 0)) l.remove_prefix(n);
  // The size test comes before l[2] is read, so a bare "- " is refused without reading past the
  // end.
  if (!(l.starts_with("- ") || l.starts_with("* ")) || l.size() < 3 || l[2] != '[') return std::nullopt;
  const std::size_t close = l.find("](", 3);
  if (close == std::string_view::npos) return std::nullopt;
  const std::size_t paren = l.find(')', close + 2);
  if (paren == std::string_view::npos) return std::nullopt;
  const std::string_view target = l.substr(close + 2, paren - close - 2);
  // Web addresses and anchors are links of prose, not memory files.
  if (target.find("://") != std::string_view::npos || target.starts_with("#")) return std::nullopt;
  std::string_view rest = l.substr(paren + 1);
  while (std::size_t n = uc::space_at(rest, 0)) rest.remove_prefix(n);
  if (rest.starts_with("\u2014") || rest.starts_with("\u2013")) rest.remove_prefix(3);
  else if (rest.starts_with("- ")) rest.remove_prefix(2);
  else if (rest.starts_with(":")) rest.remove_prefix(1);
  // For "* [Build](build.md) – run first", close is 8 and paren is 18, which gives "Build",
  // "build.md" and "run first". The title keeps its inner spaces because only the target and hook
  // are trimmed.
  return IndexLine{std::string(l.substr(3, close - 3)), std::string(trim(target)), std::string(trim(rest))};
}

std::string IndexLine::to_line() const {
  std::string line = "- [" + title + "](" + file + ")";
  const std::string_view h = trim(hook);
  if (!h.empty()) line += " \u2014 " + std::string(h);
  return line;
}

std::vector<std::pair<std::uint32_t, IndexLine>> entries(std::string_view index) {
  std::vector<std::pair<std::uint32_t, IndexLine>> out;
  const auto ls = text::lines(index);
  for (std::size_t i = 0; i < ls.size(); ++i) {
    if (auto e = IndexLine::parse(ls[i])) out.emplace_back(static_cast<std::uint32_t>(i), std::move(*e));
  }
  return out;
}

std::optional<IndexLine> find_entry(std::string_view index, std::string_view file) {
  for (const auto& line : text::lines(index)) {
    auto e = IndexLine::parse(line);
    if (e && e->file == file) return e;
  }
  return std::nullopt;
}

// Drops every matching line, so duplicates of an entry go together, unlike upsert_entry, which
// rewrites only the first.
std::string remove_entry(std::string_view index, std::string_view file) {
  std::vector<std::string> kept;
  for (const auto& line : text::lines(index)) {
    if (!is_entry_for(line, file)) kept.emplace_back(line);
  }
  return frontmatter::join_lines(kept);
}

std::string upsert_entry(std::string_view index, std::string_view file, const IndexLine& entry) {
  std::vector<std::string> out;
  bool replaced = false;
  for (const auto& line : text::lines(index)) {
    if (!replaced && is_entry_for(line, file)) {
      out.push_back(entry.to_line());
      replaced = true;
    } else {
      out.emplace_back(line);
    }
  }
  if (!replaced) {
    while (!out.empty() && trim(out.back()).empty()) out.pop_back();
    out.push_back(entry.to_line());
  }
  return frontmatter::join_lines(out);
}

}  // namespace memory
}  // namespace central
