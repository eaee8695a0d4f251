// core/pipeline/file.cpp: reading a pipeline file.
#include "core/pipeline/file.h"

#include <algorithm>

#include "core/agent_kind_name.h"
#include "core/i18n.h"
#include "core/line_error.h"
#include "core/pipeline/checks.h"
#include "core/pipeline/texts.h"
#include "core/proto/text.h"
#include "core/toml.h"
#include "core/utf8.h"
#include "core/versioned.h"

namespace pipeline {
namespace {

using proto::AgentKind;
using i18n::translate;
using Where = std::optional<text::Position>;
using toml_read::Entry;
using toml_read::Kind;
using toml_read::Value;

// One translated fault, and where it is when known.
struct Fault {
  std::string message;
  Where at;
};

bool blank(std::string_view text) { return proto::trim(text).empty(); }

// The keys each step kind takes besides `do`.
std::vector<std::string_view> allowed_keys(StepKind kind) {
  // read_step enforces this list before any value is read, which lets read_step_keys look up every
  // key without asking whether the kind takes it. A new step kind needs its keys here, or all but
  // `do` are refused.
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

// Replaces the step's agents, defaults included, with one name or, for Implement alone, a list. On
// a fault the step may be left half filled, which is harmless because the whole reading then ends.
std::optional<Fault> read_agents(const Entry& entry, StepKind kind, Step& step) {
  const Value& value = entry.value;
  if (value.kind == Kind::String) {
    auto agent = proto::agent_kind_from_name(value.text);
    if (!agent) return Fault{translate("Unknown agent «%{name}»", {{"name", value.text}}), entry.at};
    step.agents = {*agent};
    return std::nullopt;
  }
  if (value.kind != Kind::Array) return Fault{translate("«agent» is a name or a list of names"), entry.at};
  if (kind != StepKind::Implement) return Fault{translate("Only Implement accepts a list of agents"), entry.at};
  // Order and repeats are kept, so the same name twice gives two entries. An empty list is not
  // refused here and leaves the step without agents.
  step.agents.clear();
  for (const Value& item : value.items) {
    if (item.kind != Kind::String) return Fault{translate("The list of agents is made of text"), entry.at};
    auto agent = proto::agent_kind_from_name(item.text);
    if (!agent) return Fault{translate("Unknown agent «%{name}»", {{"name", item.text}}), entry.at};
    step.agents.push_back(*agent);
  }
  return std::nullopt;
}

// Returns an optional, though it always holds a fault, so that readers can return it directly.
std::optional<Fault> not_text(const Entry& entry) {
  return Fault{translate("«%{key}» must be text", {{"key", entry.key}}), entry.at};
}

// A missing key leaves `out` untouched, while a blank value clears it, so "   " reads as not
// given. With `trimmed`, " abc " becomes "abc"; without it, surrounding spaces and line breaks are
// kept.
std::optional<Fault> read_text_key(const Value& table, std::string_view key, std::optional<std::string>& out,
                                   bool trimmed) {
  const Entry* entry = table.find(key);
  if (!entry) return std::nullopt;
  if (entry->value.kind != Kind::String) return not_text(*entry);
  const std::string& text = entry->value.text;
  if (blank(text)) out.reset();
  else out = trimmed ? std::string(proto::trim(text)) : text;
  return std::nullopt;
}

// The keys of a step, in a fixed order so that the first of several faults is always the same one.
std::optional<Fault> read_step_keys(const Value& table, StepKind kind, Step& step) {
  if (const Entry* agent = table.find("agent")) {
    if (auto fault = read_agents(*agent, kind, step)) return fault;
  }
  if (const Entry* count = table.find("count")) {
    const Value& n = count->value;
    // The range is tested on the full integer before narrowing to eight bits; otherwise 260 would
    // wrap to 4 and pass as a valid count.
    if (n.kind != Kind::Integer || n.integer < 1 || n.integer > static_cast<std::int64_t>(kMaxCopies))
      return Fault{translate("«count» goes from 1 to %{max}", {{"max", kMaxCopies}}), count->at};
    step.count = static_cast<std::uint8_t>(n.integer);
  }
  // Only the model is trimmed; prompt and text are kept as written.
  if (auto fault = read_text_key(table, "model", step.model, true)) return fault;
  if (auto fault = read_text_key(table, "prompt", step.prompt, false)) return fault;
  if (auto fault = read_text_key(table, "text", step.text, false)) return fault;
  if (const Entry* by = table.find("by")) {
    if (by->value.kind != Kind::String) return not_text(*by);
    const std::string& who = by->value.text;
    // The match is exact, so "You" is refused.
    if (who != "you" && who != "check")
      return Fault{translate("Who picks is you or check, not «%{other}»", {{"other", who}}), by->at};
    step.by = who == "check" ? Judge::Check : Judge::You;
  }
  if (const Entry* draft = table.find("draft")) {
    if (draft->value.kind != Kind::Boolean) return Fault{translate("«draft» must be true or false"), draft->at};
    step.draft = draft->value.boolean;
  }
  return std::nullopt;
}

// Reads `do` first, since the kind decides which other keys are legal and which defaults apply.
std::optional<Fault> read_step(const Value& table, Step& step) {
  const Entry* word = table.find("do");
  if (!word) return Fault{translate("Every step needs «do»"), table.at};
  if (word->value.kind != Kind::String) return not_text(*word);
  const std::string& what = word->value.text;
  const std::optional<StepKind> kind = step_kind_from_word(what);
  if (!kind) return Fault{translate("Unknown step «%{what}»", {{"what", what}}), word->at};
  const std::vector<std::string_view> allowed = allowed_keys(*kind);
  // Runs over the keys in file order before any value is looked at, so a key the kind does not
  // take is reported ahead of a bad value. A `count` on a Plan step ends here, even if its number
  // is in range.
  for (const Entry& entry : table.entries) {
    if (entry.key == "do" || std::find(allowed.begin(), allowed.end(), entry.key) != allowed.end()) continue;
    return Fault{translate("«%{what}» has no key «%{key}»", {{"what", what}, {"key", entry.key}}), entry.at};
  }
  // The defaults go in before the keys are read, so that a key in the file overrides them. Only
  // Plan and Handoff are given an agent here; for other kinds the list stays as a new Step has it.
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
std::optional<Fault> read_root(const Value& root, PipelineDef& def, std::vector<Where>& step_lines) {
  for (const Entry& entry : root.entries) {
    if (entry.key == "name" || entry.key == "description") {
      if (entry.value.kind != Kind::String) return not_text(entry);
      const std::string text(proto::trim(entry.value.text));
      // A blank name is stored as empty and not refused here; parse_pipeline then gives the same
      // message for a blank name and a missing one.
      if (entry.key == "name") def.name = text;
      else if (text.empty()) def.description.reset();
      else def.description = text;
    } else if (entry.key == "step") {
      // Both conditions are needed: the value must come from [[step]] headers, and each element
      // must be a table, because read_step looks up keys in it.
      const bool blocks = entry.value.is_header_array() &&
                          std::all_of(entry.value.items.begin(), entry.value.items.end(),
                                      [](const Value& item) { return item.kind == Kind::Table; });
      if (!blocks) return Fault{translate("Steps go in [[step]] blocks"), entry.value.at};
      for (const Value& item : entry.value.items) {
        Step step;
        if (auto fault = read_step(item, step)) return fault;
        // The step and its position are added together, so index i means the same step in both
        // lists; parse_pipeline relies on this to place a message from the checks.
        def.steps.push_back(std::move(step));
        step_lines.push_back(item.at);
      }
    } else {
      return Fault{translate("Unknown key «%{key}»", {{"key", entry.key}}), entry.at};
    }
  }
  return std::nullopt;
}

}  // namespace

// Goes from syntax to keys, to the name, to the sequence of steps, and returns the first fault
// met. A later stage can therefore count on the earlier ones: the checks see only steps whose keys
// and values were readable.
Result<PipelineDef> parse_pipeline(std::string_view slug, std::string_view source) {
  const toml_read::Document doc = toml_read::read(source);
  if (!doc.root) {
    const std::string message = translate("Invalid TOML: %{why}", {{"why", doc.error.description}});
    return Error(automation::error_with_line(message, doc.error.at));
  }
  PipelineDef def;
  def.slug = std::string(slug);
  std::vector<Where> step_lines;
  if (auto fault = read_root(*doc.root, def, step_lines))
    return Error(automation::error_with_line(fault->message, fault->at));
  // Tested apart from the checks, whose result has room only for messages on steps and on the
  // whole pipeline.
  if (def.name.empty()) return Error(translate("Give the pipeline a name, in «name»"));
  const CheckResult checked = check(def);
  // Step messages go before the whole-pipeline one, since they can point at a line; the other has
  // no position to give.
  if (auto i = checked.first_failed_step())
    return Error(automation::error_with_line(*checked.steps[*i], step_lines[*i]));
  if (checked.whole) return Error(automation::error_with_line(*checked.whole, std::nullopt));
  return def;
}

bool valid_slug(std::string_view slug) {
  // The size is in bytes, which equals characters for any slug that passes, as only ASCII is
  // allowed. The empty case needs its own test because all_of is true for an empty range.
  if (slug.empty() || slug.size() > 60) return false;
  return std::all_of(slug.begin(), slug.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::optional<std::string> read_source(const std::filesystem::path& path) {
  std::optional<std::string> text = versioned::read_bytes_or_none(path);
  // Invalid UTF-8 is treated like a failed read, so callers never get text they cannot decode.
  if (!text || !utf8::valid(*text)) return std::nullopt;
  return text;
}

PipelineEntry entry_for_file(const std::filesystem::path& path) {
  PipelineEntry entry;
  // A file name may hold bytes that are not valid UTF-8; the slug is cleaned so that the row can
  // still be shown, even when it is then refused as an id.
  entry.slug = utf8::sanitize(path.stem().native());
  // An unreadable file is parsed as empty text, which has no name, so its row carries a parse
  // error and not a definition.
  entry.source = read_source(path).value_or("");
  entry.path = path;
  // With a bad slug the text is not parsed at all, though the row keeps its source and path.
  if (valid_slug(entry.slug)) {
    Result<PipelineDef> read = parse_pipeline(entry.slug, entry.source);
    // The variant holds either the definition or the message, and definition() returns null for
    // the latter.
    if (read) entry.pipeline = std::move(read).value();
    else entry.pipeline = read.error().message();
  } else {
    entry.pipeline = translate("The file name is the pipeline id: only lowercase letters, numbers and hyphens.");
  }
  return entry;
}

// Takes the list by value so that the match can be moved out; a caller that no longer needs its
// list should move it in to avoid copying every row.
std::optional<PipelineEntry> entry_by_slug(std::vector<PipelineEntry> entries, std::string_view slug) {
  for (PipelineEntry& entry : entries)
    if (entry.slug == slug) return std::move(entry);
  return std::nullopt;
}

}  // namespace pipeline
