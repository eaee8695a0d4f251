/*
 * Turns JSON-RPC lines from standard input into HTTP POSTs and the responses into lines on
 * standard output. run_mcp_bridge reads the configuration once, then hands each further line to a
 * detached thread running bridge_post_message. That method picks a path by status and content
 * type: an event stream, a plain JSON body or a failure text, and all three end in write_message.
 * The threads share one BridgeContext, where the session id and protocol version learned from
 * earlier responses wait to be sent with later requests. One lock covers those two values and
 * another covers standard output.
 */
#include "cli/mcp/bridge.h"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/mcp/shared.h"
#include "core/http/client.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace mcp {
namespace {

using Json = nlohmann::ordered_json;

constexpr auto kHeadLimit = std::chrono::seconds(600);
constexpr std::size_t kFailureBodyBytes = 400;
constexpr std::size_t kFailureTextChars = 200;

struct BridgeContext {
  BridgeContext(std::string u, http_client::Headers h)
      : client(http_client::agent(std::nullopt, kHeadLimit)), url(std::move(u)), headers(std::move(h)) {}

  // These three are set in the constructor and never change, so the forwarding threads read them
  // without taking mu.
  const http_client::Agent client;
  const std::string url;
  const http_client::Headers headers;
  std::mutex mu;
  std::optional<std::string> session_id;        // guarded by mu
  std::optional<std::string> protocol_version;  // guarded by mu
};

std::mutex stdout_mu;

// Standard output gone means the gateway is gone: nobody is left to answer.
void write_stdout_line(const std::string& text) {
  // Held until the whole line is out, because a partial write takes several rounds and another
  // thread's message could otherwise land in the middle of this one.
  std::lock_guard<std::mutex> lock(stdout_mu);
  std::string line = text + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(0);
    done += static_cast<std::size_t>(n);
  }
}

void write_message(const Json& message) { write_stdout_line(json::dump(message, json::Layout::Compact)); }

void bridge_reply_error(const std::optional<Json>& id, const std::string& text) {
  // A message without an id is a notification in JSON-RPC, which must not be answered, so its
  // failure is dropped here and callers need not check. The code -32000 lies in the range JSON-RPC
  // leaves to implementations.
  if (!id) return;
  write_message(Json{{"jsonrpc", "2.0"}, {"id", *id}, {"error", {{"code", -32000}, {"message", text}}}});
}

std::string tr(std::string_view english, std::initializer_list<i18n::Arg> args = {}) { return i18n::tr(english, args); }

// Header values the bridge keeps: visible ASCII, spaces and tabs only.
bool plain_header_value(std::string_view value) {
  // Works whether char is signed or not: a byte such as 0xC3 is negative and fails the first
  // comparison, or is 195 and fails the second.
  for (char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// Gives ids a common text form for comparison. The number 7 and the string "7" both become 7, so a
// server that changes the type of the id still matches its request.
std::string id_text(const Json& id) {
  return id.is_string() ? id.get<std::string>() : json::dump(id, json::Layout::Compact);
}

bool is_space_only(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

void bridge_forward(BridgeContext& context, const Json& message, bool is_initialize) {
  if (is_initialize && message.is_object()) {
    auto result = message.find("result");
    if (result != message.end() && result->is_object()) {
      auto version = result->find("protocolVersion");
      if (version != result->end() && version->is_string()) {
        // Stored before the message is written below. The gateway can send its next request as
        // soon as it sees the initialize answer, and that request must already find the version
        // here.
        std::lock_guard<std::mutex> lock(context.mu);
        context.protocol_version = version->get<std::string>();
      }
    }
  }
  write_message(message);
}

// True when `message` is the answer to the request with `id`.
bool answers(const Json& message, const std::optional<Json>& id) {
  if (!id || !message.is_object()) return false;
  auto result = message.find("result");
  auto error = message.find("error");
  // A null result or error counts as absent. Requests and notifications that the server sends in
  // the same stream have neither member, so they do not end the reading even when their id equals
  // ours.
  const bool final = (result != message.end() && !result->is_null()) || (error != message.end() && !error->is_null());
  if (!final) return false;
  auto got = message.find("id");
  return got != message.end() && id_text(*got) == id_text(*id);
}

// Forwards each message as soon as it is complete and stops at the answer to `id`, since a server
// may keep the stream open after it. Without an id nothing counts as the answer, so reading goes
// on until the stream ends.
void read_event_stream(BridgeContext& context, http_client::Body& body, const std::optional<Json>& id,
                       bool is_initialize) {
  std::string event;
  for (;;) {
    auto line = body.read_line();
    if (!line || !*line) return;
    std::string_view text = **line;
    if (!text.starts_with("data:")) continue;
    // One message may be spread over several data lines. Text is collected until it parses: `data:
    // {"a":` alone does not, and with a following `data: 1}` it becomes {"a":1}, which is
    // forwarded and cleared.
    event += proto::trim(text.substr(5));
    Result<Json> parsed = json::parse(event);
    if (!parsed) continue;
    event.clear();
    bridge_forward(context, *parsed, is_initialize);
    if (answers(*parsed, id)) return;
  }
}

void forward_json_body(BridgeContext& context, http_client::Body& body, const std::optional<Json>& id,
                       bool is_initialize) {
  auto text = body.read_all();
  if (!text) {
    bridge_reply_error(id, tr("could not reach the server: %{error}", {{"error", text.error().text()}}));
    return;
  }
  // An empty body is no error: the server had nothing to say, and nothing is written.
  if (is_space_only(*text)) return;
  Result<Json> parsed = json::parse(*text);
  // A batch answer is split, so that the gateway still gets one message on each line.
  if (parsed && parsed->is_array()) {
    for (const Json& message : *parsed) bridge_forward(context, message, is_initialize);
  } else if (parsed && parsed->is_object()) {
    bridge_forward(context, *parsed, is_initialize);
  } else {
    bridge_reply_error(id, tr("the server response is not JSON."));
  }
}

void answer_failure(http_client::Answer& answer, const std::optional<Json>& id, const std::string& www_authenticate) {
  std::string bytes;
  // A single read may return less than asked, so this repeats until 400 bytes are there, the body
  // ends or a read fails. Whatever came by then is used for the error text.
  while (bytes.size() < kFailureBodyBytes) {
    auto n = answer.body.read(bytes, kFailureBodyBytes - bytes.size());
    if (!n || *n == 0) break;
  }
  // The byte limit can cut a multi-byte character in half, and the remote text may not be UTF-8 at
  // all, so it is cleaned before it goes into JSON.
  const std::string text = utf8::sanitize(bytes);
  const int status = answer.status;
  if (status == 401 || status == 403) {
    // Written even when the failed message had no id, unlike the error reply after it, so a
    // refused notification is reported too.
    write_message(Json{{"jsonrpc", "2.0"},
                       {"method", "voro/unauthorized"},
                       {"params", {{"status", status}, {"wwwAuthenticate", www_authenticate}}}});
    bridge_reply_error(
        id, tr("access denied (%{status}). Check this server's token, or sign in again on the Voro MCP page.",
               {{"status", status}}));
  } else if (status == 404) {
    bridge_reply_error(id, tr("address not found (404). Check the server URL."));
  } else if (status == 405) {
    bridge_reply_error(id, tr("the address does not accept MCP over HTTP (405); it may be an SSE-only server."));
  } else {
    const std::string said(utf8::prefix(proto::trim(text), kFailureTextChars));
    // A blank body gives the short form, such as "server error 500.", and otherwise the server's
    // own words follow the status.
    bridge_reply_error(id, said.empty() ? tr("server error %{status}.", {{"status", status}})
                                        : tr("server error %{status}: %{text}.", {{"status", status}, {"text", said}}));
  }
}

void bridge_post_message(BridgeContext& context, const std::string& line) {
  Result<Json> parsed = json::parse(line);
  if (!parsed) return;
  const Json& message = *parsed;
  std::optional<Json> id;
  bool is_initialize = false;
  if (message.is_object()) {
    auto found = message.find("id");
    // Only numbers and strings are taken as ids. A null or missing id leaves `id` empty, and then
    // no error reply is written for this message.
    if (found != message.end() && (found->is_number() || found->is_string())) id = *found;
    auto method = message.find("method");
    is_initialize = method != message.end() && method->is_string() && *method == "initialize";
  }
  std::optional<std::string> session_id, protocol_version;
  {
    // Copies are taken so that the lock is not held during the request, which may last for minutes
    // and would stall the other threads.
    std::lock_guard<std::mutex> lock(context.mu);
    session_id = context.session_id;
    protocol_version = context.protocol_version;
  }
  http_client::Headers headers = context.headers;
  headers.emplace_back("Content-Type", "application/json");
  headers.emplace_back("Accept", "application/json, text/event-stream");
  if (session_id) headers.emplace_back("Mcp-Session-Id", *session_id);
  if (protocol_version) headers.emplace_back("MCP-Protocol-Version", *protocol_version);

  // The line is sent as it was received. The parsed form serves only to find the id and the
  // method.
  auto answer = http_client::request(context.client, "POST", context.url, headers, std::string_view(line));
  if (!answer) {
    bridge_reply_error(id, tr("could not reach the server: %{error}", {{"error", answer.error().text()}}));
    return;
  }
  // Saved before the body is read, and so before the gateway can see the answer and send a message
  // that needs this session. The value goes back out as a request header, hence the character
  // check.
  if (auto session = answer->header("mcp-session-id"); session && plain_header_value(*session)) {
    std::lock_guard<std::mutex> lock(context.mu);
    context.session_id = *session;
  }
  // 202 means accepted with no message to follow, so the body is not read.
  if (answer->status == 202) return;
  // Searched for within the value, because parameters such as a charset may follow the media type.
  const bool event_stream = answer->header("content-type").value_or("").find("text/event-stream") != std::string::npos;
  std::string www_authenticate = answer->header("www-authenticate").value_or("");
  if (!plain_header_value(www_authenticate)) www_authenticate.clear();
  if (answer->status >= 200 && answer->status <= 299) {
    if (event_stream) {
      read_event_stream(context, answer->body, id, is_initialize);
    } else {
      forward_json_body(context, answer->body, id, is_initialize);
    }
    return;
  }
  answer_failure(*answer, id, www_authenticate);
}

// The configuration line's address and headers; none without a usable address.
std::optional<std::pair<std::string, http_client::Headers>> read_config(std::string_view line) {
  Result<Json> parsed = json::parse(proto::trim(line));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto url = parsed->find("url");
  if (url == parsed->end() || !url->is_string()) return std::nullopt;
  const std::string address = url->get<std::string>();
  if (!address.starts_with("https://") && !address.starts_with("http://")) return std::nullopt;
  http_client::Headers headers;
  auto given = parsed->find("headers");
  if (given != parsed->end() && given->is_object()) {
    for (auto it = given->begin(); it != given->end(); ++it) {
      // Entries whose value is not a string are skipped without rejecting the configuration.
      if (it.value().is_string()) headers.emplace_back(it.key(), it.value().get<std::string>());
    }
  }
  return std::pair(address, std::move(headers));
}

}  // namespace

Status run_mcp_bridge() {
  LineReader input(STDIN_FILENO);
  auto first = input.next_line();
  if (!first) return std::move(first).error();
  // Input that ends before any line gives no configuration either, and takes the same exit as a
  // malformed one.
  auto config = *first ? read_config(**first) : std::nullopt;
  if (!config) {
    write_message(Json{{"t", "error"}, {"message", "Invalid input: the first line must be {\"url\", \"headers\"}."}});
    ::_exit(kBridgeBadConfig);
  }
  // Shared ownership, because the detached threads use the context and nobody joins them.
  auto context = std::make_shared<BridgeContext>(std::move(config->first), std::move(config->second));
  for (;;) {
    auto line = input.next_line();
    // A line too long to forward is dropped whole; its caller times out.
    if (!line && line.error().code() == kLineTooLong) continue;
    if (!line || !*line) break;
    if (is_space_only(**line)) continue;
    try {
      // With a thread for each line, a slow request does not hold up later ones, but messages may
      // reach the server in another order than they were read.
      std::thread([context, text = std::move(**line)] { bridge_post_message(*context, text); }).detach();
    } catch (const std::system_error&) {
      // Without a thread the line cannot be forwarded; its caller times out.
    }
  }
  // Threads still forwarding end with the process; their answers are lost.
  ::_exit(0);
}

}  // namespace mcp
