/*
 * Signs a user in to a remote tool server through the browser and starts the server with the
 * access it gets. start_sign_in puts run_sign_in on a thread and turns its result into progress;
 * run_sign_in registers a cancel flag and calls sign_in, which does the steps in order. Each step
 * feeds the next: the probe's challenge leads to the resource metadata, that to the sign-in
 * server, and the listener's port to the redirect address used in registration. The code that
 * comes back is traded in exchange_code, which saves the tokens before the server is touched.
 */
#include "cli/daemon/oauth/sign_in.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/daemon/gateway/registry.h"
#include "cli/daemon/market/progress.h"
#include "cli/daemon/oauth/address.h"
#include "cli/daemon/oauth/forms.h"
#include "cli/daemon/oauth/loopback.h"
#include "cli/daemon/oauth/metadata.h"
#include "cli/daemon/oauth/pkce.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "core/central/unicode.h"
#include "core/http/fetch.h"
#include "core/i18n.h"
#include "core/market/catalogue.h"
#include "core/proto/mcp.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/vault/index.h"

namespace mcp_oauth {
namespace {

using Json = nlohmann::ordered_json;
using i18n::tr;
using market::Progress;
using Cancel = std::shared_ptr<std::atomic<bool>>;

constexpr std::string_view kProbe =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
    R"("capabilities":{},"clientInfo":{"name":"voro","version":"1.0.0"}}})";
constexpr std::size_t kProbeLimit = 65'536;
constexpr std::size_t kMetadataLimit = 262'144;
constexpr std::size_t kRegistrationLimit = 5'242'880;
// Applies to one request, not to the whole sign-in: three addresses that do not answer can take 60
// s.
constexpr std::chrono::seconds kRequestTime{20};

// Server id to the cancel flag of its sign-in in progress.
struct SignIns {
  std::mutex mu;
  std::map<std::string, Cancel> running;  // guarded by mu
};

SignIns& sign_ins() {
  static SignIns table;
  return table;
}

bool success(int status) { return status >= 200 && status <= 299; }

// Turns a body that is not JSON into null, so callers can look for members without a separate
// parse failure.
Json parse_or_null(const std::string& body) {
  Json value = Json::parse(body, nullptr, false);
  return value.is_discarded() ? Json() : value;
}

fetch::Request request(std::string method, std::string url, std::size_t limit) {
  fetch::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.timeout = kRequestTime;
  r.limit = limit;
  return r;
}

// The first header named `name`, compared without regard to ASCII case.
std::optional<std::string> header(const fetch::Response& answer, std::string_view name) {
  const std::string wanted = central::uc::ascii_lower(name);
  for (const auto& [key, value] : answer.headers) {
    if (central::uc::ascii_lower(key) == wanted) return value;
  }
  return std::nullopt;
}

// The first candidate that answers 2xx with JSON.
std::optional<Json> first_document(const std::vector<std::string>& candidates) {
  for (const std::string& url : candidates) {
    // The first candidate can come from the server's own challenge, so the address is checked
    // before anything is fetched. A refused address is skipped and the next one is tried.
    if (!oauth::is_allowed_address(url)) continue;
    Result<fetch::Response> answer = fetch::fetch(request("GET", url, kMetadataLimit));
    if (!answer || !success(answer->status)) continue;
    Json document = Json::parse(answer->body, nullptr, false);
    if (!document.is_discarded()) return document;
  }
  return std::nullopt;
}

Result<oauth::ServerMetadata> find_server_metadata(const std::vector<std::string>& issuers) {
  // Replaced only when a document was read but did not pass its check. If one address gives such a
  // document and the next one times out, the caller gets the check's reason and not this general
  // sentence.
  Error last(tr("The sign-in server did not answer."));
  for (const std::string& issuer : issuers) {
    for (const std::string& url : oauth::server_metadata_urls(issuer)) {
      Result<fetch::Response> answer = fetch::fetch(request("GET", url, kMetadataLimit));
      if (!answer || !success(answer->status)) continue;
      Json document = Json::parse(answer->body, nullptr, false);
      if (document.is_discarded()) continue;
      // The document is checked against the issuer whose addresses are being tried, so the pair
      // must stay together in these loops.
      Result<oauth::ServerMetadata> checked = oauth::check_server_metadata(document, issuer);
      if (checked) return checked;
      last = checked.error();
    }
  }
  return last;
}

struct Client {
  std::string id;
  std::optional<std::string> secret;
};

// The client id the Store's catalogue item of the server names, when it
// names one: that client is registered with the vendor already.
std::optional<std::string> preset_client_id(const proto::McpServer& server) {
  if (!server.listing) return std::nullopt;
  const std::vector<market::Curated> catalogue = market::curated();
  const market::Curated* item = market::find_curated(catalogue, *server.listing);
  if (!item || !item->oauth) return std::nullopt;
  return item->oauth->client_id;
}

// A preset client, else one registered for this sign-in.
Result<Client> register_client(const proto::McpServer& server, const oauth::ServerMetadata& metadata,
                               const std::string& redirect_uri) {
  // A preset wins even when the server offers registration, and it carries no secret.
  if (std::optional<std::string> preset = preset_client_id(server)) return Client{*preset, std::nullopt};
  if (!metadata.registration_endpoint) {
    return Error(tr("That server does not let Voro register for sign-in. Paste an access token in the "
                    "Authorization field of the Voro MCP page."));
  }
  fetch::Request r = request("POST", *metadata.registration_endpoint, kRegistrationLimit);
  r.headers = {{"Content-Type", "application/json"}};
  r.body = oauth::registration_body(redirect_uri);
  Result<fetch::Response> answer = fetch::fetch(r);
  if (!answer) return std::move(answer).error();
  const Json body = parse_or_null(answer->body);
  std::optional<std::string> id = oauth::text_member(body, "client_id");
  // An answer of 201 without a client_id fails as well, and the message then shows 201.
  if (!success(answer->status) || !id) {
    return Error(tr("Registration with the sign-in server failed (%{status}).", {{"status", answer->status}}));
  }
  return Client{*id, oauth::text_member(body, "client_secret")};
}

// What the code exchange needs once the browser comes back, copied beforehand so that the exchange
// reads nothing from the registry.
struct TokenExchange {
  std::string token_endpoint;
  std::string redirect_uri;
  std::string verifier;
  Client client;
  std::string resource;
  std::optional<std::string> scope;
  std::string id;
  std::string name;
};

// Runs inside await_callback, while the browser waits for its page; the text it returns on success
// is meant for that tab.
Result<std::string> exchange_code(const TokenExchange& e, const std::string& code) {
  const std::string form = oauth::token_form({code, e.verifier, e.redirect_uri, e.client.id, e.client.secret, e.resource});
  Result<fetch::Response> answer =
      fetch::fetch(oauth::with_accept(oauth::post_form(e.token_endpoint, form), "application/json"));
  if (!answer) return std::move(answer).error();
  const Json body = parse_or_null(answer->body);
  if (!success(answer->status)) {
    // The description is preferred to the bare error name. A 400 with just "invalid_grant" reads
    // "(400: invalid_grant)"; with neither, the status stands alone.
    std::optional<std::string> why = oauth::text_member(body, "error_description");
    if (!why) why = oauth::text_member(body, "error");
    return Error(tr("The sign-in server refused the sign-in (%{status}%{why}).",
                    {{"status", answer->status}, {"why", why ? ": " + *why : std::string()}}));
  }
  // Filled by position in the order of the fields of Tokens: a field added or moved there must be
  // changed here too. The access starts empty and comes from the answer; the client and the token
  // endpoint are stored because renew_access needs them later.
  Tokens tokens{"", std::nullopt, std::nullopt, e.client.id, e.client.secret, e.token_endpoint, e.resource, e.scope};
  VORO_TRY_STATUS(oauth::parse_token_response(tokens, body, times::now_ms()));
  VORO_TRY_STATUS(save_tokens(e.id, tokens));
  return tr("Voro signed in to %{name}. You can close this tab.", {{"name", e.name}});
}

// The challenge's scope comes first, as it belongs to the request just refused. Otherwise the
// listed scopes are joined with spaces, "read" and "write" giving "read write"; an empty list asks
// for no scope.
std::optional<std::string> requested_scope(const std::optional<oauth::Challenge>& challenge,
                                           const oauth::ResourceMetadata& resource) {
  if (challenge && challenge->scope) return challenge->scope;
  if (resource.scopes_supported.empty()) return std::nullopt;
  std::string joined;
  for (const std::string& scope : resource.scopes_supported) joined += (joined.empty() ? "" : " ") + scope;
  return joined;
}

// Runs the steps on the calling thread and returns at the first failure. The cancel flag is read
// only while waiting for the browser, so a sign-in cancelled earlier first finishes the requests
// before that.
Status sign_in(const vorod::StateHandle& state, const std::string& id, const std::atomic<bool>& cancel,
               const ProgressFn& progress) {
  std::optional<proto::McpServer> server = gateway::server_by_name(id);
  if (!server) return Error(tr("That server is no longer installed."));
  if (!server->url || proto::trim(*server->url).empty()) return Error(tr("Only remote servers have a browser sign-in."));
  const std::string url = *server->url;
  progress(Progress::Working{tr("Looking for where to sign in…")});

  fetch::Request probe = request("POST", url, kProbeLimit);
  probe.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}};
  probe.body = std::string(kProbe);
  Result<fetch::Response> probed = fetch::fetch(probe);
  if (!probed) return std::move(probed).error();
  std::optional<oauth::Challenge> challenge;
  if (std::optional<std::string> www = header(*probed, "WWW-Authenticate")) {
    challenge = oauth::parse_www_authenticate(*www);
  }
  // Only a 2xx answer ends the sign-in here. Any other status goes on, even without a challenge,
  // because the well-known addresses may still say where to sign in.
  if (success(probed->status)) return Error(tr("That server answered without asking for a sign-in."));

  std::vector<std::string> candidates;
  // The address the server names goes first, since first_document stops at the first one that
  // answers with JSON.
  if (challenge && challenge->resource_metadata) candidates.push_back(*challenge->resource_metadata);
  for (std::string& known : oauth::resource_metadata_urls(url)) candidates.push_back(std::move(known));
  std::optional<Json> document = first_document(candidates);
  if (!document) return Error(tr("The server asked for a sign-in but does not say where."));
  Result<oauth::ResourceMetadata> resource = oauth::read_resource_metadata(*document, url);
  if (!resource) return std::move(resource).error();
  Result<oauth::ServerMetadata> metadata = find_server_metadata(resource->authorization_servers);
  if (!metadata) return std::move(metadata).error();

  Result<UniqueFd> listener = oauth::open_loopback();
  if (!listener) return Error(tr("Could not open the sign-in return: %{e}", {{"e", listener.error().text()}}));
  Result<std::uint16_t> port = oauth::bound_port(listener->get());
  if (!port) return std::move(port).error();
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(*port) + "/callback";
  Result<Client> client = register_client(*server, *metadata, redirect_uri);
  if (!client) return std::move(client).error();
  Result<oauth::Pkce> pkce = oauth::pkce_pair();
  if (!pkce) return std::move(pkce).error();
  // Goes out in the authorization address and is given to await_callback as the value to expect,
  // which ties the returning browser to this sign-in.
  Result<std::string> state_value = oauth::random_token(32);
  if (!state_value) return std::move(state_value).error();

  // The verifier stays in this record while only the challenge made from it goes into the address.
  // The redirect address, client, resource and scope are shared by both, so the two requests
  // agree.
  const TokenExchange exchange{metadata->token_endpoint, redirect_uri, pkce->verifier, *client, resource->resource,
                          requested_scope(challenge, *resource), id, server->name};
  const std::string address = oauth::authorize_url({metadata->authorization_endpoint, client->id, redirect_uri,
                                                    pkce->challenge, *state_value, resource->resource, exchange.scope});
  // Reported before the browser is opened, so the user has the address even if no browser appears.
  progress(Progress::Browser{address});
  oauth::open_browser(address);
  // The lambda refers to the local record, which outlives this blocking call. When it succeeds the
  // tokens are saved, so the server can be started below.
  VORO_TRY_STATUS(oauth::await_callback(listener->get(), "/callback", *state_value, cancel,
                                        [&](const std::string& code) { return exchange_code(exchange, code); }));
  listener->reset();

  progress(Progress::Working{tr("Starting the server…")});
  // A server already marked for OAuth just reconnects and picks up the new tokens. Any other is
  // handed to the registry again as a copy with the mark set.
  if (server->oauth) {
    gateway::reconnect_server(state, id);
    return {};
  }
  proto::McpServer signed_in = *server;
  signed_in.oauth = true;
  return gateway::add_server(state, std::move(signed_in));
}

}  // namespace

Status run_sign_in(const vorod::StateHandle& state, const std::string& id, const ProgressFn& progress) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  SignIns& table = sign_ins();
  {
    std::lock_guard<std::mutex> lock(table.mu);
    // A first sign-in finds an empty slot here. Otherwise the older flag is raised and replaced
    // under one lock, so two sign-ins starting together cannot both miss each other.
    Cancel& slot = table.running[id];
    if (slot) slot->store(true);
    slot = cancel;
  }
  // Runs without the lock: a newer sign-in needs it to raise this one's flag, and the browser step
  // can take long.
  Status result = sign_in(state, id, *cancel, progress);
  {
    std::lock_guard<std::mutex> lock(table.mu);
    auto mine = table.running.find(id);
    // If B replaced A, then A finds B's flag on its way out and leaves the entry. Removing it
    // would leave B running where a third sign-in could not cancel it.
    if (mine != table.running.end() && mine->second == cancel) table.running.erase(mine);
  }
  return result;
}

void start_sign_in(const vorod::StateHandle& state, const std::string& id) {
  // Captures copies, because the thread goes on after start_sign_in has returned.
  auto report = [state, id](const Progress& progress) { market::send_progress(*state, id, progress); };
  Status started = vorod::start_detached("mcp-sign-in", [state, id, report] {
    Status result = run_sign_in(state, id, report);
    if (result) {
      report(Progress::Done{});
      return;
    }
    // Masked once, before the text goes both to the log and to the clients.
    const std::string why = vault::mask_known_secrets(result.error().text());
    vorod::log("mcp: sign-in at " + id + ": " + why);
    report(Progress::Failed{why});
  });
  // No thread ran in this case, so the failure is reported from the calling thread; without it the
  // clients would wait for an end that does not come.
  if (!started) report(Progress::Failed{started.error().text()});
}

}  // namespace mcp_oauth
