/*
 * Translates between session states and command-line text. Typed names go through a fixed table in
 * which several names may mean one state, while the labels people read come from status::label.
 * The two end states are defined in is_end alone, and is_live is its opposite, so each state is
 * exactly one of the two.
 */
#include "cli/states.h"

#include <utility>

#include "core/ask/status_label.h"
#include "core/i18n.h"

namespace states {

std::string label(proto::Status status) { return status::label(status); }

Result<proto::Status> parse_name(std::string_view name) {
  // The typed name "waiting" means NeedsInput, although the label "Waiting" belongs to Idle.
  static constexpr std::pair<std::string_view, proto::Status> kNames[] = {
      {"starting", proto::Status::Starting}, {"working", proto::Status::Working},
      {"needs-input", proto::Status::NeedsInput}, {"waiting", proto::Status::NeedsInput},
      {"input", proto::Status::NeedsInput}, {"idle", proto::Status::Idle},
      {"done", proto::Status::Idle}, {"exited", proto::Status::Exited},
      {"exit", proto::Status::Exited}, {"lost", proto::Status::Lost},
  };
  for (const auto& [known, status] : kNames) {
    if (known == name) return status;
  }
  return Error(i18n::translate_in(i18n::cli_table, "unknown state: %{name}", {{"name", name}}));
}

Result<std::vector<proto::Status>> parse_states(const std::vector<std::string>& names) {
  std::vector<proto::Status> out;
  for (const std::string& name : names) {
    Result<proto::Status> status = parse_name(name);
    if (!status) return std::move(status).error();
    out.push_back(*status);
  }
  return out;
}

bool is_end(proto::Status status) { return status == proto::Status::Exited || status == proto::Status::Lost; }

bool is_live(proto::Status status) { return !is_end(status); }

}  // namespace states
