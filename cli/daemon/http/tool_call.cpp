/*
 * Takes one HTTP request from an agent's tool call or a client through checks, approval, secret
 * filling and curl to a call record. handle_tool resolves a saved name or an inline request and
 * handle_client_call passes its request on; both end in run_call, which refuses what it can before
 * the user is asked and keeps the request with its secret references apart from the filled one
 * that curl gets. Approvals live in one process-wide table that approval reads before asking and
 * extends after a yes. handle_save takes no part in that path: it compares a request with the
 * project's stored secrets and then writes it to the collection.
 */
#include "cli/daemon/http/tool_call.h"
#include "cli/daemon/vault/secrets.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/guard/control_ports.h"
#include "cli/daemon/browser/guard/sites.h"
#include "cli/daemon/gateway/generation.h"
#include "cli/daemon/gateway/tool_run.h"
#include "cli/daemon/http/call_record.h"
#include "cli/daemon/http/curl.h"
#include "cli/daemon/permissions/permissions.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/audit/record.h"
#include "core/browser_guard/page_address.h"
#include "core/browser_guard/url.h"
#include "core/http/collections.h"
#include "core/http/requests.h"
#include "core/http/summary.h"
#include "core/http/tool.h"
#include "core/i18n.h"
#include "core/mcp/result.h"
#include "core/proto/text.h"
#include "core/utf8.h"
#include "core/vault/index.h"
#include "core/vault/state.h"

namespace http {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kSummaryBudget = 6000;
constexpr std::size_t kListedNames = 30;

// A place and the secret names allowed there.
struct Approval {
  std::string place;
  // The sorted order of std::set matters here, because approved compares with std::includes, which
  // needs both ranges sorted.
  std::set<std::string> names;
};

struct ApprovalTable {
  std::mutex mu;
  // Each session's list holds at most one entry per place, since remember widens an existing entry
  // instead of adding a second.
  std::unordered_map<proto::SessionId, std::vector<Approval>> by_session;
};

ApprovalTable& approvals() {
  // A function-local static is built on first use, and the language makes that first use sound
  // when several threads arrive together.
  static ApprovalTable table;
  return table;
}

// True when one entry for the place covers all the names. With A and B allowed, a request carrying
// only A passes and one carrying A and C does not. An empty set is included in any other, so a
// request without secrets passes once anything was allowed for that place.
bool approved(const proto::SessionId& session, const std::string& place, const std::set<std::string>& names) {
  ApprovalTable& t = approvals();
  std::lock_guard lock(t.mu);
  auto found = t.by_session.find(session);
  if (found == t.by_session.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(), [&](const Approval& a) {
    return a.place == place && std::includes(a.names.begin(), a.names.end(), names.begin(), names.end());
  });
}

// Merges into the place's entry, so names allowed in separate answers add up: a yes for A and a
// later yes for B also cover a request that carries both.
void remember(const proto::SessionId& session, const std::string& place, const std::set<std::string>& names) {
  ApprovalTable& t = approvals();
  std::lock_guard lock(t.mu);
  std::vector<Approval>& list = t.by_session[session];
  for (Approval& a : list) {
    if (a.place == place) {
      a.names.insert(names.begin(), names.end());
      return;
    }
  }
  list.push_back({place, names});
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// "A", "A and B", "A, B and C", in the daemon's language.
std::string names_text(const std::set<std::string>& names) {
  // The set must not be empty, because list.back() below needs an element; approval calls this
  // only after it has ruled out an empty set.
  std::vector<std::string> list(names.begin(), names.end());
  if (list.size() == 1) return list.front();
  // The last name is copied before pop_back destroys it. For A, B and C this leaves A and B to be
  // joined as "A, B", with C as the closing name.
  const std::string last = list.back();
  list.pop_back();
  return i18n::translate("%{rest} and %{last}", {{"rest", join(list, ", ")}, {"last", last}});
}

// The url's text from its first "{{" to the "}}" after it, braces included.
std::optional<std::string> unvalued_variable(std::string_view url) {
  if (url.find("{{") == std::string_view::npos || url.find("{{secret:") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t open = url.find("{{");
  const std::size_t close = url.find("}}", open + 2);
  const std::string_view inner = url.substr(open, close == std::string_view::npos ? std::string_view::npos : close - open);
  return std::string(inner) + "}}";
}

std::uint64_t wall_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// None when the run may go on, else the refusal. Blocks while the user is asked.
std::optional<std::string> approval(vorod::DaemonState& state, const vorod::SessionHandle& session,
                                    const proto::SessionInfo& info, const HttpRequest& request,
                                    const std::set<std::string>& names, bool local) {
  const std::string host = classify_url(request.url).host;
  std::string place;
  if (local) {
    // A request that stays on this computer and carries no secret needs no question.
    if (names.empty()) return std::nullopt;
    // Ports tell local services apart, so an approval for port 3000 does not cover port 4000. Port
    // 80 stands in when port_of gives none.
    place = host + ":" + std::to_string(guard::port_of(request.url).value_or(80));
  } else {
    const std::vector<std::string> sites = guard::sites(info.project);
    const bool allowed = std::find(sites.begin(), sites.end(), host) != sites.end();
    // Being one of the project's sites excuses only a request without secrets. One that carries
    // secrets goes on to the approval table and, if needed, to the user.
    if (names.empty() && allowed) return std::nullopt;
    place = host;
  }
  // The same place string has to be used here and in remember below, or a given answer would not
  // be found again.
  if (approved(info.id, place, names)) return std::nullopt;
  permission::Request asked;
  if (names.empty()) {
    asked.sentence = i18n::translate("Will make a request to %{host}, outside your Mac", {{"host", host}});
  } else if (local) {
    asked.sentence = i18n::translate("Will send %{what} to %{place}", {{"what", names_text(names)}, {"place", place}});
  } else {
    asked.sentence =
        i18n::translate("Will send %{what} to %{host}, outside your Mac", {{"what", names_text(names)}, {"host", host}});
  }
  const std::string subject = request.method + " " + request.url;
  // The url still has its secret references at this point, as run_call fills them in later. The
  // plain subject is shown when mask returns nothing.
  asked.subject = vault::mask(*vault::current_index(), subject).value_or(subject);
  asked.held = true;
  // High is kept for secrets that leave the computer; secrets sent to a local port and plain
  // requests to an outside host are both Medium.
  asked.risk = !names.empty() && !local ? permission::Risk::High : permission::Risk::Medium;
  // HTTP defines these three methods as read-only, so there is nothing to undo. The comparison is
  // exact, and any other spelling or method is shown as not undoable.
  const bool harmless = request.method == "GET" || request.method == "HEAD" || request.method == "OPTIONS";
  asked.undo = harmless ? permission::Undo::Nothing : permission::Undo::No;
  // This waits for the user, so the table's mutex must not be held here; approved has released it
  // and remember takes it anew.
  switch (vorod::permissions::ask_user(state, session, std::move(asked), vorod::permissions::kAskLimit)) {
    case vorod::permissions::Answer::Allowed:
      // Only a yes is stored. After a denial or a timeout the next identical request asks again.
      remember(info.id, place, names);
      return std::nullopt;
    case vorod::permissions::Answer::Denied:
      return "The user did not allow the request to " + place +
             "; nothing was sent. Do not try to reach it another way; ask how they prefer to proceed.";
    case vorod::permissions::Answer::NoAnswer:
      break;
  }
  // The 10 in this text is written out and not derived from kAskLimit, so a change to that limit
  // has to be carried over here.
  return std::string("Nobody answered the request within 10 min; the request was not made.");
}

void record_audit(const proto::SessionInfo& info, const HttpCall& call) {
  audit::Event event =
      audit::event_for_session(info, audit::Kind::Mcp, "HTTP · " + call.request.method + " " + call.request.url);
  event.tool = "voro_http";
  // A record without a status means that no HTTP status came back, and a fixed word takes the
  // place of the number.
  event.result = call.status ? std::to_string(*call.status) : std::string("falhou");
  audit::record(std::move(event));
}

Json error_result(const std::string& text) { return mcp::text_result(text, true); }

}  // namespace

Result<HttpCall> run_call(vorod::DaemonState& state, const proto::SessionId& id, const HttpRequest& request,
                          const std::optional<std::string>& saved, bool by_user) {
  vorod::SessionHandle session = vorod::session(state, id);
  if (!session) return Error(i18n::translate("That agent no longer exists in Voro."));
  // Comes before validate so that the refusal names the variable to replace.
  if (std::optional<std::string> var = unvalued_variable(request.url)) {
    return Error(
        i18n::translate("The url has a variable with no value (%{var}); replace it with the address.", {{"var", *var}}));
  }
  if (std::optional<std::string> invalid = validate(request)) return Error(*invalid);
  if (guard::is_control_port_url(request.url)) {
    return Error(i18n::translate("That address is the control port of an Voro browser; nothing gets there."));
  }
  const proto::SessionInfo info = session->info();
  const std::set<std::string> names = secret_names(request);
  const Secrets values = vault::project_values(info.project, names);
  // Secrets are checked before the approval, so the user is not asked about a request that could
  // not be filled in. The set is sorted, and the first missing name in that order is the one
  // reported.
  for (const std::string& name : names) {
    if (values.contains(name)) continue;
    const std::vector<std::string> known = vault::grants_of(info.project);
    const std::string known_text =
        known.empty() ? i18n::translate("this project has no secrets in the vault")
                      : i18n::translate("this project's: %{names}", {{"names", join(known, ", ")}});
    return Error(i18n::translate("There is no secret %{name} in the vault; %{known}.",
                                 {{"name", name}, {"known", known_text}}));
  }
  // One reading of the url serves both the approval and curl, so the two work from the same answer
  // about where the request goes.
  const bool local = guard::is_on_this_machine(request.url);
  if (!by_user) {
    if (std::optional<std::string> refused = approval(state, session, info, request, names, local)) {
      return Error(std::move(*refused));
    }
  }
  // The values go into a second request; the caller's own keeps its references and is the one used
  // for the record.
  Result<HttpRequest> filled = with_secrets(request, values);
  if (!filled) return std::move(filled).error();
  // Started from request and not from filled, with the time taken before curl runs. Passing filled
  // here would hand the secret values to the record.
  HttpCall call = start_call(request, values, saved, wall_ms());
  complete_call(call, run_curl(*filled, local), values);
  if (!by_user) record_audit(info, call);
  return call;
}

Json handle_tool(vorod::DaemonState& state, const std::optional<proto::SessionId>& session, const Json& arguments) {
  const std::string outside = "voro_http only works inside an Voro agent.";
  // A call without a session and a call with an unknown session both end as a null handle and get
  // the same refusal.
  vorod::SessionHandle handle = session ? vorod::session(state, *session) : nullptr;
  if (!handle) return error_result(outside);
  const proto::SessionInfo info = handle->info();
  Result<HttpToolInput> input = parse_tool_input(arguments);
  if (!input) return error_result(input.error().text());
  HttpRequest request;
  std::optional<std::string> saved;
  if (const SavedName* wanted = std::get_if<SavedName>(&*input)) {
    const SavedRequests list = load_saved_requests(info.project);
    // found points into list, so the request and the name are copied out before this block ends
    // and list is destroyed.
    const SavedRequest* found = find_saved(list, wanted->name);
    if (!found) {
      std::vector<std::string> names;
      // At most kListedNames names are given, which keeps the refusal short in a project with a
      // large collection.
      for (std::size_t i = 0; i < list.size() && i < kListedNames; ++i) names.push_back(list[i].name);
      const std::string known = names.empty() ? std::string("the project has none") : "the project's: " + join(names, "; ");
      return error_result("There is no saved request called \"" + wanted->name + "\"; " + known + ".");
    }
    request = found->request;
    saved = found->name;
  } else {
    request = std::get<HttpRequest>(std::move(*input));
  }
  // Passing false for by_user keeps the approval and the audit entry in force for agent calls.
  Result<HttpCall> call = run_call(state, info.id, request, saved, false);
  if (!call) return error_result(call.error().text());
  // The request has already been made by now, so a card that cannot be saved is only logged and
  // the agent still gets its answer.
  if (Status kept = save_call(info.id.text(), *call); !kept) {
    vorod::log("http: could not save the card: " + kept.error().text());
  }
  // The result counts as an error only when no status came back. A 404 or 500 is an answer and is
  // returned as a normal result.
  Json result = mcp::text_result(summary(*call, kSummaryBudget), !call->status);
  gateway::record_tool_run(state, info.id, "HTTP · " + call->request.method + " " + short_url(call->request.url),
                           result, call->ms);
  return result;
}

Result<HttpCall> handle_client_call(vorod::DaemonState& state, const proto::SessionId& session,
                                    const HttpRequest& request, bool by_user) {
  if (!vorod::session(state, session)) return Error(i18n::translate("That agent no longer exists in Voro."));
  return run_call(state, session, request, std::nullopt, by_user);
}

Status handle_save(const std::filesystem::path& project, std::string_view name, const HttpRequest& request) {
  std::map<std::string, std::string> stored;
  {
    // The lock covers only the copy; the comparison and the file write below work on stored
    // without holding up other users of the vault.
    std::lock_guard lock(vault::vault_mutex());
    auto found = vault::vault_state().projects.find(project);
    // A project the vault does not know leaves stored empty.
    if (found != vault::vault_state().projects.end()) stored.insert(found->second.begin(), found->second.end());
  }
  if (std::optional<std::string> secret = secret_written_in(request, stored)) {
    // Only %{name} is replaced, so for a secret called API_KEY the text advises writing
    // {{secret:API_KEY}}.
    return Error(i18n::translate(
        "could not save the request: it holds the value of the secret %{name}; write {{secret:%{name}}} instead",
        {{"name", *secret}}));
  }
  if (Status saved = save_request(project, name, request); !saved) {
    return Error(i18n::translate("could not save the request: %{error}", {{"error", saved.error().text()}}));
  }
  // "/work/shop/" names shop too; the root names nothing.
  std::filesystem::path last = project.has_filename() ? project : project.parent_path();
  // File names are arbitrary bytes on disk, so the name is sanitized before it goes into the audit
  // text.
  const std::string folder = last.has_filename() ? utf8::sanitize(last.filename().string()) : std::string();
  const std::string trimmed(proto::trim(name));
  // The event is filled in by hand because a save belongs to a project and has no session to take
  // the fields from.
  audit::Event event;
  event.at = wall_ms();
  event.kind = audit::Kind::Mcp;
  event.what = i18n::translate("Saved the request “%{name}” to the collection of %{folder}",
                               {{"name", trimmed}, {"folder", folder}});
  event.project = project;
  event.via = "app";
  if (audit::login_name()) event.by = *audit::login_name();
  audit::record(std::move(event));
  (void)gateway::bump_generation();
  return {};
}

std::vector<std::pair<std::string, std::set<std::string>>> approvals_of(const proto::SessionId& session) {
  std::vector<std::pair<std::string, std::set<std::string>>> out;
  ApprovalTable& t = approvals();
  std::lock_guard lock(t.mu);
  auto found = t.by_session.find(session);
  if (found == t.by_session.end()) return out;
  // Entries are copied while the lock is held, so the caller's list does not change when a later
  // approval widens one.
  for (const Approval& a : found->second) out.emplace_back(a.place, a.names);
  return out;
}

}  // namespace http
