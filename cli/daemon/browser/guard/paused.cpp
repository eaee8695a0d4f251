/*
 * Translates between DevTools Fetch messages and the guard: an event becomes a PausedRequest, and
 * each answer becomes one Fetch command. The session, id and stage recorded by read_paused decide
 * where an answer goes and which command it uses. The browser accepts one final answer for a
 * paused id, so a caller must stop after its first.
 */
#include "cli/daemon/browser/guard/paused.h"

#include <cctype>

#include "cli/daemon/runtime/log.h"
#include "core/cdp/connection.h"

namespace guard {
namespace {

using Json = nlohmann::ordered_json;

Json with_id(const PausedRequest& request) {
  Json params = Json::object();
  params["requestId"] = request.request_id;
  return params;
}

// A missing key, a null and a value of another type all read as "", so a malformed event does not
// throw here.
std::string text_of(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<PausedRequest> read_paused(std::string_view session, const Json& params) {
  // On a value that is not an object, find gives end(), so such params leave here before the call
  // to value() below, which would throw on them.
  auto id = params.find("requestId");
  if (id == params.end() || !id->is_string()) return std::nullopt;
  PausedRequest r;
  r.session = std::string(session);
  r.request_id = id->get<std::string>();
  const Json request = params.value("request", Json::object());
  r.url = text_of(request, "url");
  r.method = text_of(request, "method");
  if (r.method.empty()) r.method = "GET";
  // The cast to unsigned char is needed because toupper is undefined for negative values. "post"
  // becomes "POST", which callers compare against directly.
  for (char& c : r.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  r.resource_type = text_of(params, "resourceType");
  r.frame = text_of(params, "frameId");
  if (auto n = params.find("networkId"); n != params.end() && n->is_string()) r.network_id = n->get<std::string>();
  const auto present = [&](const char* key) {
    auto it = params.find(key);
    return it != params.end() && !it->is_null();
  };
  // The browser adds one of these two fields only at the response stage: a status when the server
  // answered, an error reason when the load failed. A null counts as absent.
  r.response_stage = present("responseStatusCode") || present("responseErrorReason");
  return r;
}

void send_command(cdp::Connection& connection, std::string_view session, std::string_view method, const Json& params) {
  if (Status sent = cdp::cdp_send(connection, session, method, params); !sent) {
    vorod::log("browser: " + std::string(method) + ": " + sent.error().text());
  }
}

void continue_request(cdp::Connection& connection, const PausedRequest& request, bool intercept_response) {
  Json params = with_id(request);
  // A request paused at its response needs a different command, and intercept_response has no
  // meaning there.
  if (request.response_stage) return send_command(connection, request.session, "Fetch.continueResponse", params);
  if (intercept_response) params["interceptResponse"] = true;
  send_command(connection, request.session, "Fetch.continueRequest", params);
}

void fail_request(cdp::Connection& connection, const PausedRequest& request) {
  Json params = with_id(request);
  params["errorReason"] = "BlockedByClient";
  send_command(connection, request.session, "Fetch.failRequest", params);
}

// Relies on the caller having set `document`; it starts out false, so an unmarked navigation would
// be failed instead.
void refuse_quietly(cdp::Connection& connection, const PausedRequest& request) {
  if (!request.document) return fail_request(connection, request);
  Json params = with_id(request);
  // A browser that gets 204 for a navigation keeps the current page, which a failure would replace
  // with an error page.
  params["responseCode"] = 204;
  params["responseHeaders"] = Json::array();
  params["body"] = "";
  send_command(connection, request.session, "Fetch.fulfillRequest", params);
}

}  // namespace guard
