/*
 * Separate helpers that pull usable facts out of loosely formed input: folder entries, server
 * settings, version strings and Markdown text. They share no state, and bad input gives an empty
 * result, nullopt or false rather than an error. Version checks go through parse_version(), while
 * markdown_imports() takes text apart into lines, then words, then references.
 */
#include "core/central/listing.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/central/text.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace central {
namespace {

namespace fs = std::filesystem;

// A non-empty run of decimal digits that fits in 32 bits.
std::optional<std::uint32_t> u32(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // from_chars stops quietly at the first character that is no digit, so the end is checked as
  // well. 4294967296 is one too large and gives nullopt.
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

bool version_char(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// The first run of digits and dots that holds a dot and does not start with one.
std::optional<std::string_view> version_run(std::string_view text) {
  // A run that does not qualify is skipped whole: "tool 2 v1.4.0" passes over "2" and gives
  // "1.4.0", and ".5" gives nothing, not "5".
  std::size_t i = 0;
  while (i < text.size()) {
    if (!version_char(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && version_char(text[end])) ++end;
    std::string_view run = text.substr(i, end - i);
    if (run.front() != '.' && run.find('.') != std::string_view::npos) return run;
    i = end;
  }
  return std::nullopt;
}

}  // namespace

// A folder that cannot be opened gives an empty list, and an error partway keeps the entries found
// so far. Sorting is needed because the directory order is unspecified.
std::vector<fs::path> list_dir(const fs::path& folder, bool include_hidden) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  // Stepped by hand because the increment of a range-based for throws on an error.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& entry = it->path();
    if (!include_hidden && entry.filename().native().starts_with('.')) continue;
    out.push_back(entry);
  }
  // Entries of one folder share their prefix, so the byte order of the whole
  // paths is the byte order of the names.
  std::stable_sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return out;
}

// An address wins over a command line. Otherwise the command and its string arguments are joined
// by spaces: "npx" with ["-y", 3, "pkg"] gives "npx -y pkg".
std::string mcp_summary(const nlohmann::ordered_json& entry) {
  if (entry.is_object()) {
    for (const char* member : {"url", "serverUrl", "httpUrl"}) {
      auto it = entry.find(member);
      if (it == entry.end()) continue;
      if (it->is_string()) return it->get<std::string>();
      // The first member present decides. If it is not a string, the later names are not tried and
      // the command is used.
      break;
    }
  }
  std::string out;
  if (entry.is_object()) {
    if (auto command = entry.find("command"); command != entry.end() && command->is_string()) {
      out = command->get<std::string>();
    }
    if (auto args = entry.find("args"); args != entry.end() && args->is_array()) {
      for (const auto& arg : *args) {
        if (!arg.is_string()) continue;
        out += ' ';
        out += arg.get<std::string>();
      }
    }
  }
  return out;
}

std::optional<Semver> parse_version(std::string_view text) {
  std::optional<std::string_view> run = version_run(text);
  if (!run) return std::nullopt;
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t dot = run->find('.', start);
    pieces.push_back(run->substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::optional<std::uint32_t> major = u32(pieces[0]);
  // version_run() returns only runs holding a dot, so there are at least two pieces and this index
  // is valid.
  std::optional<std::uint32_t> minor = u32(pieces[1]);
  if (!major || !minor) return std::nullopt;
  std::uint32_t patch = 0;
  if (pieces.size() > 2) patch = u32(pieces[2]).value_or(0);
  return Semver{*major, *minor, patch};
}

// An unknown tool or an unreadable version on either side gives false. Both are parsed first
// because as text 1.10.0 would sort before 1.9.0.
bool tool_version_at_least(const std::map<Tool, std::string>& versions, Tool tool, std::string_view wanted) {
  auto it = versions.find(tool);
  if (it == versions.end()) return false;
  std::optional<Semver> have = parse_version(it->second);
  std::optional<Semver> need = parse_version(wanted);
  return have && need && *have >= *need;
}

bool is_markdown_name(std::string_view name) {
  if (name.empty() || name == ".." || name.find('/') != std::string_view::npos) return false;
  // The dot must not come first, so ".md" is refused, and the case must match, so "README.MD" is
  // too.
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "md";
}

}  // namespace central

namespace central {
namespace {

// The words of a line split at Unicode white space.
std::vector<std::string_view> words(std::string_view line) {
  // The views point into line. start is npos between words, and the last word is added after the
  // loop since no space ends it.
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  utf8::for_each(line, [&](const utf8::Decoded& d, std::size_t at) {
    if (proto::is_space(d.value)) {
      if (start != std::string_view::npos) out.push_back(line.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  });
  if (start != std::string_view::npos) out.push_back(line.substr(start));
  return out;
}

// "@docs/setup.md)," gives "docs/setup.md". A reference needs a slash or a dot, so a mention like
// "@team" is dropped, as is anything with a second @.
std::optional<std::string> import_reference(std::string_view word) {
  if (word.size() < 2 || word.front() != '@') return std::nullopt;
  // Punctuation goes before the dot test, or "@team." would pass for a file. The @ itself stays,
  // so "@.." shrinks to "@" and is refused as empty.
  while (word.size() > 1 && std::string_view(",.);`").find(word.back()) != std::string_view::npos) {
    word.remove_suffix(1);
  }
  std::string_view ref = word.substr(1);
  if (ref.empty()) return std::nullopt;
  if (ref.find_first_of("/.") == std::string_view::npos || ref.find('@') != std::string_view::npos) return std::nullopt;
  return std::string(ref);
}

}  // namespace

// References come in order of first appearance, each once.
std::vector<std::string> markdown_imports(std::string_view text) {
  std::vector<std::string> out;
  bool fenced = false;
  for (std::string_view line : text::lines(text)) {
    // An indented fence or one with a language name counts too. Each such line flips the state and
    // is not searched, so an unclosed fence hides the rest of the text.
    if (proto::trim(line).starts_with("```")) {
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    for (std::string_view word : words(line)) {
      std::optional<std::string> ref = import_reference(word);
      if (ref && std::find(out.begin(), out.end(), *ref) == out.end()) out.push_back(std::move(*ref));
    }
  }
  return out;
}

}  // namespace central
