/*
 * Turns a failed command line and a similar one that passed into a short rule such as "only passes
 * with X", plus a reason drawn from the error text. command_rule drives the work: it requires both
 * lines to share one family that names a check, then compares their tokens as unordered lists.
 * Each differing token must pass allowed_flag_change, which leans on is_plain_value and
 * weakens_check, so one refused token means no rule. The functions here share only constant tables
 * and keep no state between calls.
 */
#include "core/memory/commands.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/central/secret.h"
#include "core/central/secret_prose.h"
#include "core/i18n.h"
#include "core/memory/guards.h"
#include "core/memory/secret_spans.h"
#include "core/memory/text.h"
#include "core/proto/text.h"
#include "core/spin/spin.h"
#include "core/utf8.h"

namespace memory {
namespace {

// Compared with the first word of a family only, after any leading "./" is dropped, so entries are
// bare names in lower case.
constexpr std::array<std::string_view, 27> kCheckTools = {
    "ava",     "tsc",     "mvn",     "tox",     "nox",       "jest",       "ruff",         "mypy",
    "mocha",   "rspec",   "biome",   "ctest",   "cmake",     "ninja",      "pytest",       "vitest",
    "eslint",  "flake8",  "pylint",  "gradle",  "phpunit",   "pyright",    "rubocop",      "gradlew",
    "swiftlint", "xcodebuild", "golangci-lint"};

// Compared with the pieces left after a family is split at " -:_./". An entry holding one of those
// characters could never match.
constexpr std::array<std::string_view, 16> kCheckWords = {
    "e2e",    "vet",    "test",   "spec",    "lint",    "tests",    "specs",     "check",
    "build",  "linter", "checks", "clippy",  "testing", "compile",  "unittest",  "typecheck"};

// Entries must be lower case, without leading dashes or trailing digits, because
// allowed_flag_change reduces a token to that form before the lookup.
constexpr std::array<std::string_view, 51> kAllowedFlags = {
    "features",     "feature",       "all-features",  "no-default-features", "reporter",       "runinband",
    "run-in-band",  "maxworkers",    "max-workers",   "workers",             "jobs",           "j",
    "n",            "x",             "v",             "q",                   "s",              "u",
    "ci",           "locked",        "frozen",        "frozen-lockfile",     "offline",        "release",
    "debug",        "verbose",       "silent",        "quiet",               "watch",          "watchall",
    "no-watch",     "coverage",      "env",           "mode",                "testtimeout",    "test-timeout",
    "timeout",      "retries",       "bail",          "shard",               "pool",           "threads",
    "single-thread", "sequential",   "serial",        "update-snapshots",    "detectopenhandles", "no-cache",
    "clearcache",   "parallel",      "no-parallel"};

constexpr std::array<std::string_view, 10> kWeakExact = {
    "-f", "-y", "--yes", "--force", "--deselect", "--no-verify", "-auto-approve", "--auto-approve",
    "--legacy-peer-deps", "--force-with-lease"};
// Matched against the start of the flag name, dashes included and case kept, so "--ignore" also
// covers "--ignore-glob".
constexpr std::array<std::string_view, 6> kWeakPrefixes = {"--skip",     "--ignore",      "--exclude",
                                                           "--no-check", "--dangerously", "--allow-"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view word) {
  // An array declared larger than its initialiser list ends in empty views, so without the empty
  // check an empty word could match one.
  return !word.empty() && std::find(list.begin(), list.end(), word) != list.end();
}

// The cast matters: passing a negative char to the <cctype> functions is undefined behaviour, and
// bytes of non-ASCII text can be negative.
bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }

std::string_view strip_dot_slash(std::string_view word) {
  while (word.starts_with("./")) word.remove_prefix(2);
  return word;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Returns views into `text`, which must outlive them. Runs of separators yield no empty pieces:
// "a//b" split at "/" gives "a" and "b".
std::vector<std::string_view> split_at(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // The loop runs one step past the end so that the last piece is pushed too; the size test must
    // come first, before text[i] is read.
    if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
      if (i > start) out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::vector<std::string> tokens(std::string_view line) {
  std::vector<std::string> out;
  // Copies each piece, since command_rule erases and moves tokens after the split.
  for (std::string_view t : split_at(line, " \t\n\r\v\f")) out.emplace_back(t);
  return out;
}

// Refuses backticks, quotes and other shell punctuation, which matters because the family is
// placed between backticks in the rule. An empty part passes.
bool simple_part(std::string_view part) {
  if (part.size() > 32 || part.starts_with("-")) return false;
  return std::all_of(part.begin(), part.end(), [](char c) { return is_alnum(c) || c == '-' || c == '.' || c == '_'; });
}

// A family short and plain enough to be shown as code in a rule.
bool is_simple_family(std::string_view family) {
  if (family.size() > 60) return false;
  for (std::string_view word : split_at(family, " ")) {
    word = strip_dot_slash(word);
    if (simple_part(word)) continue;
    // A word that fails as a whole gets a second chance only as a path, such as
    // "node_modules/.bin/jest", where each part has its own 32-byte limit.
    if (word.find('/') == std::string_view::npos) return false;
    for (std::string_view part : split_at(word, "/")) {
      if (!simple_part(part)) return false;
    }
  }
  return true;
}

bool has_control(std::string_view text) {
  bool found = false;
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t) {
    // Covers the controls below 32, which include tab and newline, as well as DEL and the range
    // 128 to 159.
    found = found || d.value < 32 || (d.value >= 127 && d.value <= 159);
  });
  return found;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out.push_back(' ');
    out += p;
  }
  return out;
}

}  // namespace

bool is_check_command(std::string_view family) {
  const std::size_t space = family.find(' ');
  const std::string_view first = strip_dot_slash(family.substr(0, space));
  if (in(kCheckTools, first)) return true;
  // Whole pieces are compared, so "npm run test:unit" counts through "test", while "latest" does
  // not.
  const std::vector<std::string_view> words = split_at(family, " -:_./");
  return std::any_of(words.begin(), words.end(), [](std::string_view w) { return in(kCheckWords, w); });
}

bool weakens_check(std::string_view flag) {
  const std::string_view name = flag.substr(0, flag.find('='));
  // Only this one flag is compared without regard to case; the other spellings must match exactly.
  if (in(kWeakExact, name) || lower_ascii(name) == "--passwithnotests") return true;
  if (std::any_of(kWeakPrefixes.begin(), kWeakPrefixes.end(), [&](std::string_view p) { return name.starts_with(p); })) {
    return true;
  }
  return name.find("unsafe") != std::string_view::npos || name.find("insecure") != std::string_view::npos;
}

bool is_plain_value(std::string_view value) {
  if (value.empty() || value.size() > 32 || value.starts_with("-")) return false;
  if (!std::all_of(value.begin(), value.end(), [](char c) { return is_alnum(c) || c == '-' || c == '.' || c == '_'; })) {
    return false;
  }
  const std::size_t dot = value.rfind('.');
  // Refuses values that end like a file or host name: "report.xml" fails here, "1.5" does not.
  // Only the last dot is looked at.
  if (dot != std::string_view::npos && dot + 1 < value.size() && is_alpha(value[dot + 1])) return false;
  if (secret::looks_like_secret_word(value)) return false;
  return secret_spans(value).empty();
}

bool allowed_flag_change(std::string_view token) {
  const std::size_t eq = token.find('=');
  if (eq != std::string_view::npos && eq > 0) {
    const std::string_view name = token.substr(0, eq);
    // Tells an environment assignment such as "CI=1" from a flag such as "--workers=4", whose
    // dashes cannot be part of a name. For an assignment the answer on the next line is final.
    const bool is_name = (is_alpha(name[0]) || name[0] == '_') &&
                         std::all_of(name.begin(), name.end(), [](char c) { return is_alnum(c) || c == '_'; });
    if (is_name) return is_safe_name(name) && is_plain_value(token.substr(eq + 1));
  }
  if (token.empty() || token[0] != '-') return false;
  std::string_view rest = token.substr(1);
  std::optional<std::string_view> value;
  if (const std::size_t at = rest.find('='); at != std::string_view::npos) {
    value = rest.substr(at + 1);
    rest = rest.substr(0, at);
  }
  while (rest.starts_with("-")) rest.remove_prefix(1);
  // Refuses a bare "-" or "--" and purely numeric flags such as "-4", which would be empty once
  // the trailing digits are stripped.
  if (rest.empty() || rest.size() > 40 || std::all_of(rest.begin(), rest.end(), is_digit)) return false;
  if (!std::all_of(rest.begin(), rest.end(), [](char c) { return is_alnum(c) || c == '-'; })) return false;
  while (!rest.empty() && is_digit(rest.back())) rest.remove_suffix(1);
  // By now an attached number is gone: "-n4" has become "n", which is on the list.
  if (!in(kAllowedFlags, lower_ascii(rest))) return false;
  // A flag without "=" has no value to test, but "--workers=" has an empty one and is refused.
  if (value && !is_plain_value(*value)) return false;
  return !weakens_check(token);
}

bool has_disallowed_token(const std::vector<std::string>& added, const std::vector<std::string>& removed) {
  for (const std::vector<std::string>* list : {&added, &removed}) {
    for (const std::string& token : *list) {
      if (!allowed_flag_change(token)) return true;
    }
  }
  return false;
}

// Returns nullopt whenever a step is in doubt. For "pytest -n4" failing and "pytest -n2" passing,
// `removed` ends as "-n4" and `added` as "-n2"; given a shared family, the rule takes the "instead
// of" form.
std::optional<CommandRule> command_rule(std::string_view failed, std::string_view passed, std::string_view error) {
  failed = proto::trim(failed);
  passed = proto::trim(passed);
  for (std::string_view line : {failed, passed}) {
    if (line.size() > 200 || line.find('\n') != std::string_view::npos || has_control(line)) return std::nullopt;
  }
  const std::optional<std::string> family = spin::command_key(failed);
  if (!family) return std::nullopt;
  const std::optional<std::string> other = spin::command_key(passed);
  if (!other || *other != *family) return std::nullopt;
  if (!is_simple_family(*family) || !is_check_command(*family)) return std::nullopt;

  std::vector<std::string> removed = tokens(failed);
  std::vector<std::string> added;
  for (std::string& token : tokens(passed)) {
    // Each passed token cancels one equal failed token, so repeats count: "-v -v" against "-v"
    // leaves one "-v" in `removed`. Order plays no part.
    auto same = std::find(removed.begin(), removed.end(), token);
    if (same != removed.end()) {
      removed.erase(same);
    } else {
      added.push_back(std::move(token));
    }
  }
  const std::size_t differences = added.size() + removed.size();
  // Zero means the same tokens, perhaps reordered, so nothing explains the different outcome. Two
  // leaves room for one flag replacing another.
  if (differences < 1 || differences > 2) return std::nullopt;
  // A value written as its own word, like the 4 in "--workers 4", ends the attempt here because it
  // does not start with "-".
  if (has_disallowed_token(added, removed)) return std::nullopt;

  const std::string with = join(added);
  const std::string without = join(removed);
  std::string rule;
  if (added.empty()) {
    rule = i18n::translate("`%{family}` only passes without `%{without}`", {{"family", *family}, {"without", without}});
  } else if (removed.empty()) {
    rule = i18n::translate("`%{family}` only passes with `%{with}`", {{"family", *family}, {"with", with}});
  } else {
    rule = i18n::translate("`%{family}` only passes with `%{with}` instead of `%{without}`",
                           {{"family", *family}, {"with", with}, {"without", without}});
  }

  // Secrets are masked before the text is cut to 100 below; cutting first could leave part of a
  // secret that the masking no longer recognises.
  const std::string cleaned = squash_spaces(mask_secrets(proto::trim(error)));
  std::string reason;
  // The error is output from a command, so text that is empty or caught by these two checks is
  // replaced by a fixed sentence, and the rule itself still stands.
  if (cleaned.empty() || looks_like_order(cleaned) || imitates_line(cleaned)) {
    reason = i18n::translate("without it, the command failed");
  } else {
    reason = i18n::translate("without it: %{error}", {{"error", proto::truncate(cleaned, 100)}});
  }
  // Checked on the finished sentence, since translation and the inserted tokens both affect its
  // length and wording.
  if (utf8::count(rule) > 200 || looks_like_order(rule)) return std::nullopt;
  return CommandRule{std::move(rule), std::move(reason)};
}

}  // namespace memory
