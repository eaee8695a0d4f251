/*
 * Turns what tools and vendors print into version strings and Change records. version_in finds the
 * number in loose text, and the changelog readers use it on headings and tags. In the two
 * line-based formats a heading opens a Change and the items below it go through clean_note into
 * the newest one; in the JSON format each release makes its own. Changes keep the order of the
 * input, unsorted. compare_versions gives the order that is_newer builds on.
 */
#include "core/shipyard/versions.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/utf8.h"
#include "core/version_text.h"

namespace shipyard {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kItemsPerVersion = 12;
constexpr std::size_t kNoteChars = 240;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool starts_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// The lines of `text`, each without its line break and a "\r" before it.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  // A final line break adds no empty line, while one in the middle does: "a\r\n\nb\n" gives "a",
  // "" and "b". The lines are views, so `text` must outlive them.
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

void add_item(std::vector<Change>& changes, std::string_view rest) {
  // Items before the first version heading have no Change to go to and are dropped, as are those
  // past the limit.
  if (changes.empty() || changes.back().items.size() >= kItemsPerVersion) return;
  changes.back().items.push_back(clean_note(rest));
}

}  // namespace

std::optional<std::string> version_in(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !is_space(text[end])) ++end;
    std::string_view word = text.substr(i, end - i);
    // Moved on before the word is trimmed, so that each `continue` below goes to the next word.
    i = end;
    constexpr std::string_view kTrimmed = "\"'(),:;";
    while (!word.empty() && kTrimmed.find(word.front()) != std::string_view::npos) word.remove_prefix(1);
    while (!word.empty() && kTrimmed.find(word.back()) != std::string_view::npos) word.remove_suffix(1);
    while (!word.empty() && word.front() == 'v') word.remove_prefix(1);
    // "(v1.2.3)," has become 1.2.3 by now. A word such as "version" loses its "v" too, but fails
    // the digit test.
    if (word.empty() || !is_digit(word.front()) || word.find('.') == std::string_view::npos) continue;
    const bool clean = std::all_of(word.begin(), word.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+';
    });
    if (clean) return std::string(word);
  }
  return std::nullopt;
}

std::optional<std::string> leading_version(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && (is_digit(text[n]) || text[n] == '.')) ++n;
  std::string_view head = text.substr(0, n);
  while (!head.empty() && head.back() == '.') head.remove_suffix(1);
  // The suffix is not kept: "1.2.3-beta" gives 1.2.3. "1." loses its final dot and then holds
  // none, so it gives nothing.
  if (head.empty() || !is_digit(head.front()) || head.find('.') == std::string_view::npos) return std::nullopt;
  return std::string(head);
}

bool is_plain_version(std::string_view text) {
  std::optional<std::string> found = version_in(text);
  // version_in trims what it finds, so comparing with the whole text turns down "v1.2.3", " 1.2.3"
  // and "1.2.3 x".
  if (!found || *found != text) return false;
  return text.back() != '.' && text.find("..") == std::string_view::npos;
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  const version_text::Version va = version_text::parse(a);
  const version_text::Version vb = version_text::parse(b);
  const std::size_t parts = std::max(va.numbers.size(), vb.numbers.size());
  for (std::size_t i = 0; i < parts; ++i) {
    // A missing part counts as 0, which makes 1.2 and 1.2.0 equal and 1.2.1 newer than 1.2.
    const std::uint64_t x = i < va.numbers.size() ? va.numbers[i] : 0;
    const std::uint64_t y = i < vb.numbers.size() ? vb.numbers[i] : 0;
    if (x != y) return x <=> y;
  }
  if (!va.suffix && !vb.suffix) return std::strong_ordering::equal;
  if (!va.suffix) return std::strong_ordering::greater;
  if (!vb.suffix) return std::strong_ordering::less;
  return va.suffix->compare(*vb.suffix) <=> 0;
}

bool is_newer(std::string_view a, std::string_view b) { return compare_versions(a, b) > 0; }

std::string clean_note(std::string_view line) {
  std::string text;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '`') continue;
    // Only a doubled star is a bold mark; a single one stays in the text.
    if (line[i] == '*' && i + 1 < line.size() && line[i + 1] == '*') {
      ++i;
      continue;
    }
    text += line[i];
  }
  // Unwraps one link a pass, "[docs](url) moved" becoming "docs moved". Each pass shortens the
  // text, so the loop ends; brackets that do not pair up are left as they are.
  for (;;) {
    const std::size_t mid = text.find("](");
    if (mid == std::string::npos) break;
    const std::size_t open = text.rfind('[', mid);
    const std::size_t close = text.find(')', mid);
    if (open == std::string::npos || close == std::string::npos) break;
    text = text.substr(0, open) + text.substr(open + 1, mid - open - 1) + text.substr(close + 1);
  }
  if (!text.empty() && text.back() == ')') {
    const std::size_t credit = text.rfind(" (");
    // "Fix paste (#123)" becomes "Fix paste", but "Fix paste (on Linux)" keeps its ending, since
    // only "@" or "#" marks a credit.
    if (credit != std::string::npos && credit + 2 < text.size() && (text[credit + 2] == '@' || text[credit + 2] == '#')) {
      text.resize(credit);
    }
  }
  std::string trimmed(trim(text));
  // One character is held back for the ellipsis, so the result is 240 characters, not 241. The
  // count is in characters, not bytes.
  if (utf8::count(trimmed) > kNoteChars) return std::string(utf8::prefix(trimmed, kNoteChars - 1)) + "…";
  return trimmed;
}

std::vector<Change> changes_from_markdown(std::string_view text) {
  std::vector<Change> changes;
  for (std::string_view line : lines_of(text)) {
    if (starts_with(line, "## ")) {
      if (std::optional<std::string> version = version_in(line.substr(3))) changes.push_back({*version, {}});
    } else if (starts_with(line, "- ") || starts_with(line, "* ")) {
      add_item(changes, line.substr(2));
    }
  }
  return changes;
}

std::vector<Change> changes_from_colon_list(std::string_view text) {
  std::vector<Change> changes;
  for (std::string_view raw : lines_of(text)) {
    const std::string_view line = trim(raw);
    if (line.empty()) continue;
    if (line.back() == ':') {
      const std::string_view head = line.substr(0, line.size() - 1);
      // A sentence such as "Bug fixes:" is no heading; the version above it stays open for the
      // items that follow.
      if (head.find(' ') != std::string_view::npos) continue;
      if (std::optional<std::string> version = version_in(head)) changes.push_back({*version, {}});
    } else if (starts_with(line, "\u00b7 ")) {
      add_item(changes, line.substr(std::string_view("\u00b7 ").size()));
    }
  }
  return changes;
}

std::vector<Change> changes_from_releases(std::string_view text, std::string_view prefix) {
  std::vector<Change> changes;
  Result<Json> parsed = json::parse(text);
  if (!parsed || !parsed->is_array()) return changes;
  for (const Json& release : *parsed) {
    if (!release.is_object()) continue;
    // A flag that is absent or not a boolean counts as false, so the release is kept.
    auto flag = [&](const char* key) {
      auto it = release.find(key);
      return it != release.end() && it->is_boolean() && it->get<bool>();
    };
    if (flag("draft") || flag("prerelease")) continue;
    auto tag = release.find("tag_name");
    if (tag == release.end() || !tag->is_string()) continue;
    std::string_view name = tag->get_ref<const std::string&>();
    while (!prefix.empty() && starts_with(name, prefix)) name.remove_prefix(prefix.size());
    std::optional<std::string> version = version_in(name);
    if (!version) continue;
    Change change{*version, {}};
    auto body = release.find("body");
    // A named copy, because the lines taken from it below are views into it.
    const std::string text_body = body != release.end() && body->is_string() ? body->get<std::string>() : "";
    for (std::string_view line : lines_of(text_body)) {
      std::string lower(line);
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      // Ends this release's notes: the thanks line and everything after it are left out.
      if (lower.find("thank you to") != std::string::npos) break;
      if (!starts_with(line, "- ") && !starts_with(line, "* ")) continue;
      std::string item = clean_note(line.substr(2));
      // Passes over bullets that start with a user name or only introduce a list.
      if (item.empty() || item.front() == '@' || item.back() == ':') continue;
      if (change.items.size() < kItemsPerVersion) change.items.push_back(std::move(item));
    }
    // Added even with no items, so the version itself is still listed.
    changes.push_back(std::move(change));
  }
  return changes;
}

std::optional<std::string> version_from_status(std::string_view text, const std::optional<std::string>& installed) {
  Result<Json> parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto message = parsed->find("message");
  if (message == parsed->end() || !message->is_string()) return std::nullopt;
  const std::string& said = message->get_ref<const std::string&>();
  // A number in the message wins over the word "latest"; only a message without one falls back to
  // `installed`, which may be none.
  if (std::optional<std::string> version = version_in(said)) return version;
  std::string lower = said;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.find("latest") != std::string::npos) return installed;
  return std::nullopt;
}

}  // namespace shipyard
