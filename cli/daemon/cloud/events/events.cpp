/*
 * Keeps one event stream to the cloud open and turns its notices into work for other parts of the
 * daemon. events_loop waits for a sign-in and calls follow_events, which connects, starts the
 * refills and lets read_events cut the body into events; dispatch_event maps each to an action.
 * The actions come in as functions, so this path does not depend on what they do. A failure comes
 * back as text, which the loop logs and uses to choose the next pause.
 */
#include "cli/daemon/cloud/events/events.h"

#include <chrono>
#include <utility>

#include "cli/daemon/ai/endpoint.h"
#include "cli/daemon/cloud/account/account.h"
#include "cli/daemon/cloud/account/session.h"
#include "cli/daemon/cloud/clients/table.h"
#include "cli/daemon/cloud/directory/directory.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "core/artifact/artifact.h"
#include "core/cloud/records.h"
#include "core/http/client.h"
#include "core/i18n.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace cloud {
namespace {

// Runs slow work away from the stream's thread. If the thread cannot start, the work is dropped
// with a log line and not tried again here.
void beside(const char* what, std::function<void()> body) {
  if (Status started = vorod::start_detached(what, std::move(body)); !started) {
    vorod::log(std::string("could not start ") + what + ": " + started.error().text());
  }
}

}  // namespace

// The lambdas hold their own copy of `daemon`, and the inner ones copy it again, because a
// detached body can run after the action has returned.
EventActions daemon_actions(const vorod::StateHandle& daemon) {
  EventActions act;
  act.refresh_account = [] { refresh_account(); };
  act.drop_token = [] { drop_access_token(); };
  act.refresh_directory = [daemon] { beside("machine-directory", [daemon] { (void)directory::refresh(daemon); }); };
  act.refresh_requests = [daemon] { beside("client-approvals", [daemon] { clients::refresh_requests(daemon); }); };
  act.request_changed = [daemon](const std::string& id) {
    // `id` is copied for the same reason: it refers to a record that ends with dispatch_event.
    beside("client-approvals", [daemon, id] { clients::refresh_request(daemon, id); });
  };
  act.client_revoked = [daemon](const std::string& endpoint) { clients::forget_revoked_phone(daemon, endpoint); };
  act.artifact_changed = [daemon](const std::string& id, std::uint32_t latest) {
    if (daemon) vorod::broadcast(*daemon, proto::ServerMsg::ArtifactChanged{id, latest}, true);
  };
  return act;
}

void dispatch_event(std::string_view name, std::string_view data, const EventActions& act) {
  // The shortest names handled are "plan" at 4 and the longest "client_request" and
  // "client_revoked" at 14. The empty name that a lone blank line yields stops here as well.
  if (name.size() < 4 || name.size() > 14) return;
  if (name == "plan" || name == "wallet") {
    act.refresh_account();
  } else if (name == "revoked") {
    // Dropped first, so that the refetch does not run with the revoked token.
    act.drop_token();
    act.refresh_account();
  } else if (name == "machines") {
    act.refresh_directory();
  } else if (name == "artifact") {
    Result<ArtifactEvent> e = read_answer<ArtifactEvent>(data);
    // Tested here because the id goes straight on to the clients; request ids and endpoints are
    // tested by the functions that receive them.
    if (e && artifacts::is_artifact_id(e->id)) act.artifact_changed(e->id, e->latest);
  } else if (name == "client_request") {
    if (Result<ClientRequestEvent> e = read_answer<ClientRequestEvent>(data)) act.request_changed(e->id);
  } else if (name == "client_revoked") {
    if (Result<ClientRevokedEvent> e = read_answer<ClientRevokedEvent>(data)) act.client_revoked(e->endpoint);
  }
}

// For example, the lines "event: plan", "data: {}" and an empty one give a single call with "plan"
// and "{}". Lines with another prefix, such as the stream's comments, are skipped.
Status read_events(http_client::Body& body, const std::function<void(std::string_view, std::string_view)>& on_event) {
  std::string name, data;
  for (;;) {
    Result<std::optional<std::string>> line = body.read_line();
    if (!line) return line.error();
    // The end of the stream is no error, and an event still being gathered is lost with it.
    if (!*line) return {};
    const std::string_view text = **line;
    if (!utf8::valid(text)) return Error("a line of the stream is not UTF-8");
    if (text.empty()) {
      // The callback gets views of the two buffers, which are cleared right after; it must copy
      // what it wants to keep.
      on_event(name, data);
      name.clear();
      data.clear();
    } else if (text.size() > 5 && text.starts_with("event:")) {
      name = proto::trim(text.substr(6));
    } else if (text.starts_with("data:")) {
      data += proto::trim(text.substr(5));
    }
  }
}

// Fetches the session anew for each connection, so a token renewed or dropped since the last one
// is taken into account.
std::optional<std::string> follow_events(const EventActions& act) {
  CloudResult<CloudSession> session = refresh_session();
  if (auto* e = std::get_if<CloudError>(&session)) return e->fmt();
  const CloudSession& s = std::get<CloudSession>(session);
  std::optional<std::string> base = ai::normalize_cloud_address(s.base);
  if (!base) return "invalid Cloud address";
  const http_client::Headers headers = {{"Authorization", "Bearer " + s.token.text},
                                        {"X-Voro-Client", std::string(ai::kCloudClient)},
                                        {"Accept", "text/event-stream"},
                                        {"Accept-Language", std::string(i18n::code(i18n::current()))}};
  const http_client::Agent client = http_client::agent(std::chrono::seconds(1800), std::chrono::seconds(30));
  Result<http_client::Answer> answer = http_client::request(client, "GET", *base + "/v1/events", headers, std::nullopt);
  if (!answer) return answer.error().text();
  if (answer->status == 401) {
    // Without this the next attempt could present the same refused token. The text returned counts
    // as a failure, so the loop pauses longer before it.
    act.drop_token();
    return "token refused; renewing on the next one";
  }
  if (answer->status != 200) return "status " + std::to_string(answer->status);
  // Changes made while no stream was open brought no event, so both lists are fetched whole. This
  // happens once the stream is open, so a change during the fetch can still arrive as an event,
  // and on other threads, so reading starts at once.
  act.refresh_requests();
  act.refresh_directory();
  Status read = read_events(answer->body, [&](std::string_view name, std::string_view data) {
    dispatch_event(name, data, act);
  });
  if (!read) return read.error().text();
  return std::nullopt;
}

// Repeated failures from 2 give 4, 8, 16, 32, 60 and then 60 again: the cap of 30 is applied
// before the doubling.
std::uint64_t next_backoff(std::uint64_t previous, bool failed) {
  if (!failed) return kFirstBackoff;
  return 2 * std::min<std::uint64_t>(previous, 30);
}

void events_loop(const EventActions& act, const std::function<bool(std::uint64_t seconds)>& wait) {
  std::uint64_t backoff = kFirstBackoff;
  for (;;) {
    // Asked again before each connection, so after a sign-out the loop polls instead of
    // connecting.
    while (!is_signed_in()) {
      if (!wait(kSignedOutPollSeconds)) return;
    }
    std::optional<std::string> failure = follow_events(act);
    if (failure) vorod::log("Voro Cloud events: " + *failure);
    // Only a stream that ended without an error brings the pause back to 2 s; otherwise it grows
    // from the previous one.
    backoff = next_backoff(backoff, failure.has_value());
    if (!wait(backoff)) return;
  }
}

}  // namespace cloud
