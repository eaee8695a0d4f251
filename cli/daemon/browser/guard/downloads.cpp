/*
 * Decides what happens to a response the browser would save as a file. download_of reads the
 * headers to tell whether it is a download and under which name and size; on_response then has it
 * judged, adjusts the verdict for executables and for the user's own actions, and lets it go on,
 * holds it for the user or refuses it. Each path settles or holds the paused request exactly once.
 * on_response may call hold_for_answer and note_allowed_download, so the registry lock must be
 * held.
 */
#include "cli/daemon/browser/guard/downloads.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "cli/daemon/browser/guard/asks.h"
#include "cli/daemon/browser/guard/judge.h"
#include "cli/daemon/browser/guard/wide.h"
#include "cli/daemon/browser/tools/admit.h"
#include "cli/daemon/browser/tools/answer.h"
#include "core/browser_guard/url.h"
#include "core/browser_guard/verdict.h"

namespace guard {
namespace {

using Json = nlohmann::ordered_json;

// Gives an empty text for a missing key, a value of another type or a non-object, so header
// entries of an odd shape are passed over without an exception.
std::string text_of(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Names compare without regard to case. The first header of that name decides: if its value is not
// a string the result is none, and later ones are not tried.
std::optional<std::string> header_value(const Json& headers, std::string_view name) {
  if (!headers.is_array()) return std::nullopt;
  for (const Json& h : headers) {
    const std::string n = text_of(h, "name");
    if (n.size() == name.size() && lower(n) == lower(name)) {
      auto v = h.find("value");
      if (v != h.end() && v->is_string()) return v->get<std::string>();
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Download> download_of(std::string_view url, const Json& headers) {
  std::optional<std::string> disposition;
  if (headers.is_array()) {
    for (const Json& h : headers) {
      if (lower(text_of(h, "name")) != "content-disposition") continue;
      auto v = h.find("value");
      if (v != h.end() && v->is_string()) disposition = v->get<std::string>();
      break;
    }
  }
  std::string type = header_value(headers, "content-type").value_or("");
  // Drops the parameters: "Text/HTML; charset=utf-8" becomes "text/html".
  type = lower(trim(type.substr(0, type.find(';'))));
  const bool attachment = disposition && disposition->size() >= 10 && lower(disposition->substr(0, 10)) == "attachment";
  // A missing type counts as shown, so such a response is a download only when marked as an
  // attachment.
  const bool shown = type.empty() || type.starts_with("text/") || type.starts_with("image/") ||
                     type.starts_with("video/") || type.starts_with("audio/") || type == "application/xml" ||
                     type == "application/pdf" || type == "application/json" || type == "application/xhtml+xml" ||
                     type == "application/javascript";
  // An attachment is a download whatever its type, and a type not in the list is one even when the
  // disposition says inline.
  if (!attachment && shown) return std::nullopt;
  Download d;
  if (disposition) {
    std::string_view rest = *disposition;
    // Walks the parts between semicolons up to the first file name: `attachment; filename="a.pdf"`
    // gives "a.pdf", with one quote removed at each end.
    while (!rest.empty()) {
      const std::size_t semi = rest.find(';');
      const std::string part = trim(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      if (!part.starts_with("filename=")) continue;
      std::string name = part.substr(9);
      if (name.starts_with('"')) name.erase(0, 1);
      if (name.ends_with('"')) name.pop_back();
      d.name = name;
      break;
    }
  }
  if (d.name.empty()) {
    std::string_view path = url.substr(0, url.find_first_of("?#"));
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t scheme = path.find("://");
    std::string_view after = scheme == std::string_view::npos ? path : path.substr(scheme + 3);
    const std::size_t slash = after.rfind('/');
    d.name = slash == std::string_view::npos ? "file" : std::string(after.substr(slash + 1));
    if (d.name.empty()) d.name = "file";
  }
  std::string length = trim(header_value(headers, "content-length").value_or(""));
  if (length.starts_with('+')) length.erase(0, 1);
  // The largest 64-bit value has 20 digits, so longer texts are not tried.
  if (!length.empty() && length.size() <= 20 &&
      std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::uint64_t size = 0;
    bool fits = true;
    for (char c : length) {
      const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying: 18446744073709551615 still fits, while one more sets `fits` to
      // false and leaves the size unset instead of wrapped.
      if (size > (UINT64_MAX - digit) / 10) fits = false;
      size = size * 10 + digit;
    }
    if (fits) d.size = size;
  }
  return d;
}

void on_response(cdp::Connection& connection, browser::AgentEntry& agent, PausedRequest request, const Json& params) {
  // The request failed without a response, so there are no headers to judge and the page gets its
  // error.
  if (params.contains("responseErrorReason") && !params["responseErrorReason"].is_null()) {
    return continue_request(connection, request, false);
  }
  request.document = request.resource_type == "Document";
  const std::optional<Download> download = download_of(request.url, params.value("responseHeaders", Json::array()));
  if (!download) return continue_request(connection, request, false);
  request.kind = 2;
  const UrlParts parts = classify_url(request.url);
  const bool executable = browser_guard::is_executable_name(download->name);
  Verdict verdict = judge_request(agent, AskKind::Download, request.url, download->name);
  // An executable from elsewhere never passes silently, not even on the
  // user's initiative.
  if (executable && !is_local_url(request.url) && verdict.kind == Verdict::Kind::Allow) {
    verdict = {Verdict::Kind::Ask, parts.host, "", false, question_for(agent, AskKind::Download, request.url, download->name)};
  }
  // Must come after the step above and leave executables out, or the question just raised for one
  // would be dropped again.
  if (verdict.kind == Verdict::Kind::Ask && !executable && user_acting(agent)) verdict = {};
  switch (verdict.kind) {
    case Verdict::Kind::Allow:
      note_allowed_download(agent, request.url);
      return continue_request(connection, request, false);
    case Verdict::Kind::Ask:
      // The user is asked only while one of the agent's actions runs; at other times the page acts
      // on its own, and the download is refused with a note.
      if (agent.acting) {
        return hold_for_answer(agent, AskKind::Download, verdict.host, std::move(request), std::move(verdict.question));
      }
      tools::add_notice(agent, "the page tried to download " + download->name + " from " + parts.host +
                                   " on its own and was blocked");
      return refuse_quietly(connection, request);
    case Verdict::Kind::Block:
      // Only a block that carries a reason is audited; the agent gets its note either way.
      if (verdict.reason) audit_refusal(agent, *verdict.reason);
      tools::add_notice(agent, verdict.note);
      return refuse_quietly(connection, request);
  }
}

}  // namespace guard
