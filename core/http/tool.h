// core/http/tool.h: what an agent sees of the voro_http tool (its
// definition with the project's saved requests), how a call's arguments
// become a saved request's name or a checked request, and the
// {{secret:NAME}} placeholders through which a request uses the project's
// vault without the agent ever seeing a value. Only the request handed to
// curl is filled; records and everything shown keep the placeholders.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/http.h"
#include "core/result.h"

namespace http {

// Vault secrets of a project by name; names compare exactly.
using Secrets = std::map<std::string, std::string>;

// A call asks for a saved request by its trimmed name, or for a request
// given in full, validated.
struct SavedName {
  std::string name;
};
using HttpToolInput = std::variant<SavedName, HttpRequest>;

// The tool's definition ("name", "description", "inputSchema"), naming the
// first 20 of `names` in its description.
nlohmann::ordered_json tool_definition(const std::vector<std::string>& names);

// The call's arguments read, or the error text for the agent.
Result<HttpToolInput> parse_tool_input(const nlohmann::ordered_json& arguments);

// The distinct placeholder names of `text`, in order of first appearance.
std::vector<std::string> secret_names_in(std::string_view text);
// The placeholder names of the url, headers and body, sorted.
std::set<std::string> secret_names(const HttpRequest& request);

// `text` with every placeholder replaced by its value; fails with "There is
// no secret NAME in this project's vault." for a name `secrets` lacks.
Result<std::string> fill_secrets_in(std::string_view text, const Secrets& secrets);
// A copy of `request` with every placeholder filled in and checked again: a
// value may not bring a line break into the url or a header.
Result<HttpRequest> with_secrets(const HttpRequest& request, const Secrets& secrets);

// The first double-brace variable of `url` that is not a secret placeholder
// ("{{baseUrl}}"), which no one can send; none when there is none.
std::optional<std::string> unfilled_variable(std::string_view url);
// The name of the first secret (in name order) whose value the request's
// url, headers or body holds as written; empty values never match. A save
// is refused for it, so a committed requests file never holds a secret.
std::optional<std::string> secret_written_in(const HttpRequest& request, const Secrets& secrets);

// save_request, refused first when the request holds the value of one of
// `secrets` as written ("could not save the request: it holds the value of
// the secret NAME; write {{secret:NAME}} instead"): a requests file is often
// committed. The file stays as it was then.
Status save_without_secrets(const std::filesystem::path& project, std::string_view name, const HttpRequest& request,
                            const Secrets& secrets);

}  // namespace http
