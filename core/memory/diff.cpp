#include "core/memory/diff.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <unordered_map>

#include "core/memory/utilities.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace memory {

struct DiffLines {
  std::string text;
  std::vector<std::string_view> removed;
  std::vector<std::string_view> added;
};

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

// A hunk range read in place from byte `at` on, as parse_range() reads one
// (each part an optional "+" and decimal digits that fit in 32 bits, the
// count after a ","; 1 without it); `at` is left on the first byte after it.
// The caller checks what that byte is: a hunk header is read in one pass.
std::optional<std::pair<std::uint32_t, std::uint32_t>> read_range(std::string_view text, std::size_t& at) {
  std::uint32_t parts[2] = {0, 1};
  std::size_t i = at;
  for (std::size_t part = 0; part < 2; ++part) {
    if (part == 1) {
      if (i >= text.size() || text[i] != ',') break;
      ++i;
    }
    if (i < text.size() && text[i] == '+') ++i;
    const std::size_t digits = i;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
      const unsigned digit = static_cast<unsigned char>(text[i]) - static_cast<unsigned>('0');
      if (digit > 9) break;
      value = value * 10 + digit;
      if (value > UINT32_MAX) return std::nullopt;
    }
    if (i == digits) return std::nullopt;
    parts[part] = static_cast<std::uint32_t>(value);
  }
  at = i;
  return std::make_pair(parts[0], parts[1]);
}

// The ranges of a hunk header, from the text after its "@@ -": the old one
// up to the first space, then "+" and the new one up to the next space or
// the end. None when either does not read.
std::optional<std::array<std::uint32_t, 4>> read_header(std::string_view rest) {
  std::size_t at = 0;
  const auto old_range = read_range(rest, at);
  if (!old_range || at >= rest.size() || rest[at] != ' ') return std::nullopt;
  ++at;
  if (at >= rest.size() || rest[at] != '+') return std::nullopt;
  ++at;
  const auto new_range = read_range(rest, at);
  if (!new_range || (at < rest.size() && rest[at] != ' ')) return std::nullopt;
  return std::array<std::uint32_t, 4>{old_range->first, old_range->second, new_range->first, new_range->second};
}

bool is_space_char(char32_t c) { return c == ' ' || (c >= 9 && c <= 13) || proto::is_space(c); }

// The bytes of some lines with every white space character left out, one
// at a time: two hunks are compared that way without building either.
class Squeezed {
 public:
  explicit Squeezed(std::span<const std::string_view> lines) : lines_(lines) {}

  // The next byte, or -1 after the last.
  int next() {
    for (;;) {
      if (pending_ > 0) {
        --pending_;
        return static_cast<unsigned char>(line_[at_++]);
      }
      if (at_ >= line_.size()) {
        if (index_ >= lines_.size()) return -1;
        line_ = lines_[index_++];
        at_ = 0;
        continue;
      }
      const auto byte = static_cast<unsigned char>(line_[at_]);
      if (byte < 0x80) {
        ++at_;
        if (byte == ' ' || (byte >= 9 && byte <= 13)) continue;
        return byte;
      }
      const utf8::Decoded d = utf8::decode(line_.substr(at_));
      if (proto::is_space(d.value)) {
        at_ += d.size;
      } else {
        pending_ = d.size;
      }
    }
  }

 private:
  std::span<const std::string_view> lines_;
  std::size_t index_ = 0;
  std::string_view line_;
  std::size_t at_ = 0;
  std::size_t pending_ = 0;
};

// Whether two lists of lines are the same once all white space is taken out.
bool same_without_spaces(std::span<const std::string_view> a, std::span<const std::string_view> b) {
  Squeezed x(a);
  Squeezed y(b);
  for (;;) {
    const int p = x.next();
    if (p != y.next()) return false;
    if (p < 0) return true;
  }
}

std::string join_lines(std::span<const std::string_view> lines, std::size_t from, std::size_t count) {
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
  std::size_t at = 0;
  const auto range = read_range(text, at);
  if (!range || at != text.size()) return std::nullopt;
  return range;
}

std::vector<ChangedFile> parse_diff(std::string_view diff) {
  auto owned = std::make_shared<DiffLines>();
  owned->text.assign(diff);
  const std::string_view text = owned->text;
  // Room for lines of 32 bytes on average, so that a big diff's tables do
  // not move while they grow; pages never filled are never touched.
  owned->removed.reserve(text.size() / 32);
  owned->added.reserve(text.size() / 32);
  std::vector<ChangedFile> files;
  // A file's hunks are gathered in `hunks` and moved into it, sized, when
  // the file ends. Lines only ever go to the newest hunk, so each hunk's
  // lines are the table entries from where it started to where the next
  // one starts.
  std::vector<Hunk> hunks;
  std::vector<std::pair<std::size_t, std::size_t>> starts;
  const auto end_file = [&] {
    if (files.empty()) return;
    std::vector<Hunk>& kept = files.back().hunks;
    kept.reserve(hunks.size());
    std::move(hunks.begin(), hunks.end(), std::back_inserter(kept));
    hunks.clear();
  };
  bool in_hunk = false;
  for_each_line(text, [&](std::string_view line) {
    const char first = line.empty() ? '\0' : line[0];
    if (first == 'd' && line.starts_with("diff --git ")) {
      end_file();
      files.emplace_back();
      in_hunk = false;
      return;
    }
    if (files.empty()) return;
    ChangedFile& file = files.back();
    if (first == '@' && line.starts_with("@@ -")) {
      const auto ranges = read_header(line.substr(4));
      if (!ranges) return;
      Hunk& hunk = hunks.emplace_back();
      hunk.old_start = (*ranges)[0];
      hunk.old_count = (*ranges)[1];
      hunk.new_start = (*ranges)[2];
      hunk.new_count = (*ranges)[3];
      starts.emplace_back(owned->removed.size(), owned->added.size());
      in_hunk = true;
      return;
    }
    if (in_hunk) {
      if (first == '-') owned->removed.push_back(line.substr(1));
      else if (first == '+') owned->added.push_back(line.substr(1));
      return;
    }
    if (line.starts_with("new file mode")) file.new_file = true;
    else if (line.starts_with("deleted file mode")) file.deleted = true;
    else if (line.starts_with("--- a/") || line.starts_with("+++ b/")) file.path = std::string(line.substr(6));
  });
  end_file();
  // No more room kept than growing would have left.
  for (std::vector<std::string_view>* table : {&owned->removed, &owned->added}) {
    if (table->capacity() > 2 * table->size() + 64) table->shrink_to_fit();
  }
  const std::span<const std::string_view> removed(owned->removed);
  const std::span<const std::string_view> added(owned->added);
  std::size_t next = 0;
  for (ChangedFile& file : files) {
    for (Hunk& hunk : file.hunks) {
      const auto [removed_from, added_from] = starts[next];
      ++next;
      const std::size_t removed_to = next < starts.size() ? starts[next].first : removed.size();
      const std::size_t added_to = next < starts.size() ? starts[next].second : added.size();
      hunk.removed = removed.subspan(removed_from, removed_to - removed_from);
      hunk.added = added.subspan(added_from, added_to - added_from);
      hunk.lines = owned;
    }
  }
  std::erase_if(files, [](const ChangedFile& f) { return f.path.empty(); });
  return files;
}

bool Hunk::operator==(const Hunk& other) const {
  return std::ranges::equal(removed, other.removed) && std::ranges::equal(added, other.added) &&
         old_start == other.old_start && old_count == other.old_count && new_start == other.new_start &&
         new_count == other.new_count;
}

std::vector<Pair> corrections(const std::vector<ChangedFile>& agent, const std::vector<ChangedFile>& later) {
  struct Range {
    std::uint32_t start;
    std::uint64_t end;  // exclusive
    const Hunk* hunk;
  };
  std::vector<Pair> out;
  // The first agent file of each path.
  std::unordered_map<std::string_view, const ChangedFile*> by_path;
  by_path.reserve(agent.size());
  for (const ChangedFile& a : agent) by_path.try_emplace(a.path, &a);
  std::vector<Range> ranges;
  for (const ChangedFile& file : later) {
    if (file.new_file || file.deleted) continue;
    const auto mine = by_path.find(file.path);
    if (mine == by_path.end()) continue;
    ranges.clear();
    for (const Hunk& h : mine->second->hunks) {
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
      if (same_without_spaces(h.removed, h.added)) continue;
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
