// core/pipeline/file.cpp: reading a pipeline file. The one unit of the
// pipeline code that includes toml++ (heavy, header-only, no exceptions).
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
// A user's broken file must give its error, never abort the program.
#define TOML_ASSERT(expr) static_cast<void>(0)
#include <toml++/toml.h>

#include "core/pipeline/file.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/i18n.h"
#include "core/pipeline/checks.h"
#include "core/pipeline/texts.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace pipeline {
namespace {

using proto::AgentKind;
using i18n::translate;
using Where = std::optional<toml::source_position>;

// One translated fault, and where it is when known.
struct Fault {
  std::string message;
  Where at;
};

Where where(const toml::source_region& region) {
  if (!region.begin) return std::nullopt;
  return region.begin;
}

// The members of a table in the order the file writes them (toml++ keeps
// them sorted by key).
std::vector<std::pair<std::string, const toml::node*>> in_file_order(const toml::table& table) {
  struct Member {
    toml::source_position at;
    std::string key;
    const toml::node* node;
  };
  std::vector<Member> members;
  for (auto&& [key, node] : table)
    members.push_back({key.source().begin ? key.source().begin : node.source().begin, std::string(key.str()), &node});
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
    return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
  });
  std::vector<std::pair<std::string, const toml::node*>> out;
  for (Member& m : members) out.emplace_back(std::move(m.key), m.node);
  return out;
}

Where key_where(const toml::table& table, std::string_view name) {
  for (auto&& [key, node] : table)
    if (key.str() == name) return key.source().begin ? Where(key.source().begin) : where(node.source());
  return std::nullopt;
}

std::string with_position(const std::string& message, const Where& at) {
  if (!at) return message;
  return translate("%{message} (line %{n}, column %{c})",
                   {{"message", message}, {"n", at->line}, {"c", at->column}});
}

std::string without_full_stops(std::string message) {
  while (message.ends_with('.')) message.pop_back();
  return message;
}

std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

bool blank(std::string_view text) { return proto::trim(text).empty(); }

// The keys each step kind takes besides `do`.
std::vector<std::string_view> allowed_keys(StepKind kind) {
  switch (kind) {
    case StepKind::Plan: return {"agent", "model", "prompt"};
    case StepKind::Implement: return {"agent", "count", "model", "prompt"};
    case StepKind::Pick: return {"by"};
    case StepKind::Review:
    case StepKind::Handoff: return {"agent"};
    case StepKind::Check: return {};
    case StepKind::Tell: return {"prompt"};
    case StepKind::OpenPr: return {"draft"};
    case StepKind::Notify: return {"text"};
  }
  return {};
}

std::optional<Fault> read_agents(const toml::node& node, const Where& at, StepKind kind, Step& step) {
  if (auto name = node.value<std::string>()) {
    auto agent = agent_from_name(*name);
    if (!agent) return Fault{translate("Unknown agent «%{name}»", {{"name", *name}}), at};
    step.agents = {*agent};
    return std::nullopt;
  }
  const toml::array* list = node.as_array();
  if (!list) return Fault{translate("«agent» is a name or a list of names"), at};
  if (kind != StepKind::Implement) return Fault{translate("Only Implement accepts a list of agents"), at};
  step.agents.clear();
  for (const toml::node& item : *list) {
    auto name = item.value<std::string>();
    if (!name || !item.is_string()) return Fault{translate("The list of agents is made of text"), at};
    auto agent = agent_from_name(*name);
    if (!agent) return Fault{translate("Unknown agent «%{name}»", {{"name", *name}}), at};
    step.agents.push_back(*agent);
  }
  return std::nullopt;
}

std::optional<Fault> read_text_key(const toml::table& table, std::string_view key, std::optional<std::string>& out,
                                   bool trimmed) {
  const toml::node* node = table.get(key);
  if (!node) return std::nullopt;
  const std::optional<std::string> text = node->is_string() ? node->value<std::string>() : std::nullopt;
  if (!text) return Fault{translate("«%{key}» must be text", {{"key", key}}), key_where(table, key)};
  if (blank(*text)) out.reset();
  else out = trimmed ? std::string(proto::trim(*text)) : *text;
  return std::nullopt;
}

// The keys of a step, in a fixed order so that the first of several faults is always the same one.
std::optional<Fault> read_step_keys(const toml::table& table, StepKind kind, Step& step) {
  if (const toml::node* agent = table.get("agent")) {
    if (auto fault = read_agents(*agent, key_where(table, "agent"), kind, step)) return fault;
  }
  if (const toml::node* count = table.get("count")) {
    const std::optional<std::int64_t> n = count->is_integer() ? count->value<std::int64_t>() : std::nullopt;
    if (!n || *n < 1 || *n > static_cast<std::int64_t>(kMaxCopies))
      return Fault{translate("«count» goes from 1 to %{max}", {{"max", kMaxCopies}}), key_where(table, "count")};
    step.count = static_cast<std::uint8_t>(*n);
  }
  if (auto fault = read_text_key(table, "model", step.model, true)) return fault;
  if (auto fault = read_text_key(table, "prompt", step.prompt, false)) return fault;
  if (auto fault = read_text_key(table, "text", step.text, false)) return fault;
  if (const toml::node* by = table.get("by")) {
    const std::optional<std::string> who = by->is_string() ? by->value<std::string>() : std::nullopt;
    if (!who) return Fault{translate("«%{key}» must be text", {{"key", "by"}}), key_where(table, "by")};
    if (*who != "you" && *who != "check")
      return Fault{translate("Who picks is you or check, not «%{other}»", {{"other", *who}}), key_where(table, "by")};
    step.by = *who == "check" ? Judge::Check : Judge::You;
  }
  if (const toml::node* draft = table.get("draft")) {
    if (!draft->is_boolean()) return Fault{translate("«draft» must be true or false"), key_where(table, "draft")};
    step.draft = draft->value<bool>().value_or(true);
  }
  return std::nullopt;
}

std::optional<Fault> read_step(const toml::table& table, Step& step) {
  const Where line = where(table.source());
  const toml::node* word = table.get("do");
  if (!word) return Fault{translate("Every step needs «do»"), line};
  const Where word_at = key_where(table, "do");
  if (!word->is_string()) return Fault{translate("«%{key}» must be text", {{"key", "do"}}), word_at};
  const std::string what = word->value<std::string>().value_or("");
  const std::optional<StepKind> kind = step_kind_from_word(what);
  if (!kind) return Fault{translate("Unknown step «%{what}»", {{"what", what}}), word_at};
  const std::vector<std::string_view> allowed = allowed_keys(*kind);
  for (const auto& [key, node] : in_file_order(table)) {
    if (key == "do" || std::find(allowed.begin(), allowed.end(), key) != allowed.end()) continue;
    return Fault{translate("«%{what}» has no key «%{key}»", {{"what", what}, {"key", key}}), key_where(table, key)};
  }
  step = Step{};
  step.kind = *kind;
  if (*kind == StepKind::Plan) step.agents = {AgentKind::Claude};
  if (*kind == StepKind::Handoff) step.agents = {AgentKind::Codex};
  step.count = 1;
  step.by = Judge::You;
  step.draft = true;
  return read_step_keys(table, *kind, step);
}

// The root keys, in file order; the first fault ends the reading.
std::optional<Fault> read_root(const toml::table& root, PipelineDef& def, std::vector<Where>& step_lines) {
  for (const auto& [key, node] : in_file_order(root)) {
    const Where at = key_where(root, key);
    if (key == "name" || key == "description") {
      if (!node->is_string()) return Fault{translate("«%{key}» must be text", {{"key", key}}), at};
      const std::string text(proto::trim(node->value<std::string>().value_or("")));
      if (key == "name") def.name = text;
      else if (text.empty()) def.description.reset();
      else def.description = text;
    } else if (key == "step") {
      if (!node->is_array_of_tables()) return Fault{translate("Steps go in [[step]] blocks"), where(node->source())};
      for (const toml::node& item : *node->as_array()) {
        Step step;
        if (auto fault = read_step(*item.as_table(), step)) return fault;
        def.steps.push_back(std::move(step));
        step_lines.push_back(where(item.source()));
      }
    } else {
      return Fault{translate("Unknown key «%{key}»", {{"key", key}}), at};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<AgentKind> agent_from_name(std::string_view name) {
  static constexpr std::pair<std::string_view, AgentKind> kNames[] = {
      {"claude", AgentKind::Claude}, {"codex", AgentKind::Codex}, {"antigravity", AgentKind::Antigravity},
      {"opencode", AgentKind::OpenCode}, {"amp", AgentKind::Amp}, {"cursor", AgentKind::Cursor},
      {"grok", AgentKind::Grok}, {"muse", AgentKind::Muse}};
  for (const auto& [text, kind] : kNames)
    if (text == name) return kind;
  return std::nullopt;
}

Result<PipelineDef> parse_pipeline(std::string_view slug, std::string_view source) {
  toml::parse_result parsed = toml::parse(source);
  if (!parsed) {
    const toml::parse_error& e = parsed.error();
    const std::string why(proto::trim(first_line(e.description())));
    return Error(with_position(translate("Invalid TOML: %{why}", {{"why", why}}), where(e.source())));
  }
  PipelineDef def;
  def.slug = std::string(slug);
  std::vector<Where> step_lines;
  if (auto fault = read_root(parsed.table(), def, step_lines)) return Error(with_position(fault->message, fault->at));
  if (def.name.empty()) return Error(translate("Give the pipeline a name, in «name»"));
  const CheckResult checked = check(def);
  if (auto i = checked.first_failed_step())
    return Error(with_position(without_full_stops(*checked.steps[*i]), step_lines[*i]));
  if (checked.whole) return Error(without_full_stops(*checked.whole));
  return def;
}

bool valid_slug(std::string_view slug) {
  if (slug.empty() || slug.size() > 60) return false;
  return std::all_of(slug.begin(), slug.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::optional<std::string> read_source(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad() || !utf8::valid(text.view())) return std::nullopt;
  return std::move(text).str();
}

PipelineEntry entry_for_file(const std::filesystem::path& path) {
  PipelineEntry entry;
  entry.slug = utf8::sanitize(path.stem().native());
  entry.source = read_source(path).value_or("");
  entry.path = path;
  if (valid_slug(entry.slug)) {
    Result<PipelineDef> read = parse_pipeline(entry.slug, entry.source);
    if (read) entry.pipeline = std::move(read).value();
    else entry.pipeline = read.error().message();
  } else {
    entry.pipeline = translate("The file name is the pipeline id: only lowercase letters, numbers and hyphens.");
  }
  return entry;
}

std::optional<PipelineEntry> entry_by_slug(std::vector<PipelineEntry> entries, std::string_view slug) {
  for (PipelineEntry& entry : entries)
    if (entry.slug == slug) return std::move(entry);
  return std::nullopt;
}

}  // namespace pipeline
