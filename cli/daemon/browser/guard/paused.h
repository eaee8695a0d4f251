// cli/daemon/browser/guard/paused.h: one request the browser paused for the
// guard (DevTools Fetch), and the three ways of answering it. Commands are
// queued without awaiting their replies; a failed send is logged and
// dropped, leaving the request paused until its page goes away.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace cdp {
class Connection;
}

namespace guard {

// One paused request as the browser gave it.
struct PausedRequest {
  std::string session;     // the page's DevTools session; empty at browser level
  std::string request_id;
  std::string url;
  std::string method;      // upper case; "GET" when the browser names none
  std::string resource_type;
  std::string frame;       // the frame that made it
  std::optional<std::string> network_id;
  bool response_stage = false;
  bool document = false;   // a navigation of the main frame, or a Document response
  std::uint8_t kind = 0;   // 0 a plain request, 1 one that sends data, 2 a download
};

// What a question is about.
enum class AskKind : std::uint8_t { Navigate = 0, SendForm = 1, Download = 2, OpenFile = 3 };

// The request of a Fetch.requestPaused event; none without a string
// "requestId".
std::optional<PausedRequest> read_paused(std::string_view session, const nlohmann::ordered_json& params);

// Queues `method` on `session` ("" the browser itself); a failure is logged.
void send_command(cdp::Connection& connection, std::string_view session, std::string_view method,
                  const nlohmann::ordered_json& params);

void continue_request(cdp::Connection& connection, const PausedRequest& request, bool intercept_response);
void fail_request(cdp::Connection& connection, const PausedRequest& request);
// An empty 204 for a document (the page stays where it was), a failure
// for anything else.
void refuse_quietly(cdp::Connection& connection, const PausedRequest& request);

}  // namespace guard
