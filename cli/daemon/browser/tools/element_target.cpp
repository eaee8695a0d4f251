/*
 * Turns the target text of an action, a snapshot reference such as @e12 or a CSS selector, into a
 * node id with description and number, and runs page functions on such nodes. action_target picks
 * the path: by_reference looks the number up in the tab's table and falls back to recover when the
 * node is gone, while by_selector first asks check_value_selector and then queries the document.
 * Node ids are what passes between calls; object ids are fetched for a single use and released.
 * is_external_page locks the registry itself, so nothing here may call it with that mutex held.
 */
#include "cli/daemon/browser/tools/element_target.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "cli/daemon/browser/guard/sites.h"
#include "cli/daemon/browser/settle.h"
#include "cli/daemon/browser/snapshot/snapshot.h"
#include "cli/daemon/browser/tools/admit.h"
#include "cli/daemon/browser/tools/answer.h"
#include "cli/daemon/browser/tools/node_description.h"
#include "core/browser_guard/fields.h"
#include "core/browser_guard/url.h"
#include "core/browser_guard/verdict.h"
#include "core/cdp/connection.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace tools {
namespace {

using Json = nlohmann::ordered_json;

constexpr auto kReadLimit = std::chrono::seconds(30);
constexpr auto kCallLimit = std::chrono::seconds(10);

void release(const browser::AgentPage& page, const std::string& object) {
  if (page.connection && !object.empty()) {
    (void)cdp::cdp_send(*page.connection, page.session, "Runtime.releaseObject", Json{{"objectId", object}});
  }
}

// Empty for any other shape, including a null result such as that of a querySelector without a
// match.
std::string object_id_in(const Json& reply, const char* key) {
  if (!reply.is_object()) return "";
  auto it = reply.find(key);
  if (it == reply.end() || !it->is_object()) return "";
  auto id = it->find("objectId");
  return id != it->end() && id->is_string() ? id->get<std::string>() : "";
}

// A missing key, a string or a fractional number gives none, so callers can skip nodes without a
// usable id.
std::optional<std::int64_t> integer_id(const Json& node, const char* key) {
  if (!node.is_object()) return std::nullopt;
  auto it = node.find(key);
  if (it == node.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(it->get<std::uint64_t>());
  }
  return std::nullopt;
}

// The description is preferred because it holds the error's type and message, while the text is
// often no more than "Uncaught".
std::string exception_text(const Json& details) {
  const Json exception = details.is_object() ? details.value("exception", Json::object()) : Json::object();
  if (exception.is_object() && exception.contains("description") && exception["description"].is_string()) {
    return exception["description"].get<std::string>();
  }
  if (details.is_object() && details.contains("text") && details["text"].is_string()) {
    return details["text"].get<std::string>();
  }
  return "script error";
}

std::string left_page(std::uint32_t number, const std::string& description) {
  return "@e" + std::to_string(number) + " (" + description + ") left the page: take another snapshot";
}

// The element of a reference the page replaced, found by its role and name.
Result<ActionTarget> recover(const browser::AgentPage& page, std::uint32_t number, const std::string& stored) {
  // A description such as button "Save" splits here into the role button and the name Save. One
  // without a quoted name offers too little to search for, so the element is reported as gone.
  const std::size_t at = stored.find(" \"");
  if (at == std::string::npos) return Error(left_page(number, stored));
  const std::string role = stored.substr(0, at);
  std::string name = stored.substr(at + 2);
  while (!name.empty() && name.back() == '"') name.pop_back();
  // The accessibility query needs a node to search under; the document object serves as that root
  // and is released right after the query.
  Result<Json> document = cdp::cdp_request(page.connection, page.session, "Runtime.evaluate",
                                           Json{{"expression", "document"}}, kReadLimit);
  if (!document) return document.error();
  const std::string object = object_id_in(*document, "result");
  if (object.empty()) return Error(left_page(number, stored));
  Json query = Json::object();
  query["objectId"] = object;
  query["accessibleName"] = name;
  query["role"] = role;
  Result<Json> found = cdp::cdp_request(page.connection, page.session, "Accessibility.queryAXTree", query, kReadLimit);
  release(page, object);
  if (!found) return found.error();
  std::vector<std::int64_t> candidates;
  const Json nodes = found->is_object() ? found->value("nodes", Json()) : Json();
  if (nodes.is_array()) {
    for (const Json& node : nodes) {
      // Ignored nodes are not exposed to assistive technology, and counting them could make a
      // single match look ambiguous.
      if (node.is_object() && node.value("ignored", false) == true) continue;
      if (std::optional<std::int64_t> id = integer_id(node, "backendDOMNodeId")) candidates.push_back(*id);
    }
  }
  if (candidates.empty()) return Error(left_page(number, stored));
  // A single match is taken for the same element rebuilt. It comes back under the number
  // describe_node gives it, with a note that tells the agent about the change.
  if (candidates.size() == 1) {
    const NodeDescription d = describe_node(page, candidates.front(), stored);
    return ActionTarget{d.text, d.backend_node_id, d.ref,
                        " (@e" + std::to_string(number) + " was recreated by the page)"};
  }
  // With several matches nothing is chosen. The message counts them all but lists at most five:
  // seven matches read "there are now 7", followed by five references.
  std::string list;
  for (const std::string& ref : candidate_refs(page, candidates, stored)) list += (list.empty() ? "" : ", ") + ref;
  return Error("@e" + std::to_string(number) + " was recreated by the page and there are now " +
               std::to_string(candidates.size()) + " " + stored + " elements: " + list + "; say which");
}

Result<ActionTarget> by_reference(const browser::AgentPage& page, std::string_view target) {
  Result<std::uint32_t> number = parse_ref(target);
  if (!number) return number.error();
  // Copied out of the table so that the lock can be dropped before the DevTools calls below, which
  // may take seconds and must not block other users of the registry.
  std::optional<std::pair<std::int64_t, std::string>> known;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    if (browser::TabRecord* tab = snapshot::tab_of(reg, page)) {
      snapshot::RefTable& refs = snapshot::refs_of(*tab);
      if (auto it = refs.by_number.find(*number); it != refs.by_number.end()) known = it->second;
    }
  }
  if (!known) return Error("could not find @e" + std::to_string(*number) + " on this page: take another snapshot");
  // A failed call is handled like a disconnected node: both go on to recover, since a node id the
  // page has dropped cannot be resolved any more.
  Result<Json> alive = call_on_node(page, known->first, "function() { return this.isConnected; }");
  if (alive && alive->is_boolean() && alive->get<bool>()) return ActionTarget{known->second, known->first, *number, ""};
  return recover(page, *number, known->second);
}

Result<ActionTarget> by_selector(const browser::AgentPage& page, const std::string& selector) {
  // Comes before the query, so a refused selector is never run in the page.
  if (std::optional<std::string> refused = check_value_selector(page, selector)) return Error(*refused);
  // Dumping the selector as JSON yields a valid script string literal: a[href="x"] is sent as
  // "a[href=\"x\"]", and its quotes cannot end the string early.
  Result<Json> found = cdp::cdp_request(page.connection, page.session, "Runtime.evaluate",
                                        Json{{"expression", "document.querySelector(" + Json(selector).dump() + ")"}},
                                        kReadLimit);
  if (!found) return found.error();
  // querySelector throws on a malformed selector. The request itself still succeeds, so the
  // exception has to be looked for in the reply.
  if (found->is_object() && found->contains("exceptionDetails") && (*found)["exceptionDetails"].is_object()) {
    return Error("invalid selector: " + selector);
  }
  const std::string object = object_id_in(*found, "result");
  if (object.empty()) return Error("no element matches " + selector);
  std::optional<DescribedObject> described = describe_object(page, object);
  release(page, object);
  if (!described) return Error("no element matches " + selector);
  const NodeDescription d = describe_node(page, described->backend_node_id, described->local_name);
  return ActionTarget{d.text, d.backend_node_id, d.ref, ""};
}

bool hex_digit(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that hex_digit has accepted. The tests rely on digits, capitals and small
// letters following each other in that order; 'b' gives 11.
int hex_value(char32_t c) {
  return c <= '9' ? static_cast<int>(c - '0') : c <= 'F' ? static_cast<int>(c - 'A' + 10) : static_cast<int>(c - 'a' + 10);
}

}  // namespace

std::string target_label(const ActionTarget& target) {
  return target.description + " @e" + std::to_string(target.ref_id);
}

Result<ActionTarget> action_target(const browser::AgentPage& page, std::string_view target) {
  const std::string trimmed(proto::trim(target));
  // No valid CSS selector begins with @, so the prefix decides alone. A malformed reference such
  // as @ex also goes this way and gets its error from parse_ref.
  if (trimmed.size() >= 2 && trimmed.starts_with("@e")) return by_reference(page, trimmed);
  return by_selector(page, trimmed);
}

// Arguments must already have the protocol's form, {"value": ...} or {"objectId": ...}; anything
// but an array is sent as no arguments. The node is resolved anew for each call, as its object id
// is released afterwards.
Result<Json> call_on_node_args(const browser::AgentPage& page, std::int64_t node, const std::string& function,
                               const Json& call_arguments) {
  Result<Json> resolved =
      cdp::cdp_request(page.connection, page.session, "DOM.resolveNode", Json{{"backendNodeId", node}}, kReadLimit);
  if (!resolved) return resolved.error();
  const std::string object = object_id_in(*resolved, "object");
  if (object.empty()) return Error("the element left the page: take another snapshot");
  Json call = Json::object();
  call["objectId"] = object;
  call["functionDeclaration"] = function;
  call["arguments"] = call_arguments.is_array() ? call_arguments : Json::array();
  // The result comes back as plain JSON, so a function that returns elements belongs in
  // nodes_from_call instead.
  call["returnByValue"] = true;
  call["awaitPromise"] = true;
  call["userGesture"] = true;
  Result<std::optional<Json>> got = page::cdp_wait_reply(page, "Runtime.callFunctionOn", call, kCallLimit);
  release(page, object);
  if (!got) return got.error();
  // An absent reply is not an error: the caller gets JSON null, just as for a function that
  // returns undefined.
  if (!*got) return Json();
  const Json& reply = **got;
  if (reply.is_object() && reply.contains("exceptionDetails") && reply["exceptionDetails"].is_object()) {
    return Error(exception_text(reply["exceptionDetails"]));
  }
  const Json result = reply.is_object() ? reply.value("result", Json::object()) : Json::object();
  return result.is_object() && result.contains("value") ? result["value"] : Json();
}

// Wraps plain values, so that ["a",3] becomes [{"value":"a"},{"value":3}]. An argument that is an
// object in the page needs call_on_node_args.
Result<Json> call_on_node(const browser::AgentPage& page, std::int64_t node, const std::string& function,
                          const Json& arguments) {
  Json wrapped = Json::array();
  if (arguments.is_array()) {
    for (const Json& a : arguments) wrapped.push_back(Json{{"value", a}});
  }
  return call_on_node_args(page, node, function, wrapped);
}

std::optional<DescribedObject> describe_object(const browser::AgentPage& page, const std::string& object_id) {
  Result<Json> described =
      cdp::cdp_request(page.connection, page.session, "DOM.describeNode", Json{{"objectId", object_id}}, kReadLimit);
  if (!described || !described->is_object()) return std::nullopt;
  const Json node = described->value("node", Json());
  std::optional<std::int64_t> id = integer_id(node, "backendNodeId");
  if (!id) return std::nullopt;
  // An id was found above, so the node is known to be a JSON object; value() would throw on
  // anything else.
  const Json name = node.value("localName", Json());
  return DescribedObject{*id, name.is_string() ? name.get<std::string>() : "elemento"};
}

// Tells whether a selector tests the value attribute, however it is spelled. The text is first
// normalized (comments out, escapes decoded, whitespace dropped, ASCII letters in lower case) and
// then searched, so [ VALUE ^= "a"] is compared as [value^="a"].
bool reads_value_attribute(std::string_view selector) {
  // Comments first, as the CSS tokenizer drops them before anything else.
  std::string text;
  for (std::size_t i = 0; i < selector.size();) {
    if (selector.substr(i, 2) == "/*") {
      const std::size_t end = selector.find("*/", i + 2);
      // An unclosed comment runs to the end of the text, as in CSS.
      if (end == std::string_view::npos) break;
      i = end + 2;
      continue;
    }
    text += selector[i++];
  }
  std::vector<char32_t> chars;
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t) { chars.push_back(d.value); });
  std::string normal;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    char32_t c = chars[i];
    // A CSS escape is a backslash with one to six hex digits and one optional space after them, or
    // with any other single character. In \76 alue the digits give 0x76, which is v, the space is
    // consumed and the word reads value.
    if (c == '\\') {
      if (i + 1 >= chars.size()) break;
      std::size_t j = i + 1;
      char32_t value = 0;
      std::size_t digits = 0;
      while (j < chars.size() && digits < 6 && hex_digit(chars[j])) {
        value = value * 16 + static_cast<char32_t>(hex_value(chars[j]));
        ++j;
        ++digits;
      }
      if (digits == 0) {
        c = chars[i + 1];
        i += 1;
      } else {
        // Six digits can reach 0xFFFFFF, beyond Unicode, and surrogates are no characters on their
        // own; both become the replacement character before being encoded.
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = utf8::kReplacement;
        c = value;
        if (j < chars.size() && proto::is_space(chars[j])) ++j;
        // Stops one short, because the loop's own increment moves past the last character of the
        // escape.
        i = j - 1;
      }
      if (proto::is_space(c)) continue;
      if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
      utf8::append(normal, c);
      continue;
    }
    if (proto::is_space(c)) continue;
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    utf8::append(normal, c);
  }
  // The name must be followed by a closing bracket or the start of an operator, which leaves out
  // longer names such as [value-id]. The search goes on after a miss, so [value-id][value] still
  // matches at its second part.
  auto hit = [&](std::string_view head) {
    for (std::size_t at = normal.find(head); at != std::string::npos; at = normal.find(head, at + 1)) {
      const std::size_t next = at + head.size();
      if (next < normal.size() && std::string_view("=]~|^$*").find(normal[next]) != std::string_view::npos) return true;
    }
    return false;
  };
  // The second form covers a name with a namespace prefix, as in [*|value="a"].
  return hit("[value") || hit("|value");
}

// Gives the refusal message, or none when the selector may be used. The text test runs first, so
// the registry is locked only for selectors that name the attribute.
std::optional<std::string> check_value_selector(const browser::AgentPage& page, std::string_view selector) {
  if (!reads_value_attribute(selector) || !guard::is_external_page(page)) return std::nullopt;
  return "on an external site, a selector on the value attribute does not work: use the snapshot ref (@eN)";
}

std::vector<std::string> candidate_refs(const browser::AgentPage& page, const std::vector<std::int64_t>& nodes,
                                        const std::string& fallback) {
  std::vector<std::string> out;
  // Stops after five nodes, so the result can be shorter than the input; recover prints the full
  // count separately.
  for (std::size_t i = 0; i < nodes.size() && i < 5; ++i) {
    out.push_back("@e" + std::to_string(describe_node(page, nodes[i], fallback).ref));
  }
  return out;
}

}  // namespace tools

namespace guard {

// Puts a hypothetical question to the risk check: would typing into a kPassword field at this
// address be blocked? Any other verdict means the address is not external, and a blocked one is
// still not external when its host is among the context's site_hosts. An address without a host
// can never be on that list.
bool is_external_address(const browser::AgentEntry& agent, std::string_view address) {
  const browser_guard::GuardContext context = guard_context(agent);
  const browser_guard::SiteVerdict verdict = browser_guard::describe_browser_risk(
      browser_guard::TypeInField{kPassword, std::string(address)}, context);
  if (!std::holds_alternative<browser_guard::BlockReason>(verdict)) return false;
  const std::string host = ::classify_url(address).host;
  const auto listed = [&](const std::vector<std::string>& hosts) {
    return !host.empty() && std::find(hosts.begin(), hosts.end(), host) != hosts.end();
  };
  return !listed(context.site_hosts);
}

bool is_external_page(const browser::AgentPage& page) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(page.agent);
  // An agent missing from the registry gets the stricter answer.
  if (it == reg.agents.end()) return true;
  const browser::TabRecord* tab = browser::find_tab(it->second, page.tab);
  // A missing tab, or one whose address address_counts turns down, is judged by an empty address
  // and not by the stored one. The lock stays held through the verdict, because the agent entry is
  // passed on by reference.
  const std::string address = tab && tools::address_counts(*tab) ? tab->url : "";
  return is_external_address(it->second, address);
}

}  // namespace guard
