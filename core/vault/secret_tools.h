// core/vault/secret_tools.h: the parts of the two vault tools for agents
// (voro_secret_list, voro_run_with_secrets) that decide something on their
// own: their definitions, how a call names its secrets, how names are listed,
// how a command's output hides the values, and when an earlier approval of
// the user covers a new call. Nothing here reads a value from the store.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vault {

struct SecretApproval;

// The definitions of voro_secret_list and voro_run_with_secrets, built fresh
// on each call with their members in a fixed order.
nlohmann::ordered_json tool_definitions();

// The names a call's "secrets" argument gives: the texts of an array in
// order, or a text split at every comma and space (empty pieces dropped);
// anything else gives none.
std::vector<std::string> secret_names(const nlohmann::ordered_json& argument);

// "- NAME\n" for each name, in the given order.
std::string list_text(const std::vector<std::string>& names);

// `text` with every occurrence of each value replaced by the mask, longest
// value first, whatever the value's length: the output of a command run with
// secrets is read by the agent, so even a 1-character value must not show.
// Empty values are ignored.
std::string mask_each(const std::vector<std::string>& values, std::string_view text);

// The rule under which an approval of `command` may be reused: the request's
// rule, unless the command holds a command or process substitution.
std::optional<std::string> approval_rule(std::string_view command, const std::optional<std::string>& rule);

// Whether an earlier approval may answer this call at all: a low-risk
// request, a plain use of the secrets, and some name used as a word.
bool may_reuse(bool low_risk, bool plain_use, std::string_view command, const std::vector<std::string>& names);

// True when one of `approvals` holds every name and either allowed exactly
// this command or carries this call's rule.
bool approval_covers(std::string_view command, const std::optional<std::string>& rule,
                     const std::vector<std::string>& names, const std::vector<SecretApproval>& approvals);

}  // namespace vault
