#include "core/memory/diff.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/memory/utilities.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace memory {
namespace {

constexpr std::uint32_t kMaxHunkLines = 80;
constexpr std::size_t kQuotedInsertLines = 2;
constexpr std::size_t kMaxPathBytes = 160;
constexpr std::size_t kMaxPaths = 8;

// Calls fn for each line of `text`, a "\r" before its "\n" dropped.
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    fn(line);
    start = end + 1;
  }
}

std::optional<std::uint32_t> parse_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_space_char(char32_t c) { return c == ' ' || (c >= 9 && c <= 13) || proto::is_space(c); }

// The lines with every white space removed, concatenated.
std::string squeezed(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    utf8::for_each(line, [&](const utf8::Decoded& d, std::size_t at) {
      if (!is_space_char(d.value)) out.append(line, at, d.size);
    });
  }
  return out;
}

std::string join_lines(const std::vector<std::string>& lines, std::size_t from, std::size_t count) {
  std::string out;
  for (std::size_t i = from; i < lines.size() && i < from + count; ++i) {
    if (i > from) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

bool has_extension(std::string_view piece) {
  const std::size_t dot = piece.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = piece.substr(dot + 1);
  return !ext.empty() && ext.size() <= 5 &&
         std::all_of(ext.begin(), ext.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_range(std::string_view text) {
  const std::size_t comma = text.find(',');
  const std::optional<std::uint32_t> start = parse_number(text.substr(0, comma));
  const std::optional<std::uint32_t> count =
      comma == std::string_view::npos ? std::optional<std::uint32_t>(1) : parse_number(text.substr(comma + 1));
  if (!start || !count) return std::nullopt;
  return std::make_pair(*start, *count);
}

std::vector<ChangedFile> parse_diff(std::string_view diff) {
  std::vector<ChangedFile> files;
  bool in_hunk = false;
  for_each_line(diff, [&](std::string_view line) {
    if (line.starts_with("diff --git ")) {
      files.emplace_back();
      in_hunk = false;
      return;
    }
    if (files.empty()) return;
    ChangedFile& file = files.back();
    if (line.starts_with("@@ -")) {
      const std::string_view rest = line.substr(4);
      const std::size_t space = rest.find(' ');
      if (space == std::string_view::npos) return;
      std::string_view second = rest.substr(space + 1);
      second = second.substr(0, second.find(' '));
      if (!second.starts_with('+')) return;
      const auto old_range = parse_range(rest.substr(0, space));
      const auto new_range = parse_range(second.substr(1));
      if (!old_range || !new_range) return;
      Hunk hunk;
      hunk.old_start = old_range->first;
      hunk.old_count = old_range->second;
      hunk.new_start = new_range->first;
      hunk.new_count = new_range->second;
      file.hunks.push_back(std::move(hunk));
      in_hunk = true;
      return;
    }
    if (in_hunk) {
      if (line.empty() || file.hunks.empty()) return;
      if (line[0] == '-') file.hunks.back().removed.emplace_back(line.substr(1));
      else if (line[0] == '+') file.hunks.back().added.emplace_back(line.substr(1));
      return;
    }
    if (line.starts_with("new file mode")) file.new_file = true;
    else if (line.starts_with("deleted file mode")) file.deleted = true;
    else if (line.starts_with("--- a/") || line.starts_with("+++ b/")) file.path = std::string(line.substr(6));
  });
  std::erase_if(files, [](const ChangedFile& f) { return f.path.empty(); });
  return files;
}

std::vector<Pair> corrections(const std::vector<ChangedFile>& agent, const std::vector<ChangedFile>& later) {
  struct Range {
    std::uint32_t start;
    std::uint64_t end;  // exclusive
    const Hunk* hunk;
  };
  std::vector<Pair> out;
  for (const ChangedFile& file : later) {
    if (file.new_file || file.deleted) continue;
    auto mine = std::find_if(agent.begin(), agent.end(), [&](const ChangedFile& a) { return a.path == file.path; });
    if (mine == agent.end()) continue;
    std::vector<Range> ranges;
    for (const Hunk& h : mine->hunks) {
      if (h.new_count > 0) ranges.push_back(Range{h.new_start, std::uint64_t{h.new_start} + h.new_count, &h});
    }
    if (ranges.empty()) continue;
    for (const Hunk& h : file.hunks) {
      if (std::uint64_t{h.old_count} + h.new_count > kMaxHunkLines) continue;
      const std::uint64_t old_end = std::uint64_t{h.old_start} + h.old_count;
      auto touched = std::find_if(ranges.begin(), ranges.end(), [&](const Range& r) {
        if (h.old_count > 0) return h.old_start < r.end && r.start < old_end;
        return h.old_start >= r.start && h.old_start < r.end;
      });
      if (touched == ranges.end()) continue;
      if (squeezed(h.removed) == squeezed(h.added)) continue;
      std::string agent_text;
      if (!h.removed.empty()) {
        agent_text = join_lines(h.removed, 0, h.removed.size());
      } else {
        agent_text = join_lines(touched->hunk->added, h.old_start - touched->start, kQuotedInsertLines);
      }
      out.push_back(make_pair(file.path, h.old_start, agent_text, join_lines(h.added, 0, h.added.size()), false));
    }
  }
  return out;
}

bool is_doc_path(std::string_view path) {
  std::string lower(path);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t slash = lower.rfind('/');
  const std::string_view name =
      slash == std::string::npos ? std::string_view(lower) : std::string_view(lower).substr(slash + 1);
  if (name.size() >= 3) {
    for (std::string_view ext : {".md", ".mdx", ".markdown", ".rst", ".txt", ".adoc"}) {
      if (name.ends_with(ext)) return true;
    }
    if (name.starts_with("changelog")) return true;
  }
  return lower.starts_with("docs/") || lower.find("/docs/") != std::string::npos;
}

std::vector<std::string> paths_in(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  std::size_t at = 0;
  const auto take = [&](std::size_t end) {
    std::string_view piece = text.substr(start, end - start);
    while (!piece.empty() && std::string_view(".:!?").find(piece.back()) != std::string_view::npos) {
      piece.remove_suffix(1);
    }
    if (piece.empty() || piece.find("://") != std::string_view::npos || piece.size() > kMaxPathBytes) return;
    if (piece.find('/') == std::string_view::npos && !has_extension(piece)) return;
    if (!out.empty() && out.back() == piece) return;
    if (out.size() < kMaxPaths) out.emplace_back(piece);
  };
  while (at < text.size()) {
    const utf8::Decoded d = utf8::decode(text.substr(at));
    const bool cut = is_space_char(d.value) ||
                     (d.value < 0x80 && std::string_view("\"'(),;`").find(static_cast<char>(d.value)) !=
                                            std::string_view::npos);
    if (cut) {
      if (at > start) take(at);
      start = at + d.size;
    }
    at += d.size;
  }
  if (at > start) take(at);
  return out;
}

}  // namespace memory
