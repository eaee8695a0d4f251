/*
 * Gives page elements short labels such as button "Save" and numbers them, so that a ref like @e5
 * can later be turned back into a name. A label comes from the accessibility tree first and from a
 * script run on the element second, and is then stored in the tab's ref table; looking a ref up
 * reads that table without asking the page. Requests to the page are finished before the registry
 * is locked, so a slow page does not block others.
 */
#include "cli/daemon/browser/tools/node_description.h"

#include <chrono>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/snapshot/nodes.h"
#include "cli/daemon/browser/snapshot/snapshot.h"
#include "cli/daemon/browser/tools/focused_field.h"
#include "core/cdp/connection.h"
#include "core/proto/text.h"

namespace tools {
namespace {

using Json = nlohmann::ordered_json;

constexpr auto kReadLimit = std::chrono::seconds(30);
constexpr auto kCallLimit = std::chrono::seconds(10);

// quoted_name searches for this blank followed by a quote, so the two must change together.
std::string quoted(const std::string& head, const std::string& name) { return head + " \"" + name + "\""; }

// The role and name of the node's first live accessibility node; none
// without accessibility data.
std::optional<std::pair<std::optional<std::string>, std::string>> ax_facts(const browser::AgentPage& page,
                                                                           std::int64_t node) {
  Json params = Json::object();
  params["backendNodeId"] = node;
  params["fetchRelatives"] = false;
  Result<Json> got =
      cdp::cdp_request(page.connection, page.session, "Accessibility.getPartialAXTree", params, kReadLimit);
  // A failed request and a reply of the wrong shape both count as no accessibility data, which
  // sends describe_node to its fallback.
  if (!got || !got->is_object() || !got->contains("nodes") || !(*got)["nodes"].is_array()) return std::nullopt;
  for (const Json& n : (*got)["nodes"]) {
    if (snapshot::is_ignored(n)) continue;
    std::optional<std::string> role;
    const Json r = n.is_object() ? n.value("role", Json::object()) : Json();
    if (r.is_object() && r.contains("value") && r["value"].is_string()) role = r["value"].get<std::string>();
    // These roles say nothing about the element. Without a role describe_node uses its fallback,
    // even if a name was found here.
    if (role == "generic" || role == "none") role.reset();
    return std::make_pair(role, snapshot::clean_text(snapshot::name_of(n), 80));
  }
  return std::nullopt;
}

}  // namespace

// A label meant for people goes before the element's own text. getAttribute is tested first
// because a text node has no such method. The doubled backslash reaches the page as \s.
const char* const NODE_TEXT_SCRIPT =
    "function() { const t = (this.getAttribute && (this.getAttribute('aria-label') || this.getAttribute('title'))) || "
    "this.textContent || ''; return t.trim().replace(/\\s+/g, ' ').slice(0, 40); }";

Result<Json> resolve_node_list(const browser::AgentPage& page, std::int64_t node, const std::string& function,
                               const Json& arguments) {
  Json resolve = Json::object();
  resolve["backendNodeId"] = node;
  // In an isolated world the page's own changes to built-in functions do not affect the script. If
  // there is none, the request names no context and the browser uses its default one.
  if (Result<std::int64_t> world = browser::isolated_world(page)) resolve["executionContextId"] = *world;
  Result<Json> resolved = cdp::cdp_request(page.connection, page.session, "DOM.resolveNode", resolve, kReadLimit);
  const Json object = resolved && resolved->is_object() ? resolved->value("object", Json::object()) : Json();
  const std::string id = object.is_object() ? object.value("objectId", "") : "";
  // A failed request, an odd reply and a vanished element all end here, as none of them yields an
  // object id.
  if (id.empty()) return Error("the element left the page: take another snapshot");
  Json args = Json::array();
  if (arguments.is_array()) {
    // The protocol expects an object with a "value" member for an argument, so plain values are
    // wrapped; something other than an array is sent as no arguments.
    for (const Json& a : arguments) args.push_back(Json{{"value", a}});
  }
  Json call = Json::object();
  call["objectId"] = id;
  call["functionDeclaration"] = function;
  call["arguments"] = args;
  call["returnByValue"] = true;
  // A function that returns a promise is waited for, so its settled value comes back.
  call["awaitPromise"] = true;
  call["userGesture"] = true;
  // The result is checked after the object is released, so a failed call does not leave the
  // browser holding the element.
  Result<Json> got = cdp::cdp_request(page.connection, page.session, "Runtime.callFunctionOn", call, kCallLimit);
  (void)cdp::cdp_send(*page.connection, page.session, "Runtime.releaseObject", Json{{"objectId", id}});
  if (!got) return std::move(got).error();
  // A script that throws still gives a successful reply, so the exception is looked for
  // separately; its description is preferred to the general text.
  if (got->is_object() && got->contains("exceptionDetails")) {
    const Json details = (*got)["exceptionDetails"];
    const Json exception = details.is_object() ? details.value("exception", Json::object()) : Json::object();
    std::string text = exception.is_object() ? exception.value("description", "") : "";
    if (text.empty() && details.is_object()) text = details.value("text", "");
    return Error(text.empty() ? std::string("script error") : text);
  }
  const Json result = got->is_object() ? got->value("result", Json::object()) : Json::object();
  return result.is_object() ? result.value("value", Json()) : Json();
}

std::string node_text(const browser::AgentPage& page, std::int64_t node) {
  Result<Json> got = resolve_node_list(page, node, NODE_TEXT_SCRIPT, Json::array());
  // Failure and an element without text both give "", which describe_node answers with the bare
  // role or fallback.
  return got && got->is_string() ? got->get<std::string>() : std::string();
}

NodeDescription describe_node(const browser::AgentPage& page, std::int64_t node, const std::string& fallback) {
  std::string text;
  auto facts = ax_facts(page, node);
  // Role "button" with the name "Save" gives button "Save"; without a name the element's own text
  // takes its place, and without that the label is just button.
  if (facts && facts->first) {
    const std::string& role = *facts->first;
    if (!facts->second.empty()) {
      text = quoted(role, facts->second);
    } else {
      const std::string own = node_text(page, node);
      text = own.empty() ? role : quoted(role, own);
    }
  } else if (fallback.find('"') != std::string::npos) {
    // A quote in the fallback means it already carries a name, so the page is not asked for
    // another.
    text = fallback;
  } else {
    const std::string own = node_text(page, node);
    text = own.empty() ? fallback : quoted(fallback, own);
  }
  // The ref stays 0 if the tab has gone from the registry by now.
  NodeDescription out{text, node, 0};
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  if (browser::TabRecord* tab = snapshot::tab_of(reg, page)) out.ref = snapshot::refs_of(*tab).assign(node, text);
  return out;
}

// Accepts "@e12", "e12" and "@e+12", with blanks around them; "@e" alone and a bare "12" are
// refused.
Result<std::uint32_t> parse_ref(std::string_view text) {
  const Error bad(std::string(text) + " is not a ref (@eN)");
  std::string_view t = proto::trim(text);
  if (t.substr(0, 2) == "@e") {
    t.remove_prefix(2);
  } else if (t.substr(0, 1) == "e") {
    t.remove_prefix(1);
  } else {
    return bad;
  }
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return bad;
  std::uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return bad;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so n cannot overflow its 64 bits however long the text is.
    // 4294967295 passes, 4294967296 does not.
    if (n > 0xFFFFFFFFull) return bad;
  }
  return static_cast<std::uint32_t>(n);
}

std::string quoted_name(std::string_view label) {
  const std::size_t at = label.find(" \"");
  // A label without a quoted part, such as a bare role, is returned whole; button "Save" becomes
  // “Save”.
  if (at == std::string_view::npos) return std::string(label);
  std::string_view name = label.substr(at + 2);
  while (!name.empty() && name.back() == '"') name.remove_suffix(1);
  return "\u201C" + std::string(name) + "\u201D";
}

std::string ref_name(const browser::AgentPage& page, std::string_view text) {
  Result<std::uint32_t> number = parse_ref(text);
  // A text that is no ref, a closed tab and an unknown number all return the text as given, so the
  // caller has something to show in each case.
  if (!number) return std::string(text);
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  browser::TabRecord* tab = snapshot::tab_of(reg, page);
  if (!tab) return std::string(text);
  const snapshot::RefTable& refs = snapshot::refs_of(*tab);
  auto it = refs.by_number.find(*number);
  return it == refs.by_number.end() ? std::string(text) : quoted_name(it->second.second);
}

}  // namespace tools
