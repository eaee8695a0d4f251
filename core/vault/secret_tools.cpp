/*
 * Supplies the helpers around a command that runs with secrets: the tool schemas, the parsing of
 * the requested names, the masking of output and the approval checks. The approval functions work
 * as a set: approval_rule decides whether a rule can be kept for reuse, may_reuse whether an
 * earlier approval may be consulted, and approval_covers whether one fits. They keep no state of
 * their own, so a caller that passes approvals straight from VaultState has to hold the vault lock
 * for the call.
 */
#include "core/vault/secret_tools.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/vault/index.h"
#include "core/vault/state.h"
#include "core/vault/store.h"

namespace vault {

using Json = nlohmann::ordered_json;

Json tool_definitions() {
  Json list = Json::array();
  list.push_back(Json{
      {"name", "voro_secret_list"},
      {"description",
       "Lists the names of this project's secrets kept in Voro's vault (API keys, passwords, database URLs). The "
       "values never show: use voro_run_with_secrets to run a command that needs them, instead of reading .env or "
       "asking the user for the key."},
      {"inputSchema", Json{{"type", "object"}, {"properties", Json::object()}}}});
  // The six bullets in the description repeat kMaskText by hand, so a change of the mask has to be
  // made here too.
  list.push_back(Json{
      {"name", "voro_run_with_secrets"},
      {"description",
       "Runs a shell command in the project folder with vault secrets as environment variables (the command reads, "
       "for example, $STRIPE_KEY). You never see the values: in the output they appear as \u2022\u2022\u2022\u2022"
       "\u2022\u2022. The user allows each new command; name in secrets the ones the command uses. The output is "
       "capped and the command stops after 5 minutes."},
      {"inputSchema",
       Json{{"type", "object"},
            {"properties",
             Json{{"command",
                   Json{{"type", "string"},
                        {"description", "The command, as in the terminal; use the secrets through their variables ($NAME)"}}},
                  {"secrets", Json{{"type", "array"},
                                   {"items", Json{{"type", "string"}}},
                                   {"description", "The names of the secrets the command needs (see voro_secret_list)"}}}}},
            {"required", Json::array({"command", "secrets"})}}}});
  return list;
}

std::vector<std::string> secret_names(const Json& argument) {
  std::vector<std::string> names;
  if (argument.is_array()) {
    for (const Json& item : argument) {
      // Items that are not strings are dropped without an error, so the result can be shorter than
      // the array.
      if (item.is_string()) names.push_back(item.get<std::string>());
    }
  } else if (argument.is_string()) {
    std::string piece;
    for (char c : argument.get_ref<const std::string&>()) {
      if (c == ',' || c == ' ') {
        if (!piece.empty()) names.push_back(std::move(piece));
        // The moved-from string has an unspecified value, and clear() makes it ready for the next
        // name. For "A, B" the comma ends "A", the space finds an empty piece, and "B" is added
        // after the loop.
        piece.clear();
      } else {
        piece.push_back(c);
      }
    }
    if (!piece.empty()) names.push_back(std::move(piece));
  }
  return names;
}

std::string list_text(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += "- " + name + "\n";
  return out;
}

std::string mask_each(const std::vector<std::string>& values, std::string_view text) {
  std::vector<std::string_view> longest_first;
  for (const std::string& value : values) {
    // An empty value would match at every position and advance by zero, so the loop below would
    // never end.
    if (!value.empty()) longest_first.push_back(value);
  }
  // With the values "ab" and "abcd", trying "ab" first would mask only half of "abcd" and leave
  // "cd" readable.
  std::stable_sort(longest_first.begin(), longest_first.end(),
                   [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    auto found = std::find_if(longest_first.begin(), longest_first.end(),
                              [&](std::string_view value) { return text.substr(at).starts_with(value); });
    if (found == longest_first.end()) {
      out.push_back(text[at++]);
      continue;
    }
    out += kMaskText;
    // The scan goes on behind the match, so the inserted mask is never searched itself: "xabcdab"
    // becomes "x" and two masks.
    at += found->size();
  }
  return out;
}

std::optional<std::string> approval_rule(std::string_view command, const std::optional<std::string>& rule) {
  // This is a plain text search, so a mark inside single quotes drops the rule too; the approval
  // can then match only by its exact command.
  for (std::string_view substitution : {"$(", "`", "<("}) {
    if (command.find(substitution) != std::string_view::npos) return std::nullopt;
  }
  return rule;
}

bool may_reuse(bool low_risk, bool plain_use, std::string_view command, const std::vector<std::string>& names) {
  // An empty list of names gives false here, whereas the all_of in approval_covers accepts one.
  return low_risk && plain_use &&
         std::any_of(names.begin(), names.end(), [&](const std::string& name) { return mentions(command, name); });
}

bool approval_covers(std::string_view command, const std::optional<std::string>& rule,
                     const std::vector<std::string>& names, const std::vector<SecretApproval>& approvals) {
  return std::any_of(approvals.begin(), approvals.end(), [&](const SecretApproval& approval) {
    // One approval has to hold all the names: one for A and another for B do not add up to cover a
    // call that needs both.
    const bool holds_all = std::all_of(names.begin(), names.end(),
                                       [&](const std::string& name) { return approval.secrets.contains(name); });
    // Both rules must be present, so two absent rules do not count as the same rule.
    const bool same_rule = rule && approval.rule && *rule == *approval.rule;
    return holds_all && (approval.command == command || same_rule);
  });
}

}  // namespace vault
