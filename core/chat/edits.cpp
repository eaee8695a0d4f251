// core/chat/edits.cpp: patches, diffs and structured hunks as Edit views.
#include "core/chat/edits.h"

#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/central/text.h"
#include "core/central/unicode.h"
#include "core/chat/texts.h"
#include "core/i18n.h"

namespace chat {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kViewLines = 400;

std::string_view string_member(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : std::string_view();
}

std::uint32_t u32_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), UINT32_MAX));
  const std::int64_t v = it->get<std::int64_t>();
  return v < 0 ? 0 : static_cast<std::uint32_t>(std::min<std::int64_t>(v, UINT32_MAX));
}

void add_line(std::vector<Hunk>& hunks, std::string_view line) {
  if (hunks.empty()) hunks.push_back({});
  if (auto kept = patch_line(line)) hunks.back().lines.push_back(std::move(*kept));
}

// The number after the sign of a hunk header token ("-12,3" or "+4"), 0 when
// it is not a u32.
std::uint32_t header_number(std::string_view token) {
  token.remove_prefix(1);
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  token = token.substr(0, token.find(','));
  if (token.empty() || token.size() > 10) return 0;
  std::uint64_t n = 0;
  for (char c : token) {
    if (!central::uc::ascii_digit(c)) return 0;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n > UINT32_MAX ? 0 : static_cast<std::uint32_t>(n);
}

Hunk hunk_header(std::string_view line) {
  Hunk hunk;
  std::string_view rest = line.substr(2);
  while (true) {
    rest = central::uc::trim(rest);
    if (rest.empty()) break;
    std::size_t end = 0;
    while (end < rest.size() && central::uc::space_at(rest, end) == 0) ++end;
    const std::string_view token = rest.substr(0, end);
    rest.remove_prefix(end);
    if (token == "@@") break;
    if (token.front() == '-') hunk.old_start = header_number(token);
    if (token.front() == '+') hunk.new_start = header_number(token);
  }
  return hunk;
}

}  // namespace

std::optional<std::string> patch_line(std::string_view line) {
  if (line.empty()) return std::string(" ");
  if (line.front() == ' ' || line.front() == '+' || line.front() == '-') return std::string(line);
  return std::nullopt;
}

ToolView edit_view(std::string path, std::vector<Hunk> hunks, bool created) {
  ToolView::Edit edit{std::move(path), {}, 0, 0, created};
  std::size_t total = 0;
  for (const Hunk& hunk : hunks) {
    total += hunk.lines.size();
    for (const std::string& line : hunk.lines) {
      if (line.starts_with('+')) ++edit.added;
      if (line.starts_with('-')) ++edit.removed;
    }
  }
  if (total > kViewLines) {
    std::size_t budget = kViewLines;
    std::vector<Hunk> kept;
    for (Hunk& hunk : hunks) {
      if (budget == 0) break;
      if (hunk.lines.size() > budget) hunk.lines.resize(budget);
      budget -= hunk.lines.size();
      kept.push_back(std::move(hunk));
    }
    kept.back().lines.push_back(i18n::translate(" … %{n} lines omitted …", {{"n", std::to_string(total - kViewLines)}}));
    hunks = std::move(kept);
  }
  edit.hunks = std::move(hunks);
  return edit;
}

std::vector<std::string> signed_lines(std::string_view text, char sign) {
  std::vector<std::string> out;
  for (std::string_view line : text::lines(text)) out.push_back(sign + std::string(line));
  return out;
}

Hunk structured_patch_hunk(const Json& element) {
  Hunk hunk;
  if (!element.is_object()) return hunk;
  hunk.old_start = u32_member(element, "oldStart");
  hunk.new_start = u32_member(element, "newStart");
  const auto lines = element.find("lines");
  if (lines == element.end() || !lines->is_array()) return hunk;
  for (const Json& line : *lines)
    if (line.is_string())
      if (auto kept = patch_line(line.get_ref<const std::string&>())) hunk.lines.push_back(std::move(*kept));
  return hunk;
}

ToolView structured_patch_view(std::string path, const Json& patch, bool created) {
  std::vector<Hunk> hunks;
  if (patch.is_array())
    for (const Json& element : patch) hunks.push_back(structured_patch_hunk(element));
  return edit_view(std::move(path), std::move(hunks), created);
}

std::vector<FileChange> parse_patch(std::string_view text) {
  std::vector<FileChange> files;
  auto after = [](std::string_view line, std::string_view prefix) -> std::optional<std::string> {
    if (!line.starts_with(prefix)) return std::nullopt;
    return std::string(central::uc::trim(line.substr(prefix.size())));
  };
  for (std::string_view line : text::lines(text)) {
    if (auto path = after(line, "*** Update File: ")) {
      files.push_back({std::move(*path), {}, false});
    } else if (auto deleted = after(line, "*** Delete File: ")) {
      files.push_back({std::move(*deleted), {}, false});
    } else if (auto added = after(line, "*** Add File: ")) {
      files.push_back({std::move(*added), {Hunk{0, 1, {}}}, true});
    } else if (auto moved = after(line, "*** Move to: ")) {
      if (!files.empty()) files.back().path = std::move(*moved);
    } else if (line.starts_with("*** End Patch")) {
      break;
    } else if (line.starts_with("***") || files.empty()) {
      continue;
    } else if (line.starts_with("@@")) {
      files.back().hunks.push_back({});
    } else {
      add_line(files.back().hunks, line);
    }
  }
  return files;
}

ToolView patch_view(std::string_view text) {
  std::vector<FileChange> files = parse_patch(text);
  if (files.empty()) return ToolView::Other{first_line_summary(text)};
  FileChange& first = files.front();
  return edit_view(std::move(first.path), std::move(first.hunks), first.created);
}

ToolView view_of_change(std::string path, const Json& change) {
  if (change.is_object()) {
    const auto move = change.find("move_path");
    if (move != change.end() && move->is_string()) path = move->get<std::string>();
  }
  const std::string_view type = string_member(change, "type");
  if (type == "delete") return edit_view(std::move(path), {Hunk{1, 0, signed_lines(string_member(change, "content"), '-')}}, false);
  if (type == "add") return edit_view(std::move(path), {Hunk{0, 1, signed_lines(string_member(change, "content"), '+')}}, true);
  std::vector<Hunk> hunks;
  for (std::string_view line : text::lines(string_member(change, "unified_diff"))) {
    if (line.size() >= 2 && line.starts_with("@@")) {
      hunks.push_back(hunk_header(line));
    } else if (!hunks.empty()) {
      if (auto kept = patch_line(line)) hunks.back().lines.push_back(std::move(*kept));
    }
  }
  return edit_view(std::move(path), std::move(hunks), false);
}

}  // namespace chat
