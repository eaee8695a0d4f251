// The entry of the checks, the JSON checks, and the checks every format gets
// (merge-conflict markers, the size budget). The TOML and Markdown branches
// are in validate_toml.cpp and validate_markdown.cpp.
#include "core/central/validate.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/central/frontmatter.h"
#include "core/central/json_strict.h"
#include "core/central/text.h"
#include "core/central/unicode.h"
#include "core/i18n.h"
#include "core/utf8.h"

namespace validate {
namespace {

using central::Diagnostic;
using central::Severity;
using json_strict::Value;
using Type = json_strict::Value::Type;

// The top-level keys Claude Code knows in its settings files; the order
// breaks ties between equally near suggestions.
constexpr std::array<std::string_view, 38> kClaudeSettingsKeys{
    "$schema", "apiKeyHelper", "autoMemoryEnabled", "autoUpdatesChannel", "awsCredentialExport", "awsAuthRefresh",
    "claudeMdExcludes", "cleanupPeriodDays", "env", "permissions", "model", "modelSettings", "hooks",
    "disableAllHooks", "statusLine", "subagentStatusLine", "outputStyle", "enabledPlugins", "extraKnownMarketplaces",
    "enableAllProjectMcpServers", "enabledMcpjsonServers", "disabledMcpjsonServers", "allowedMcpServers",
    "deniedMcpServers", "includeCoAuthoredBy", "forceLoginMethod", "forceLoginOrgUUID", "otelHeadersHelper",
    "spinnerTipsEnabled", "alwaysThinkingEnabled", "companyAnnouncements", "sandbox", "theme", "tui", "language",
    "respectGitignore", "fileSuggestion", "skipDangerousModePermissionPrompt"};

// check_hooks hands this list to closest, so the order settles ties between equally near names. An
// event absent from it is warned about only when it lies within two edits of a listed name.
constexpr std::array<std::string_view, 23> kClaudeHookEvents{
    "PreToolUse", "PostToolUse", "PostToolUseFailure", "PermissionRequest", "Notification", "UserPromptSubmit",
    "SessionStart", "SessionEnd", "Stop", "StopFailure", "SubagentStart", "SubagentStop", "PreCompact",
    "PostCompact", "TeammateIdle", "TaskCompleted", "ConfigChange", "WorktreeCreate", "WorktreeRemove",
    "InstructionsLoaded", "Setup", "Elicitation", "ElicitationResult"};

// Used in place of the Claude list for Codex's hooks.json; the names are compared in the same way.
constexpr std::array<std::string_view, 8> kCodexHookEvents{
    "SessionStart", "UserPromptSubmit", "PreToolUse", "PermissionRequest", "PostToolUse", "SubagentStart",
    "SubagentStop", "Stop"};

// The reader's phrases and the plain words that replace them, in the order
// the replacement goes.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kReaderPhrases{{
    {"expected `,` or `}`", "a comma or a } is missing"},
    {"expected `,` or `]`", "a comma or a ] is missing"},
    {"trailing comma", "extra comma"},
    {"EOF while parsing an object", "the file ended before the object closed"},
    {"EOF while parsing a string", "the file ended inside a text"},
    {"key must be a string", "the key must be in quotes"},
    {"expected value", "expected a value"},
    {"trailing characters", "text left after the end"},
}};

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// replaced again and the loop ends. `from` must not be empty: an empty needle matches everywhere
// and the text would grow without end.
void replace_all(std::string& text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

Diagnostic syntax_finding(const json_strict::SyntaxError& error) {
  std::string what = error.text();
  // The place travels in the diagnostic's own line and column, so the reader's " at line …" tail
  // is cut from the sentence before the phrases are translated.
  if (const std::size_t at = what.find(" at line "); at != std::string::npos) what.resize(at);
  for (const auto& [phrase, plain] : kReaderPhrases) replace_all(what, phrase, i18n::translate(plain));
  const Position at{error.line > 0 ? error.line - 1 : 0, error.column > 0 ? error.column - 1 : 0};
  return finding(at, Severity::Error, i18n::translate("Invalid JSON: %{what}", {{"what", what}}));
}

bool blank(std::string_view s) { return central::uc::trim(s).empty(); }

// Accepts null, so the result of a find can be passed straight in and an absent key counts as "not
// a string".
bool is_string(const Value* v) { return v != nullptr && v->is(Type::String); }

// A hook runs when it names its type, and a command hook its command.
bool runnable_hook(const Value& hook) {
  const Value* type = hook.find("type");
  if (!hook.is(Type::Object) || !is_string(type)) return false;
  // Only a command hook is looked into further; a hook with another type passes whatever else it
  // holds.
  if (type->text != "command") return true;
  const Value* command = hook.find("command");
  return is_string(command) && !blank(command->text);
}

bool valid_group(const Value& group) {
  const Value* hooks = group.find("hooks");
  // An empty "hooks" list passes, because all_of holds when there are no items; a missing key or a
  // value that is not a list fails.
  return hooks != nullptr && hooks->is(Type::Array) && std::all_of(hooks->items.begin(), hooks->items.end(), runnable_hook);
}

// Checks the names and the shape of the events separately, so a misspelt event whose value is also
// wrong gets both findings. Everything about an event is reported at the place of its key,
// including one finding for each bad group.
void check_hooks(std::string_view text, const Value& hooks, std::span<const std::string_view> events,
                 std::vector<Diagnostic>& out) {
  if (!hooks.is(Type::Object)) {
    out.push_back(finding(key_position(text, "hooks"), Severity::Error,
                          i18n::translate("\"hooks\" must be an object with one event per key")));
    return;
  }
  for (const Value::Member& event : hooks.members) {
    const Position at = key_position(text, event.key);
    // closest gives nothing both for a known event and for one that resembles no known name, so an
    // entirely unfamiliar event is accepted without a warning.
    if (const auto near = closest(event.key, events)) {
      out.push_back(finding(at, Severity::Warning,
                            i18n::translate("Event \"%{event}\" does not exist. Did you mean \"%{near}\"?",
                                            {{"event", event.key}, {"near", *near}})));
    }
    if (!event.value.is(Type::Array)) {
      out.push_back(finding(at, Severity::Error,
                            i18n::translate("\"%{event}\" must be a list of groups", {{"event", event.key}})));
      continue;
    }
    for (const Value& group : event.value.items) {
      if (valid_group(group)) continue;
      out.push_back(finding(
          at, Severity::Error,
          i18n::translate("A group of \"%{event}\" needs \"hooks\": [{\"type\": \"command\", \"command\": …}]",
                          {{"event", event.key}})));
    }
  }
}

// Tool(pattern), or a bare tool name.
bool tool_pattern(std::string_view rule) {
  const std::size_t open = rule.find('(');
  // Needs a name before the parenthesis, at least one character after it, and ")" as the last
  // character: "Bash(git *)" passes, while "(git)" and "Bash(" fail. What stands between the
  // parentheses is not examined.
  if (open != std::string_view::npos) return open != 0 && open + 1 != rule.size() && rule.back() == ')';
  // A bare name may hold letters and digits of any script and "_"; a space or a hyphen makes it
  // fail. An empty rule passes, as there is no character to reject.
  bool ok = true;
  utf8::for_each(rule, [&](const utf8::Decoded& d, std::size_t) {
    ok = ok && (d.value == '_' || (d.valid && central::uc::is_alnum(d.value)));
  });
  return ok;
}

void check_permissions(std::string_view text, const Value& root, std::vector<Diagnostic>& out) {
  const Value* permissions = root.find("permissions");
  if (permissions == nullptr || !permissions->is(Type::Object)) return;
  for (const std::string_view list : {"allow", "deny", "ask"}) {
    const Value* rules = permissions->find(list);
    if (rules == nullptr || !rules->is(Type::Array)) continue;
    for (const Value& rule : rules->items) {
      // Items that are not strings are skipped without a finding.
      if (!rule.is(Type::String) || tool_pattern(rule.text)) continue;
      // key_position looks for any quoted text, not just keys, which is why it can also locate a
      // rule, a value inside a list.
      out.push_back(finding(key_position(text, rule.text), Severity::Warning,
                            i18n::translate("Rule \"%{rule}\" is not in the Tool(pattern) format", {{"rule", rule.text}})));
    }
  }
}

void check_servers(std::string_view text, const Value& root, std::vector<Diagnostic>& out) {
  const Value* servers = root.find("mcpServers");
  if (servers == nullptr || !servers->is(Type::Object)) return;
  for (const Value::Member& server : servers->members) {
    const Value& v = server.value;
    // Presence alone is tested: one of the four keys is enough, whatever its value.
    if (v.find("command") || v.find("url") || v.find("serverUrl") || v.find("httpUrl")) continue;
    out.push_back(finding(key_position(text, server.key), Severity::Error,
                          i18n::translate("The server \"%{name}\" needs \"command\" or \"url\"", {{"name", server.key}})));
  }
}

// Warns only about keys that look like a typo. "modle" is two edits from "model" and gets a
// suggestion; a key with no near name is left alone, so a setting newer than the list is not
// reported unless it resembles a listed one.
void check_settings_keys(std::string_view text, const Value& root, std::vector<Diagnostic>& out) {
  for (const Value::Member& m : root.members) {
    const auto near = closest(m.key, kClaudeSettingsKeys);
    if (!near) continue;
    out.push_back(finding(key_position(text, m.key), Severity::Warning,
                          i18n::translate("Claude does not know \"%{key}\". Did you mean \"%{near}\"?",
                                          {{"key", m.key}, {"near", *near}})));
  }
}

enum class Marker { None, Start, Middle, End };

Marker marker(std::string_view line) {
  // The marker must be the whole line or be followed by a space, as in "<<<<<<< HEAD"; a run of
  // eight characters is therefore not a marker.
  const auto is = [&](std::string_view m) {
    return line == m || (line.size() > m.size() && line.starts_with(m) && line[m.size()] == ' ');
  };
  if (is("<<<<<<<")) return Marker::Start;
  if (is(">>>>>>>")) return Marker::End;
  // "=======" counts only when it is the whole line, unlike the other markers, which may carry a
  // label.
  if (line == "=======" || is("|||||||")) return Marker::Middle;
  return Marker::None;
}

// Works in two passes: the first classifies each line, the second reports. Unless both a start and
// an end marker occur somewhere, nothing is reported, because a lone "=======" is also a valid
// Markdown heading underline.
void check_markers(std::string_view text, std::vector<Diagnostic>& out) {
  std::vector<Marker> marks;
  for (std::string_view line : text::lines(text)) {
    // With a "\r" left from a CRLF line ending, a bare marker would not compare equal.
    if (line.ends_with('\r')) line.remove_suffix(1);
    marks.push_back(marker(line));
  }
  if (std::find(marks.begin(), marks.end(), Marker::Start) == marks.end() ||
      std::find(marks.begin(), marks.end(), Marker::End) == marks.end()) {
    return;
  }
  bool inside = false;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const bool report = marks[i] == Marker::Start || (inside && marks[i] != Marker::None);
    if (marks[i] == Marker::Start) inside = true;
    if (marks[i] == Marker::End) inside = false;
    if (!report) continue;
    out.push_back(finding({static_cast<std::uint32_t>(i), 0}, Severity::Error,
                          i18n::translate("Merge conflict marker: choose the text to keep and delete the <<<<<<<, "
                                          "======= and >>>>>>> lines")));
  }
}

// Lines as the agent CLIs count them: a final "\n" opens no further line.
std::uint64_t line_count(std::string_view text) {
  // "a\nb" and "a\nb\n" both give 2, and an empty text gives 0.
  if (text.empty()) return 0;
  return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + (text.back() == '\n' ? 0 : 1);
}

void check_budget(std::string_view text, const central::Budget& budget, std::vector<Diagnostic>& out) {
  std::uint64_t line = 0;
  if (budget.unit == central::Unit::Lines) {
    if (line_count(text) <= budget.limit) return;
    line = budget.limit;
  } else {
    if (text.size() <= budget.limit) return;
    // The text is longer than the limit here, so text[cut] is in range. Stepping back over
    // continuation bytes keeps a character from being split: for "aé" (three bytes) and a limit of
    // 2, the cut moves to 1.
    std::size_t cut = static_cast<std::size_t>(budget.limit);
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    const std::uint64_t lines = line_count(text.substr(0, cut));
    line = lines > 0 ? lines - 1 : 0;
  }
  out.push_back(finding({static_cast<std::uint32_t>(line), 0}, Severity::Warning,
                        i18n::translate("%{rule}: nothing below this point is read", {{"rule", budget.rule}})));
}

}  // namespace

Diagnostic finding(Position at, Severity severity, std::string message) {
  return Diagnostic{at.line, at.col, severity, std::move(message)};
}

std::vector<Diagnostic> check_file(std::string_view text, const CheckTarget& target) {
  std::vector<Diagnostic> out;
  using F = central::Format;
  if (target.format.is<F::Markdown>()) {
    out = check_markdown(text, target);
  } else if (target.format.is<F::Json>()) {
    out = check_json(text, target);
  } else if (target.format.is<F::Jsonc>()) {
    // strip_jsonc keeps each byte at its offset, so positions found in the stripped copy also hold
    // in the file.
    out = check_json(strip_jsonc(text), target);
  } else if (target.format.is<F::Toml>()) {
    out = check_toml(text, target);
  }
  // Runs on the original text and whatever the format, so a format without a branch above still
  // gets the marker and budget checks.
  check_markers(text, out);
  if (target.budget != nullptr) check_budget(text, *target.budget, out);
  // Names quoted from a file with broken UTF-8 must not make a plan's record
  // unencodable.
  for (Diagnostic& d : out) {
    if (!utf8::valid(d.message)) d.message = utf8::sanitize(d.message);
  }
  return out;
}

std::vector<Diagnostic> check_json(std::string_view text, const CheckTarget& target) {
  // An empty or all-white-space file is accepted here, although the reader would be given no value
  // to parse.
  if (blank(text)) return {};
  const json_strict::Parsed parsed = json_strict::read(text);
  // Without a parsed tree no other JSON check can run, so a syntax error is the single finding of
  // this function.
  if (parsed.error) return {syntax_finding(*parsed.error)};
  const Value& root = parsed.value;
  std::vector<Diagnostic> out;
  // The checks below look up keys of the root, so any other root ends here; only a ConfigFile is
  // told that it must be an object.
  if (!root.is(Type::Object)) {
    if (target.kind == central::Kind::ConfigFile) {
      out.push_back(finding({}, Severity::Error, i18n::translate("the file must be a JSON object { … }")));
    }
    return out;
  }
  if (target.tool == central::Tool::Claude &&
      (target.file_name == "settings.json" || target.file_name == "settings.local.json")) {
    check_settings_keys(text, root, out);
    if (const Value* hooks = root.find("hooks")) check_hooks(text, *hooks, kClaudeHookEvents, out);
    check_permissions(text, root, out);
  } else if (target.tool == central::Tool::Codex && target.file_name == "hooks.json") {
    if (const Value* hooks = root.find("hooks")) check_hooks(text, *hooks, kCodexHookEvents, out);
  }
  // Applies to every tool and file name, unlike the settings and hook checks above, and does
  // nothing when there is no "mcpServers" object.
  check_servers(text, root, out);
  return out;
}

std::string strip_jsonc(std::string_view text) {
  std::string out(text);
  // Overwrites byte by byte and never erases, which keeps the offsets; line breaks stay so that a
  // block comment over several lines does not shift the lines after it.
  const auto blank_range = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      if (out[k] != '\n') out[k] = ' ';
    }
  };
  // The end of the string literal that opens at `at`.
  const auto literal_end = [&](std::size_t at) {
    // A backslash skips the byte after it, so an escaped quote does not end the literal. That step
    // can pass the end of an unclosed literal, hence the clamp on return.
    std::size_t k = at + 1;
    while (k < out.size() && out[k] != '"') k += out[k] == '\\' ? 2 : 1;
    return std::min(k + 1, out.size());
  };
  for (std::size_t i = 0; i < out.size();) {
    if (out[i] == '"') {
      i = literal_end(i);
    } else if (out.compare(i, 2, "//") == 0) {
      const std::size_t end = std::min(out.find('\n', i), out.size());
      blank_range(i, end);
      i = end;
    } else if (out.compare(i, 2, "/*") == 0) {
      const std::size_t close = out.find("*/", i + 2);
      const std::size_t end = close == std::string::npos ? out.size() : close + 2;
      blank_range(i, end);
      i = end;
    } else {
      ++i;
    }
  }
  for (std::size_t i = 0; i < out.size();) {
    if (out[i] == '"') {
      i = literal_end(i);
      continue;
    }
    if (out[i] == ',') {
      const std::size_t next = out.find_first_not_of(" \t\r\n", i + 1);
      // Only a comma directly before a closing bracket goes: "[1,,]" loses its second comma and
      // keeps the first, so it remains a syntax error.
      if (next != std::string::npos && (out[next] == ']' || out[next] == '}')) out[i] = ' ';
    }
    ++i;
  }
  if (!utf8::valid(out)) return std::string(text);
  return out;
}

std::optional<std::string_view> closest(std::string_view word, std::span<const std::string_view> known) {
  if (std::find(known.begin(), known.end(), word) != known.end()) return std::nullopt;
  // Two distances are used: the one ignoring case decides whether a name is near at all, the one
  // as written ranks the near names. "pretooluse" is 0 from "PreToolUse" by the first and 3 by the
  // second, and is still suggested.
  const std::string lower = central::uc::lower(word);
  std::optional<std::string_view> best;
  std::size_t best_distance = 0;
  for (const std::string_view name : known) {
    if (edit_distance(lower, central::uc::lower(name)) > 2) continue;
    const std::size_t d = edit_distance(word, name);
    // The strict comparison keeps the earlier name on a tie.
    if (!best || d < best_distance) {
      best = name;
      best_distance = d;
    }
  }
  return best;
}

// Keeps one row of the distance table instead of the whole. After round i, row[j] is the distance
// between the first i characters of `a` and the first j of `b`. Both are decoded first, so "é"
// against "e" is one edit, not two bytes' worth.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<char32_t> x, y;
  utf8::for_each(a, [&](const utf8::Decoded& d, std::size_t) { x.push_back(d.value); });
  utf8::for_each(b, [&](const utf8::Decoded& d, std::size_t) { y.push_back(d.value); });
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    // Holds the previous round's row[j - 1], which the loop has already overwritten by the time it
    // is needed. For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1, and the answer is 1.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

Position key_position(std::string_view text, std::string_view key) {
  // The quotes make the match whole: "env" is not found inside "environment". The comparison is on
  // raw bytes, so a name the file spells with escapes is found only when `key` has the same
  // spelling.
  const std::string needle = "\"" + std::string(key) + "\"";
  // A needle without a line break is found on a line exactly when it is found
  // in the whole text, and the whole text is one fast search.
  if (needle.find('\n') != std::string::npos) return {};
  const std::size_t at = text.find(needle);
  if (at == std::string_view::npos) return {};
  const std::size_t line_start = text.rfind('\n', at) == std::string_view::npos ? 0 : text.rfind('\n', at) + 1;
  return {static_cast<std::uint32_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n')),
          static_cast<std::uint32_t>(at - line_start)};
}

Position offset_position(std::string_view text, std::size_t offset) {
  // An offset equal to the size is allowed and is not read as a byte. In "é=1" an offset of 1
  // falls inside "é" and moves back to 0; an offset of 2 gives column 1.
  std::size_t at = std::min(offset, text.size());
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  const std::string_view before = text.substr(0, at);
  const std::size_t nl = before.rfind('\n');
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  return {static_cast<std::uint32_t>(std::count(before.begin(), before.end(), '\n')),
          static_cast<std::uint32_t>(utf8::count(before.substr(line_start)))};
}

std::uint32_t frontmatter_key_line(std::string_view text, std::string_view key) {
  const auto block = frontmatter::split(text);
  if (!block) return 0;
  const std::string wanted = std::string(key) + ":";
  std::uint32_t number = 1;
  for (std::string_view line : text::lines(block->first)) {
    while (const std::size_t n = central::uc::space_at(line, 0)) line.remove_prefix(n);
    // Leading white space is already gone, so an indented key matches as well as a top-level one,
    // and the first match wins.
    if (line.starts_with(wanted)) return number;
    ++number;
  }
  return 0;
}

}  // namespace validate
