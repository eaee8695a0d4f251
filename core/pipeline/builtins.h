// core/pipeline/builtins.h: the three pipelines every project has without a
// file, adapted to the agents installed, and the listing of a project's
// pipelines (its files, then the built-ins a file does not replace). The
// built-in slugs are never translated.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pipeline/file.h"

namespace pipeline {

// A built-in pipeline: its slug and its text, as a project file would hold it.
struct BuiltinText {
  std::string_view slug;
  std::string_view text;
};

// "revisar-e-abrir-pr", "do-jeito-seguro", "melhor-de-dois", in this order.
const std::vector<BuiltinText>& builtin_texts();

// The translated name and description of a built-in slug.
std::optional<std::pair<std::string, std::string>> builtin_info(std::string_view slug);

// The built-in definitions with translated names, every agent a step names
// swapped for an installed one (Claude and Codex for each other first); an
// empty `installed` leaves them as written.
std::vector<PipelineDef> builtins(const std::vector<proto::AgentKind>& installed);

// <project>/.voro/pipelines/<slug>.toml
std::filesystem::path file_path(const std::filesystem::path& project, std::string_view slug);

// The project's pipeline files in path order, then the built-ins whose slug
// no file takes. Never fails: an unreadable folder gives only the built-ins.
std::vector<PipelineEntry> list(const std::filesystem::path& project, const std::vector<proto::AgentKind>& installed);

// The name people see for a slug: the project file's name when it reads,
// else the built-in's, else the slug itself.
std::string find(const std::optional<std::filesystem::path>& project, std::string_view slug);

}  // namespace pipeline
