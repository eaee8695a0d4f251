// core/pipeline/file.h: a pipeline file, `.voro/pipelines/<slug>.toml`, read
// into a definition, and the listing row of one such file. Reading is pure:
// a definition, or one translated sentence naming the line and column of the
// first fault. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/proto/pipeline_def.h"
#include "core/result.h"

namespace pipeline {

// The agent of a name in a pipeline or rules file: "claude", "codex",
// "antigravity", "opencode", "amp", "cursor", "grok", "muse", exactly.
std::optional<proto::AgentKind> agent_from_name(std::string_view name);

// The definition, or the message that says why the text is no pipeline.
// The slug is copied in unchecked.
Result<PipelineDef> parse_pipeline(std::string_view slug, std::string_view source);

// One row of a pipeline listing.
struct PipelineEntry {
  std::string slug;
  std::string source;  // the file's text; empty when unreadable, and for built-ins
  std::optional<std::filesystem::path> path;  // none for built-ins
  std::variant<PipelineDef, std::string> pipeline;  // the definition or its error

  const PipelineDef* definition() const { return std::get_if<PipelineDef>(&pipeline); }
};

// True for 1 to 60 characters, each a lower-case ASCII letter, a digit or "-".
bool valid_slug(std::string_view slug);

// The file's text; none when it cannot be read or is not valid UTF-8.
std::optional<std::string> read_source(const std::filesystem::path& path);

// The row of one file: its stem as slug; the file-name message when the stem
// is no valid slug; an unreadable file reads as empty.
PipelineEntry entry_for_file(const std::filesystem::path& path);

// The first row whose slug is exactly `slug`.
std::optional<PipelineEntry> entry_by_slug(std::vector<PipelineEntry> entries, std::string_view slug);

}  // namespace pipeline
