// core/models/catalogue.h: which models and reasoning efforts an agent CLI
// can be started with, in the words shown to the user (translated, but for
// the fixed model names and "Ultra"). Each list starts with a default entry
// that passes nothing, so the CLI decides, and says what it would pick today.
// Claude Code and Antigravity have fixed model tables, Codex lists the models
// of its own cache; every other kind gets the default entry alone. The phone
// link offers these lists and keeps a chosen model or effort only when
// has_model / has_effort accept it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/models/files.h"

namespace models {

// One entry of a picker.
struct PickOption {
  std::string label;
  std::string detail;                // the line under the label
  std::optional<std::string> value;  // the id passed on; none in the default entry

  friend bool operator==(const PickOption&, const PickOption&) = default;
};

// The model entries of `kind`.
std::vector<PickOption> model_options(const ModelCache& cache, proto::AgentKind kind);
// The effort entries of `kind` for `model`; without one, the configured model
// (Codex) or what every model takes.
std::vector<PickOption> effort_options(const ModelCache& cache, proto::AgentKind kind,
                                       const std::optional<std::string>& model);
// Whether some entry has exactly this value (the default entry never does).
bool has_model(const ModelCache& cache, proto::AgentKind kind, std::string_view model);
bool has_effort(const ModelCache& cache, proto::AgentKind kind, const std::optional<std::string>& model,
                std::string_view effort);

// An effort's name ("Very high"; an unknown id with its first character
// upper-cased) and its description ("" for an unknown id).
std::string effort_label(std::string_view id);
std::string effort_detail(std::string_view id);
// The detail of a row of the fixed model tables; "" outside them.
std::string claude_model_detail(std::string_view id);
std::string antigravity_model_detail(std::string_view id);
// "Claude Code default", "Codex default", ... translated.
std::string default_label(proto::AgentKind kind);

// {"value": id or null, "label": ..., "detail": ...}, as clients receive it.
nlohmann::ordered_json to_json(const PickOption& option);

}  // namespace models
