/*
 * Turns a tab's DevTools console, log and network events into bounded histories on its TabRecord,
 * and words the lines that report failed requests. on_event picks a handler by method name; the
 * console handlers meet in console::push, while the network handlers find their record by request
 * id and fill it in as the request proceeds. Entries and requests are stamped with tab.generation,
 * which ties them to a navigation and decides what counts towards the current document. At a
 * navigation, on_navigation has to run before document_committed: it sets the start time to now,
 * which the latter may then move back to when the document's request was sent.
 */
#include "cli/daemon/browser/page_log.h"

#include <cmath>
#include <set>

#include "cli/daemon/browser/hosts.h"
#include "core/cdp/builders.h"
#include "core/cdp/console_args.h"
#include "core/cdp/members.h"
#include "core/times.h"

namespace page {
namespace {

using Json = nlohmann::ordered_json;

// A whole number at or above 0, cut to 32 bits (and kept within the record's
// signed field); anything else 0.
std::int32_t position_of(const Json& frame, const char* key) {
  auto it = frame.find(key);
  if (it == frame.end()) return 0;
  std::uint64_t value = 0;
  if (it->is_number_unsigned()) {
    value = it->get<std::uint64_t>();
  } else if (it->is_number_integer()) {
    const std::int64_t v = it->get<std::int64_t>();
    if (v < 0) return 0;
    value = static_cast<std::uint64_t>(v);
  } else {
    return 0;
  }
  // The cut comes before the cap: 4294967301 keeps its low 32 bits and gives 5, while 3000000000
  // fits in 32 bits but not in the signed field and gives 2147483647.
  const std::uint32_t low = static_cast<std::uint32_t>(value & 0xffffffffu);
  return low > 0x7fffffffu ? 0x7fffffff : static_cast<std::int32_t>(low);
}

}  // namespace

// A frame without a URL is refused, since first_place builds a location from it. A missing
// function name is tolerated. Line and column stay zero-based as sent; one is added only when a
// place is written out.
std::optional<browser::StackFrame> stack_frame(const Json& frame) {
  if (!frame.is_object()) return std::nullopt;
  auto url = frame.find("url");
  if (url == frame.end() || !url->is_string() || url->get_ref<const std::string&>().empty()) return std::nullopt;
  browser::StackFrame f;
  f.url = url->get<std::string>();
  if (auto name = frame.find("functionName"); name != frame.end() && name->is_string()) f.function = *name;
  f.line = position_of(frame, "lineNumber");
  f.column = position_of(frame, "columnNumber");
  return f;
}

}  // namespace page

namespace console {
namespace {

using Json = nlohmann::ordered_json;

// Both limits hold at once, and the bytes count entry texts, not stacks or locations. With texts
// of 2048 bytes the byte limit is met first: 128 of them make exactly 262144, and one more drops
// the oldest.
constexpr std::size_t kEntries = 500;
constexpr std::size_t kBytes = 262144;
constexpr std::size_t kTextMost = 2048;

}  // namespace

// Keeps the first five usable frames. Refused frames don't count towards the five, so deeper ones
// can take their places.
std::vector<browser::StackFrame> stack_frames(const Json& frames) {
  std::vector<browser::StackFrame> out;
  if (!frames.is_array()) return out;
  for (const Json& frame : frames) {
    if (out.size() == 5) break;
    if (std::optional<browser::StackFrame> f = page::stack_frame(frame)) out.push_back(std::move(*f));
  }
  return out;
}

// Files one entry under the current navigation. The error counters are totals, so dropping an old
// entry later does not lower them; document_errors starts again at each commit.
void push(browser::TabRecord& tab, browser::ConsoleLevel level, std::string text, std::optional<std::string> location,
          std::vector<browser::StackFrame> stack) {
  browser::ConsoleEntry entry;
  entry.text = cdp::cut_bytes(text, kTextMost);
  entry.location = std::move(location);
  entry.stack = std::move(stack);
  entry.seq = ++tab.console_seq;
  entry.navigation = tab.generation;
  entry.level = level;
  tab.console_bytes += entry.text.size();
  if (level == browser::ConsoleLevel::Error) {
    ++tab.console_errors;
    ++tab.document_errors;
  }
  tab.console.push_back(std::move(entry));
  while (tab.console.size() > kEntries || tab.console_bytes > kBytes) {
    // The size has to be taken off before the entry goes, or console_bytes would drift from what
    // is held.
    tab.console_bytes -= tab.console.front().text.size();
    tab.console.pop_front();
  }
}

}  // namespace console

namespace page_log {
namespace {

using Json = nlohmann::ordered_json;
using browser::ConsoleLevel;

constexpr std::size_t kRequests = 500;
constexpr std::size_t kNavigations = 64;
std::string text_at(const Json& object, const char* key) { return std::string(cdp::text_view(object, key)); }

// A member of `object` read in place (the events' requests and responses
// carry their headers: copies would cost more than the rest); null when absent.
const Json& at(const Json& object, const char* key) {
  // The shared null lets callers chain lookups through missing members without a test at each
  // step. The result is a reference into the event, so it must not outlive it.
  static const Json kAbsent;
  if (!object.is_object()) return kAbsent;
  auto it = object.find(key);
  return it != object.end() ? *it : kAbsent;
}

// Gives "url:line" counted from one: a zero-based line of 41 is written as 42. Without a URL or a
// whole line number there is no place.
std::optional<std::string> place(const std::string& url, const Json& line) {
  if (url.empty() || !line.is_number_integer()) return std::nullopt;
  return url + ":" + std::to_string(line.get<std::int64_t>() + 1);
}

std::optional<std::string> first_place(const std::vector<browser::StackFrame>& stack) {
  if (stack.empty()) return std::nullopt;
  // Widened before adding one, because position_of can return the largest 32-bit value.
  return stack.front().url + ":" + std::to_string(static_cast<std::int64_t>(stack.front().line) + 1);
}

ConsoleLevel level_of(std::string_view word) {
  if (word == "error" || word == "assert") return ConsoleLevel::Error;
  if (word == "warning" || word == "warn") return ConsoleLevel::Warning;
  return ConsoleLevel::Other;
}

// Searches from the newest, so an id seen twice finds its latest record. The pointer is into
// tab.requests, so don't keep it across a trim of that list.
browser::RequestRecord* request_of(browser::TabRecord& tab, std::string_view id) {
  for (auto it = tab.requests.rbegin(); it != tab.requests.rend(); ++it) {
    if (it->request_id == id) return &*it;
  }
  return nullptr;
}

// Timestamps are in seconds: started at 12.5 and now at 12.75 gives 250 ms. It runs at the
// response and again at the end, so the later value replaces the earlier. Without a known start,
// or with a difference out of range, the duration stays as it was.
void set_duration(browser::RequestRecord& r, const Json& params) {
  auto at = params.find("timestamp");
  if (at == params.end() || !at->is_number() || r.started <= 0) return;
  const double ms = (at->get<double>() - r.started) * 1000.0;
  if (ms >= 0 && ms < 4e9) r.duration_ms = static_cast<std::uint32_t>(std::lround(ms));
}

void console_called(browser::TabRecord& tab, const Json& params) {
  std::string text = cdp::console_line(params);
  std::vector<browser::StackFrame> stack =
      console::stack_frames(at(at(params, "stackTrace"), "callFrames"));
  // Read before the stack is moved into push.
  std::optional<std::string> location = first_place(stack);
  console::push(tab, level_of(cdp::text_view(params, "type")), std::move(text), std::move(location), std::move(stack));
}

void exception_thrown(browser::TabRecord& tab, const Json& params) {
  const Json& details = at(params, "exceptionDetails");
  // The exception's description is preferred; the event's general text serves when there is none,
  // as when the thrown value isn't an error object.
  std::string text = text_at(at(details, "exception"), "description");
  if (text.empty()) text = text_at(details, "text");
  std::vector<browser::StackFrame> stack =
      console::stack_frames(at(at(details, "stackTrace"), "callFrames"));
  std::optional<std::string> location = place(text_at(details, "url"), at(details, "lineNumber"));
  if (!location) location = first_place(stack);
  console::push(tab, ConsoleLevel::Error, std::move(text), std::move(location), std::move(stack));
}

void log_entry(browser::TabRecord& tab, const Json& params) {
  const Json& entry = at(params, "entry");
  std::vector<browser::StackFrame> stack =
      console::stack_frames(at(at(entry, "stackTrace"), "callFrames"));
  std::optional<std::string> location = place(text_at(entry, "url"), at(entry, "lineNumber"));
  const ConsoleLevel level = level_of(text_at(entry, "level"));
  console::push(tab, level, text_at(entry, "text"), std::move(location), std::move(stack));
  const bool network = text_at(entry, "source") == "network";
  // push appends at the back and trims from the front, so the last entry is the one just added.
  if (network && !tab.console.empty()) tab.console.back().network = true;
  // The browser's own line for a failed request counts with the requests.
  if (level == ConsoleLevel::Error && network && tab.document_errors > 0) {
    --tab.document_errors;
  }
}

void request_sent(browser::TabRecord& tab, const Json& params) {
  const std::string_view id = cdp::text_view(params, "requestId");
  const Json& request = at(params, "request");
  // A redirect arrives under the same request id and continues its record, so a chain is one
  // request with one number. If that record has already been trimmed, a new one is started.
  browser::RequestRecord* record = params.contains("redirectResponse") ? request_of(tab, id) : nullptr;
  if (!record) {
    browser::RequestRecord fresh;
    fresh.request_id.assign(id);
    fresh.number = ++tab.request_numbers;
    fresh.navigation = tab.generation;
    static const std::set<std::string, std::less<>> kRelevant = {"XHR",       "Fetch",      "Script",     "Document",
                                                                 "WebSocket", "Stylesheet", "EventSource"};
    const std::string_view type = cdp::text_view(params, "type");
    // A request with no type given counts as relevant, so its failure can still be reported.
    fresh.relevant_type = type.empty() || kRelevant.count(type) > 0;
    tab.requests.push_back(std::move(fresh));
    while (tab.requests.size() > kRequests) tab.requests.pop_front();
    record = &tab.requests.back();
  }
  record->method.assign(cdp::text_view(request, "method"));
  if (record->method.empty()) record->method = "GET";
  record->url.assign(cdp::text_view(request, "url"));
  record->url.append(cdp::text_view(request, "urlFragment"));
  // The answer of the previous hop must not pass for that of the new address.
  record->status.reset();
  record->mime_type.clear();
  // This start moves with each redirect, so the duration measures the last hop, unlike sent_ms
  // below.
  if (auto at = params.find("timestamp"); at != params.end() && at->is_number()) record->started = at->get<double>();
  // A redirect keeps the time of the first request. The browser's clock at
  // the request, when it gives one (the event reaches the daemon later); a
  // time far off this computer's is not used.
  if (!params.contains("redirectResponse")) {
    record->sent_ms = times::now_ms();
    if (auto wall = params.find("wallTime"); wall != params.end() && wall->is_number()) {
      const double ms = wall->get<double>() * 1000.0;
      const double now = static_cast<double>(record->sent_ms);
      if (std::isfinite(ms) && ms < now && ms > now - 60000.0) record->sent_ms = static_cast<std::uint64_t>(ms);
    }
  }
}

}  // namespace

// True means the method belongs here, even when its request is unknown and nothing changes; false
// means it is none of these events.
bool on_event(browser::TabRecord& tab, std::string_view method, const Json& params) {
  if (method == "Runtime.consoleAPICalled") {
    console_called(tab, params);
  } else if (method == "Runtime.exceptionThrown") {
    exception_thrown(tab, params);
  } else if (method == "Log.entryAdded") {
    log_entry(tab, params);
  } else if (method == "Network.requestWillBeSent") {
    request_sent(tab, params);
  } else if (method == "Network.responseReceived") {
    browser::RequestRecord* r = request_of(tab, cdp::text_view(params, "requestId"));
    if (!r) return true;
    const Json& response = at(params, "response");
    if (auto status = response.find("status"); status != response.end() && status->is_number()) {
      const double code = status->get<double>();
      // Checked first because converting a double outside the target's range is undefined.
      if (code >= 0 && code <= 65535) r->status = static_cast<std::uint16_t>(code);
    }
    r->mime_type.assign(cdp::text_view(response, "mimeType"));
    set_duration(*r, params);
  } else if (method == "Network.loadingFinished") {
    if (browser::RequestRecord* r = request_of(tab, cdp::text_view(params, "requestId"))) set_duration(*r, params);
  } else if (method == "Network.loadingFailed") {
    browser::RequestRecord* r = request_of(tab, cdp::text_view(params, "requestId"));
    if (!r) return true;
    // Set even when the text is empty: having a value is what marks the request as failed, and
    // failure_line then says "fail".
    r->error_text = text_at(params, "errorText");
    set_duration(*r, params);
  } else {
    return false;
  }
  return true;
}

// Gives a line such as "GET /api/items 404" once per record, which is then marked reported.
// Requests of other types, or without a failure, give nothing. A status of 400 or more takes
// precedence over an error text.
std::optional<std::string> failure_line(browser::TabRecord& tab, std::string_view request_id) {
  browser::RequestRecord* r = request_of(tab, request_id);
  if (!r || !r->relevant_type || r->reported) return std::nullopt;
  const bool http_error = r->status && *r->status >= 400;
  if (!http_error && !r->error_text) return std::nullopt;
  r->reported = true;
  // The page's own requests are named by their path.
  const std::string origin = browser::origin(tab.url);
  std::string_view shown = r->url;
  if (!origin.empty() && shown.starts_with(origin)) {
    const std::string_view rest = shown.substr(origin.size());
    // The rest must start a path: if ":8080/x" or ".net/x" follows the origin, the address belongs
    // to another site and is kept whole.
    if (rest.empty() || rest.front() == '/') shown = rest;
  }
  shown = shown.substr(0, shown.find_first_of("?#"));
  std::string address = shown.size() > 80 ? cdp::cut_bytes(shown, 80) : std::string(shown);
  std::string reason;
  if (http_error) {
    reason = std::to_string(*r->status);
  } else if (r->error_text->empty()) {
    reason = "fail";
  } else {
    std::string_view text = *r->error_text;
    while (text.starts_with("net::")) text.remove_prefix(5);
    reason = std::string(text);
  }
  // A late failure from an earlier document still gets its line, but doesn't count against the
  // current one.
  if (r->navigation == tab.generation) ++tab.failed_requests;
  return r->method + " " + address + " " + reason;
}

// tab.generation must already be the new document's, since the matching request is moved to it.
void document_committed(browser::TabRecord& tab, const std::string& loader) {
  tab.document_errors = 0;
  tab.failed_requests = 0;
  if (loader.empty()) return;
  // The document's own request came before the navigation committed; the
  // navigation began when it was sent, before the server answered it.
  for (browser::RequestRecord& r : tab.requests) {
    // The document's request carries the loader's id as its request id.
    if (r.request_id != loader) continue;
    if (r.sent_ms != 0 && r.sent_ms < tab.navigation_started_ms) tab.navigation_started_ms = r.sent_ms;
    r.navigation = tab.generation;
    // A failure reported before the commit was not in the fresh count, so it is added here; one
    // reported later is counted by failure_line, now that the generations match.
    if (r.reported) ++tab.failed_requests;
  }
}

// The tab's generation and URL must already be the new ones, as they are stored as a pair.
void on_navigation(browser::TabRecord& tab) {
  tab.navigation_started_ms = times::now_ms();
  tab.navigations.push_back({tab.generation, browser::origin(tab.url)});
  while (tab.navigations.size() > kNavigations) tab.navigations.pop_front();
}

}  // namespace page_log
