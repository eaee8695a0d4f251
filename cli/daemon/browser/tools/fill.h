// cli/daemon/browser/tools/fill.h: an agent's fill of form fields on its
// page, one field after the other: text fields typed into with real key and
// text input, check boxes, switches and radio buttons clicked until they
// hold the wanted state, select lists chosen from, and file inputs given
// local files (asked of the user where the guard says so). Passwords, card
// data and one-time codes are never typed into an outside site; the class
// that decides comes from the field's own attributes as the browser
// describes them, never from a page script. A JavaScript dialog open on the
// page can be answered with the target "dialog".
//
// Runs on the caller's thread inside the common wrapper; the registry's
// lock is taken only for short copies and writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/tools/answer.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/browser_call.h"
#include "core/result.h"

namespace tools {

inline constexpr ActionOptions kFillOptions{true, true, true, true, false, 0};

struct FillRequest {
  std::vector<proto::FillField> fields;
  std::filesystem::path project;
  bool submit = false;
  bool slowly = false;
};

// One finished field: its verb ("" for a state only reported) and text.
struct FillStep {
  std::string verb;
  std::string text;
};

// The steps in words: runs of one verb joined ("filled a, b and c"), the
// runs joined with ", ".
std::string fill_summary(const std::vector<FillStep>& steps);

// The refusal of a protected field on an outside page (with the fenced
// "field {label}" line when a label is given); none when it may be typed.
std::optional<std::string> check_protected_field(const browser::AgentPage& page, std::string_view address,
                                                 std::uint8_t protection, const std::optional<std::string>& label,
                                                 bool copy);

// The paths of a file field's value, one a line, each relative to the
// project when not absolute, checked to be regular files and made
// canonical. Fails with "file not found: {}" naming the line.
Result<std::vector<std::filesystem::path>> file_field_paths(std::string_view value,
                                                            const std::filesystem::path& project);

// The fields in order; the summary, or the first failure (an Interrupted
// when the user took the browser over).
Result<std::string> fill_fields(vorod::DaemonState& state, const FillRequest& request, const browser::AgentPage& page);

// The fill step on the page, with the dialog target and the after-action
// report.
Result<std::string> fill_on_page(vorod::DaemonState& state, const browser::AgentPage& page, const FillRequest& request);

// The whole tool.
Result<std::string> fill_action(vorod::DaemonState& state, const proto::SessionId& id,
                                const std::vector<proto::FillField>& fields, bool submit, bool slowly);

}  // namespace tools
