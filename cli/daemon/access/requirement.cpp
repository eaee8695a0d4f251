/*
 * Reads a decoded client message to find what it demands, and builds the typed answer when it is
 * refused. Both tasks start from the request's row: requirement_of() collects the sessions that
 * `targets` names or, for Depends rows, hands single values to the matching rule function, and
 * refusal_reply() goes by the row's `reply`. Session and request-number fields are mostly found by
 * name through each record's fields() walk, so table and records have to agree on spelling; a name
 * that matches nothing is passed over silently.
 */
#include "cli/daemon/access/requirement.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vorod {
namespace {

using proto::ClientMsg;
using proto::ServerMsg;
using proto::SessionId;

// Walks a request record's fields (the VORO_RECORD list) and hands the one
// named `want` to `take`.
template <class Take>
struct FieldPick {
  std::string_view want;
  // A reference to the caller's callable, so a FieldPick must not outlive the pick_field() call
  // that made it.
  Take& take;
  template <class T>
  void operator()(std::string_view name, T& field, proto::FieldOptions = {}) {
    if (name == want) take(field);
  }
  template <class T>
  void operator()(T&) {}  // unnamed values name no field
};

template <class Record, class Take>
void pick_field(const Record& record, std::string_view name, Take take) {
  FieldPick<Take> pick{name, take};
  // fields() is written for both reading and writing records; this visitor
  // only reads, so walking the const record through it is safe.
  const_cast<Record&>(record).fields(pick);
}

// Holds the result by reference, so copies of this collector still fill the same vector. The
// catch-all overload lets a field of another type be picked without adding anything.
struct SessionIds {
  std::vector<SessionId>& out;
  void operator()(const SessionId& id) { out.push_back(id); }
  void operator()(const std::optional<SessionId>& id) {
    if (id) out.push_back(*id);
  }
  void operator()(const std::vector<SessionId>& ids) { out.insert(out.end(), ids.begin(), ids.end()); }
  template <class T>
  void operator()(const T&) {}
};

// The sessions named by the comma-separated fields `names` of the request.
std::vector<SessionId> target_sessions(const ClientMsg& msg, std::string_view names) {
  std::vector<SessionId> out;
  // The record is walked once per name, so the ids follow the order of `names` and not of the
  // record. "winner, losers" is cut at index 6 into "winner" and " losers", which then loses its
  // space.
  while (!names.empty()) {
    std::size_t comma = names.find(',');
    std::string_view name = names.substr(0, comma);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    msg.visit([&](const auto& record) { pick_field(record, name, SessionIds{out}); });
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
  }
  return out;
}

std::optional<SessionId> first(std::vector<SessionId> ids) {
  if (ids.empty()) return std::nullopt;
  return ids.front();
}

// Goes by the message's type, so a new Depends row needs a branch here; without one it falls
// through to the user-only answer at the end.
Requirement depending_requirement(const ClientMsg& msg, const RequestRow& row) {
  if (auto* m = msg.get_if<ClientMsg::SetPhoneAccess>()) return set_phone_access_rule(m->enabled.has_value());
  if (auto* m = msg.get_if<ClientMsg::PostToBoard>()) return post_to_board_rule(m->agent);
  if (auto* m = msg.get_if<ClientMsg::SetAwake>()) return set_awake_rule(m->change.is<proto::AwakeChange::Recheck>());
  if (msg.is<ClientMsg::ServiceCall>()) return service_call_rule(first(target_sessions(msg, row.targets)));
  if (auto* m = msg.get_if<ClientMsg::SharePanel>()) return share_panel_rule(m->share, m->new_key);
  if (auto* m = msg.get_if<ClientMsg::RunPipeline>()) return run_pipeline_rule(m->queue, m->follow);
  if (auto* m = msg.get_if<ClientMsg::Bench>()) return bench_rule(m->install.has_value());
  // Stopping a run is anyone's: the run's agents keep going either way.
  if (auto* m = msg.get_if<ClientMsg::ControlPipeline>())
    return control_pipeline_rule(m->control.is<pipeline::Control::Stop>());
  if (auto* m = msg.get_if<ClientMsg::ArtifactCall>()) {
    const auto* publish = m->call.get_if<artifact::ArtifactCall::Publish>();
    // The null test has to stand before the flag is read, as `publish` is null for the other
    // calls.
    return artifact_call_rule(static_cast<std::uint32_t>(m->call.index()), publish != nullptr && publish->request.allow_secrets);
  }
  // Any other request of this kind is held to the strict rule.
  return artifact_call_rule(UINT32_MAX, true);
}

// The number the client gave the request ("request"), echoed as `req`.
std::uint64_t request_number(const ClientMsg& msg) {
  // Stays 0 when the record has no `request` field or the field is not exactly this type.
  std::uint64_t n = 0;
  msg.visit([&](const auto& record) {
    pick_field(record, "request", [&](const auto& field) {
      if constexpr (std::is_same_v<std::decay_t<decltype(field)>, std::uint64_t>) n = field;
    });
  });
  return n;
}

// Fits replies with a `req` and a `result`; those shaped differently are built by hand in
// refusal_reply().
template <class Reply>
ServerMsg with_req(std::uint64_t req, std::string text) {
  Reply r;
  r.req = req;
  r.result = decltype(r.result)::failure(std::move(text));
  return r;
}

}  // namespace

// The rule is tested first because fixed_requirement() does not accept Depends rows. Each
// ClientMsg alternative must have its row at the same index.
Requirement requirement_of(const ClientMsg& msg) {
  const RequestRow* row = request_row(static_cast<std::uint32_t>(msg.index()));
  if (row->rule == Rule::Depends) return depending_requirement(msg, *row);
  return fixed_requirement(static_cast<std::uint32_t>(msg.index()), target_sessions(msg, row->targets));
}

std::optional<ServerMsg> refusal_reply(const ClientMsg& msg, std::string text) {
  const RequestRow* row = request_row(static_cast<std::uint32_t>(msg.index()));
  // None means that the answer is not a typed reply, and the caller has to refuse in another way.
  if (row == nullptr || row->refusal != Refusal::OwnReply) return std::nullopt;
  const std::uint64_t req = request_number(msg);
  const std::string_view reply = row->reply;
  if (reply == "AiCredential") {
    return ServerMsg::AiCredential{decltype(ServerMsg::AiCredential::credential)::failure(std::move(text))};
  }
  if (reply == "PluginReview") {
    return ServerMsg::PluginReview{decltype(ServerMsg::PluginReview::review)::failure(std::move(text))};
  }
  // Chosen by message type, since the reply repeats fields of the request besides its number.
  if (auto* m = msg.get_if<ClientMsg::RenderPluginPanel>()) {
    ServerMsg::PluginPanel panel{m->request, m->plugin, m->panel, m->agent, m->project, {}};
    panel.result = decltype(panel.result)::failure(std::move(text));
    return panel;
  }
  if (reply == "BrowserResult") return with_req<ServerMsg::BrowserResult>(req, std::move(text));
  if (reply == "ServiceResult") return with_req<ServerMsg::ServiceResult>(req, std::move(text));
  if (reply == "DeviceResult") return with_req<ServerMsg::DeviceResult>(req, std::move(text));
  if (reply == "PluginOutcome") return with_req<ServerMsg::PluginOutcome>(req, std::move(text));
  if (reply == "WindowResult") return with_req<ServerMsg::WindowResult>(req, std::move(text));
  if (reply == "HttpResult") return with_req<ServerMsg::HttpResult>(req, std::move(text));
  if (reply == "Pointed") return with_req<ServerMsg::Pointed>(req, std::move(text));
  if (reply == "PointSent") return with_req<ServerMsg::PointSent>(req, std::move(text));
  if (reply == "DebugResult") return with_req<ServerMsg::DebugResult>(req, std::move(text));
  if (reply == "ArtifactResult") return with_req<ServerMsg::ArtifactResult>(req, std::move(text));
  // Two requests share MarketProgress, so the reply name cannot tell them apart; the item comes
  // from `server` here and from `id` below.
  if (auto* m = msg.get_if<ClientMsg::McpSignIn>()) {
    return ServerMsg::MarketProgress{m->server, market::Progress::Failed{std::move(text)}};
  }
  if (auto* m = msg.get_if<ClientMsg::InstallStoreItem>()) {
    return ServerMsg::MarketProgress{m->id, market::Progress::Failed{std::move(text)}};
  }
  return std::nullopt;
}

}  // namespace vorod
