// cli/daemon/http/tool_call.h: one request of the HTTP tool, from an agent's
// call or a client's, to the call record: the checks that refuse it before
// anything is sent, the user's approval where it carries secrets or leaves
// this computer, the secrets filled in just before curl runs, and the audit
// entry. Also the user's save of a request into the project's collection.
//
// What the user allowed is kept for the daemon's life in one table, per
// session and per place; its mutex is held only for the lookup and for the
// update, never while the user is asked or curl runs. The vault's values are
// copied out under the vault's mutex and never reach a record, a card, an
// answer or the log.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/http.h"
#include "core/proto/ids.h"
#include "core/result.h"

namespace vorod {
struct DaemonState;
}

namespace http {

// The tool voro_http, as the gateway routes it: the calling agent's session
// (none for any other caller) and the call's arguments; an MCP tool result.
nlohmann::ordered_json handle_tool(vorod::DaemonState& state, const std::optional<proto::SessionId>& session,
                                   const nlohmann::ordered_json& arguments);

// A client's request run for `session`; `by_user` skips the question and
// the audit entry. The call record, or the refusal text.
Result<HttpCall> handle_client_call(vorod::DaemonState& state, const proto::SessionId& session,
                                    const HttpRequest& request, bool by_user);

// The whole preparation and run. An error means nothing was sent; once curl
// had the request the result is a record, which carries a failure in its
// `error`.
Result<HttpCall> run_call(vorod::DaemonState& state, const proto::SessionId& session, const HttpRequest& request,
                          const std::optional<std::string>& saved, bool by_user);

// The user's save of `request` under `name` into the project's
// .voro/requests.http, its audit entry and the tool servers told to list
// the tools again. Fails with "could not save the request: …".
Status handle_save(const std::filesystem::path& project, std::string_view name, const HttpRequest& request);

// The places and secret names the user allowed for `session` (tests).
std::vector<std::pair<std::string, std::set<std::string>>> approvals_of(const proto::SessionId& session);

}  // namespace http
