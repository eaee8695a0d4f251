// The Markdown branch of the checks: a frontmatter a CLI would refuse, and
// the fields by which the CLIs pick skills, subagents and Claude Code
// memories.
#include <algorithm>
#include <array>
#include <string>

#include "core/central/frontmatter.h"
#include "core/central/unicode.h"
#include "core/central/validate.h"
#include "core/central/value.h"
#include "core/i18n.h"

namespace validate {
namespace {

using central::Diagnostic;
using central::Kind;
using central::Severity;
using central::Tool;

// Both limits count characters, not bytes. The messages in check_skill spell out 1024 and 1536, so
// a changed limit needs changed messages too.
constexpr std::size_t kDescriptionLimit = 1024;
constexpr std::size_t kClaudeListingLimit = 1536;
// The two type messages in check_memory name these values in their text and must be kept in step
// with the list.
constexpr std::array<std::string_view, 4> kMemoryTypes{"user", "feedback", "project", "reference"};

// Where a finding about a field goes: its key's line, column 0.
Position line_of(std::string_view text, std::string_view key) { return {frontmatter_key_line(text, key), 0}; }

// Lower-case words of letters and digits joined by single hyphens.
bool skill_name_format(std::string_view name) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t dash = name.find('-', from);
    const std::string_view piece = name.substr(from, dash == std::string_view::npos ? std::string_view::npos : dash - from);
    // Each piece between hyphens must be non-empty, which rejects an empty name, "-a", "a-" and
    // "a--b" with one test. For "a-" the next piece starts at the very end of the name, where
    // substr gives an empty view.
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) {
          return central::uc::ascii_lower(c) || central::uc::ascii_digit(c);
        })) {
      return false;
    }
    if (dash == std::string_view::npos) return true;
    from = dash + 1;
  }
}

// A missing value counts as 0, the same as an empty one; white space does count.
std::size_t chars_of(const std::optional<std::string>& value) { return value ? central::uc::chars(*value) : 0; }

// Stricter than a length of 0: a value of white space alone is also blank.
bool blank(const std::optional<std::string>& value) { return !value || central::uc::trim(*value).empty(); }

// Reports at most one problem with the name, from the most basic to the least, then judges the
// description separately, so a skill can get findings for both.
void check_skill(std::string_view text, const frontmatter::Mapping& fields, const CheckTarget& target,
                 std::vector<Diagnostic>& out) {
  const std::optional<std::string> name = central::value_text(fields, "name");
  if (!name || name->empty()) {
    out.push_back(finding({1, 0}, Severity::Error, i18n::translate("The skill needs name")));
  } else if (!skill_name_format(*name)) {
    out.push_back(finding(line_of(text, "name"), Severity::Error,
                          i18n::translate("name only accepts lowercase letters, numbers and hyphens (e.g. review-pr)")));
  } else if (target.folder && *target.folder != *name) {
    // Reached only with a well-formed name; without a known folder the comparison is skipped.
    out.push_back(finding(line_of(text, "name"), Severity::Error,
                          i18n::translate("name \"%{name}\" differs from the folder \"%{folder}\": rename both together",
                                          {{"name", *name}, {"folder", *target.folder}})));
  }
  const std::size_t d = chars_of(central::value_text(fields, "description"));
  if (d == 0) {
    out.push_back(finding({1, 0}, Severity::Error,
                          i18n::translate("The skill needs description: it is how the agent decides to use it")));
  } else if (d > kDescriptionLimit) {
    out.push_back(finding(line_of(text, "description"), Severity::Error,
                          i18n::translate("description has %{n} characters; the limit is 1024", {{"n", d}})));
  }
  const std::size_t w = chars_of(central::value_text(fields, "when_to_use"));
  // The sum can pass this limit while the description alone is within its own: 1000 and 600
  // characters give 1600, above 1536. A missing when_to_use adds 0.
  if (target.tool == Tool::Claude && d + w > kClaudeListingLimit) {
    out.push_back(finding(line_of(text, "description"), Severity::Warning,
                          i18n::translate("description + when_to_use add up to %{n}; Claude cuts at 1536", {{"n", d + w}})));
  }
}

void check_subagent(const frontmatter::Mapping& fields, std::vector<Diagnostic>& out) {
  for (const std::string_view key : {"name", "description"}) {
    if (!blank(central::value_text(fields, key))) continue;
    out.push_back(finding({1, 0}, Severity::Error, i18n::translate("The subagent needs %{key}", {{"key", key}})));
  }
}

void check_memory(std::string_view text, const frontmatter::Mapping& fields, std::vector<Diagnostic>& out) {
  // The nested metadata.type wins; a top-level type is read only when the nested one gives no
  // text.
  std::optional<std::string> type = central::value_text(fields, "metadata.type");
  if (!type) type = central::value_text(fields, "type");
  if (!type) {
    out.push_back(
        finding({1, 0}, Severity::Warning, i18n::translate("No type (user, feedback, project or reference)")));
  } else if (std::find(kMemoryTypes.begin(), kMemoryTypes.end(), *type) == kMemoryTypes.end()) {
    Position at = line_of(text, "type");
    if (central::value_at(fields, "metadata.type") != nullptr) {
      const std::uint32_t metadata = frontmatter_key_line(text, "metadata");
      at = {metadata > 0 ? metadata + 1 : 2, 0};
    }
    out.push_back(finding(at, Severity::Error,
                          i18n::translate("Type \"%{k}\" does not exist: use user, feedback, project or reference",
                                          {{"k", *type}})));
  }
  if (blank(central::value_text(fields, "description"))) {
    out.push_back(finding({1, 0}, Severity::Warning,
                          i18n::translate("No description: Claude decides by the description whether the memory matters")));
  }
}

}  // namespace

std::vector<Diagnostic> check_markdown(std::string_view text, const CheckTarget& target) {
  const bool claude_memory = target.kind == Kind::Memory && target.tool == Tool::Claude;
  // MEMORY.md may go without frontmatter, but if it has one, check_memory still examines it,
  // because that call depends on claude_memory alone.
  const bool required = target.kind == Kind::Skill || target.kind == Kind::Subagent ||
                        (claude_memory && target.file_name != "MEMORY.md");
  const auto block = frontmatter::split(text);
  if (!block) {
    // For the other kinds frontmatter is optional, and its absence is no finding.
    if (!required) return {};
    return {finding({}, Severity::Error,
                    i18n::translate("The frontmatter (--- name, description ---) is missing at the top"))};
  }
  const frontmatter::Parsed parsed = frontmatter::parse(block->first);
  // The parser counts lines within the block; adding 1 accounts for the opening "---". The fields
  // cannot be judged after a failed parse, so this is the only finding.
  if (parsed.error) return {finding({parsed.error->line + 1, parsed.error->col}, Severity::Error, parsed.error->message)};
  std::vector<Diagnostic> out;
  // Kinds that match no branch get the syntax check above and nothing more.
  if (target.kind == Kind::Skill) {
    check_skill(text, parsed.mapping, target, out);
  } else if (target.kind == Kind::Subagent) {
    check_subagent(parsed.mapping, out);
  } else if (claude_memory) {
    check_memory(text, parsed.mapping, out);
  }
  return out;
}

}  // namespace validate
