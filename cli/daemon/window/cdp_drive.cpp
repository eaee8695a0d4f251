/*
 * Reads and drives a window from the inside, through the app's DevTools connection, and gives the
 * page the same tree shape the window tools use. cdp_link yields a link only for a live process.
 * cdp_tree captures the accessibility nodes, stops at a sealed page, asks the page for boxes and
 * password fields, and passes it all to tree_from_ax, which indexes the nodes by id and builds the
 * tree from the root down. cdp_act sends one action to the link's page. Errors from the link, the
 * capture or the input come back as a WindowFailure carrying their text.
 */
#include "cli/daemon/window/cdp_drive.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cli/daemon/browser/apps/apps.h"
#include "cli/daemon/browser/apps/link.h"
#include "core/cdp/connection.h"

namespace windows {
namespace {

// Applies to each request by itself, not to a whole capture, which sends one or two requests per
// named element.
constexpr auto kLimit = std::chrono::seconds(10);
// Deeper pages are cut there: no window shows that many nested elements.
constexpr int kMaxDepth = 200;

WindowFailure message(std::string text) { return WindowFailure{WindowFailure::Message{std::move(text)}}; }

// Accessibility fields are wrapped in an object, so {"type": "string", "value": "Save"} gives
// "Save". A number becomes its digits, 42 giving "42"; a missing field, a boolean or null gives
// "".
std::string text_value(const Json& node, const char* key) {
  const Json v = node.value(key, Json::object());
  if (!v.is_object()) return "";
  const Json inner = v.value("value", Json());
  if (inner.is_string()) return inner.get<std::string>();
  if (inner.is_number()) return inner.dump();
  return "";
}

// The value of one of the node's properties ("disabled", "checked"...).
Json property(const Json& node, std::string_view name) {
  for (const Json& p : node.value("properties", Json::array())) {
    if (p.is_object() && p.value("name", "") == name) return p.value("value", Json::object()).value("value", Json());
  }
  // Null means the node has no such property, which element() keeps apart from false: a plain
  // button has no "checked" at all.
  return Json();
}

// Both forms are needed because some properties arrive as booleans and "checked" as a word. A
// "mixed" checkbox counts as not true.
bool is_true(const Json& v) { return (v.is_boolean() && v.get<bool>()) || (v.is_string() && v.get<std::string>() == "true"); }

// The helper's short role of a page role; "Other" for containers and the
// roles a window reader does not name.
std::string short_role(const std::string& role, const Json& node) {
  static const std::unordered_map<std::string, std::string> kRoles = {
      {"button", "Button"},         {"link", "Link"},           {"searchbox", "SearchField"},
      {"checkbox", "CheckBox"},     {"switch", "Switch"},       {"radio", "RadioButton"},
      {"combobox", "PopUpButton"},  {"listbox", "PopUpButton"}, {"PopUpButton", "PopUpButton"},
      {"slider", "Slider"},         {"tab", "Tab"},             {"heading", "Heading"},
      {"StaticText", "StaticText"}, {"image", "Image"},         {"img", "Image"},
      {"menuitem", "MenuItem"},     {"row", "Cell"},            {"dialog", "Sheet"},
      {"alertdialog", "Sheet"},     {"progressbar", "ProgressIndicator"},
  };
  // Both kinds of text field share one page role, and only the "multiline" property tells them
  // apart. The match below is case-sensitive, and a role missing from the table becomes "Other",
  // which has its children walked and gets no box.
  if (role == "textbox") return is_true(property(node, "multiline")) ? "TextArea" : "TextField";
  auto it = kRoles.find(role);
  return it == kRoles.end() ? "Other" : it->second;
}

// Containers are walked; a control's own children (the text of a button,
// the text of a heading) are its label already.
bool walked(const std::string& role) { return role == "Other" || role == "Sheet" || role == "Cell"; }

// Holds pointers and references into the caller's data, so it must not outlive the call to
// tree_from_ax that fills it.
struct Builder {
  std::unordered_map<std::string, const Json*> by_id;
  const std::map<std::int64_t, PageBox>& boxes;
  const std::vector<std::int64_t>& passwords;

  // Gives 0 for a node without a DOM id; cdp_tree records boxes and passwords only for nodes that
  // have one.
  std::int64_t backend(const Json& node) const {
    const Json id = node.value("backendDOMNodeId", Json());
    return id.is_number_integer() ? id.get<std::int64_t>() : 0;
  }

  // The node's children as elements, ignored nodes giving theirs.
  void children_into(const Json& node, std::vector<window::WindowNode>& out, int depth) const {
    // Ignored nodes count towards the depth as well, so a long chain of them also ends the
    // recursion. What lies deeper is left out without an error.
    if (depth > kMaxDepth) return;
    for (const Json& id : node.value("childIds", Json::array())) {
      if (!id.is_string()) continue;
      auto it = by_id.find(id.get<std::string>());
      // A child id can name a node that the capture does not hold; it is skipped and its siblings
      // are still read.
      if (it == by_id.end()) continue;
      const Json& child = *it->second;
      if (child.value("ignored", false)) {
        // An ignored node leaves no level of its own: a group holding an ignored node with buttons
        // A and B comes out as a group holding A and B, in that order.
        children_into(child, out, depth + 1);
        continue;
      }
      out.push_back(element(child, depth + 1));
    }
  }

  window::WindowNode element(const Json& node, int depth) const {
    window::WindowNode out;
    const std::string role = text_value(node, "role");
    out.role = short_role(role, node);
    const std::int64_t id = backend(node);
    // The role has to be settled before the value is read: "SecureTextField" is what keeps the
    // content of a password field out of the tree. Its label is still given.
    if ((out.role == "TextField") && std::find(passwords.begin(), passwords.end(), id) != passwords.end()) {
      out.role = "SecureTextField";
    }
    out.label = text_value(node, "name");
    const std::string value = text_value(node, "value");
    if (!value.empty() && out.role != "SecureTextField") out.value = value;
    const Json checked = property(node, "checked");
    // Left unset when the node has no "checked" property, so only elements that can be checked
    // report a state.
    if (!checked.is_null()) out.checked = is_true(checked);
    if (is_true(property(node, "disabled"))) out.enabled = false;
    // Containers, and elements whose box could not be read, have no entry and keep the default
    // position and size.
    if (auto box = boxes.find(id); box != boxes.end()) {
      out.x = box->second.x;
      out.y = box->second.y;
      out.w = box->second.w;
      out.h = box->second.h;
    }
    if (walked(out.role)) children_into(node, out.children, depth);
    return out;
  }
};

Result<electron::AppPage> current_page(electron::AppLink& link) { return link.page(); }

}  // namespace

// Gives nothing when no node can serve as root. Otherwise the root keeps its name but always gets
// the role "Other" and the page's size in place of its own.
std::optional<window::WindowNode> tree_from_ax(const std::vector<Json>& nodes,
                                               const std::map<std::int64_t, PageBox>& boxes,
                                               const std::vector<std::int64_t>& passwords, float width,
                                               float height) {
  Builder b{{}, boxes, passwords};
  const Json* root = nullptr;
  for (const Json& n : nodes) {
    const Json id = n.value("nodeId", Json());
    if (!id.is_string()) continue;
    // The pointers stay valid because `nodes` is not changed during the call. If an id appears
    // twice, the first node keeps it.
    b.by_id.emplace(id.get<std::string>(), &n);
    // The root is the first node without a parent. The walk waits until the loop is over, since a
    // child may be listed after the parent that names it.
    if (!root && !n.contains("parentId")) root = &n;
  }
  if (!root) return std::nullopt;
  window::WindowNode top;
  top.role = "Other";
  top.label = text_value(*root, "name");
  top.w = width;
  top.h = height;
  b.children_into(*root, top.children, 0);
  return top;
}

std::shared_ptr<electron::AppLink> cdp_link(std::int32_t pid) {
  if (!electron::is_live(pid)) return nullptr;
  return electron::connect(pid);
}

HelperResult<TreeReply> cdp_tree(electron::AppLink& link, const proto::SessionId& agent) {
  Result<electron::AppPage> page = current_page(link);
  if (!page) return message(page.error().text());
  Result<electron::AppCapture> captured = electron::electron_capture(*page, agent);
  if (!captured) return message(captured.error().text());
  // Tested on the address of the capture itself, so it judges the page that was really read, and
  // before any of its nodes go into the reply.
  if (electron::page_is_sealed(agent, captured->url)) {
    return message(
        "the page this window shows belongs to a site sealed in your browser (the user typed protected data into "
        "it), so you cannot read this window now; wait for the user to release it in the panel");
  }
  // Only the elements a reader names get a box: containers need none.
  std::map<std::int64_t, PageBox> boxes;
  std::vector<std::int64_t> passwords;
  for (const Json& n : captured->nodes) {
    if (n.value("ignored", false)) continue;
    const std::string role = text_value(n, "role");
    if (short_role(role, n) == "Other") continue;
    const Json backend = n.value("backendDOMNodeId", Json());
    if (!backend.is_number_integer()) continue;
    const std::int64_t id = backend.get<std::int64_t>();
    // A failed or empty answer costs this element its box but not the whole tree.
    Result<Json> quads = cdp::cdp_request(page->connection, page->session, "DOM.getContentQuads",
                                          Json{{"backendNodeId", id}}, kLimit);
    if (quads && (*quads)["quads"].is_array() && !(*quads)["quads"].empty()) {
      // Only the first quad is used, so a link wrapped over two lines gets the box of its first
      // piece.
      const Json& q = (*quads)["quads"][0];
      if (q.is_array() && q.size() == 8) {
        // A quad is four corners as x, y pairs, which need not be upright, so the box is the
        // smallest rectangle around them. The corners 10,20, 110,20, 110,50 and 10,50 give x 10, y
        // 20, width 100 and height 30.
        float x0 = q[0].get<float>(), y0 = q[1].get<float>(), x1 = x0, y1 = y0;
        for (std::size_t i = 0; i < 8; i += 2) {
          x0 = std::min(x0, q[i].get<float>());
          x1 = std::max(x1, q[i].get<float>());
          y0 = std::min(y0, q[i + 1].get<float>());
          y1 = std::max(y1, q[i + 1].get<float>());
        }
        boxes[id] = PageBox{x0, y0, x1 - x0, y1 - y0};
      }
    }
    // The accessibility role is "textbox" for password inputs too, so the DOM node has to be asked
    // for its type.
    if (role == "textbox") {
      Result<Json> described = cdp::cdp_request(page->connection, page->session, "DOM.describeNode",
                                                Json{{"backendNodeId", id}}, kLimit);
      const Json attributes =
          described ? described->value("node", Json::object()).value("attributes", Json::array()) : Json::array();
      // Attributes come as one flat list of names and values: ["id", "pw", "type", "password"]
      // matches at i = 2. Testing i + 1 keeps an empty list or an odd last entry from being read
      // past the end.
      for (std::size_t i = 0; i + 1 < attributes.size(); i += 2) {
        if (attributes[i] == "type" && attributes[i + 1] == "password") passwords.push_back(id);
      }
    }
  }
  TreeReply out;
  out.width = static_cast<float>(captured->width);
  out.height = static_cast<float>(captured->height);
  // The boxes and passwords must be complete by now, since tree_from_ax only looks them up. A
  // capture without a root still gives a reply, with its size but no tree.
  out.root = tree_from_ax(captured->nodes, boxes, passwords, out.width, out.height);
  return out;
}

// The page is asked of the link on each call, not carried over from the last cdp_tree. On success
// the text is what electron_input returned, unchanged.
HelperResult<std::string> cdp_act(electron::AppLink& link, const proto::SessionId& agent, const Json& action) {
  Result<electron::AppPage> page = current_page(link);
  if (!page) return message(page.error().text());
  Result<std::string> how = electron::electron_input(*page, agent, action);
  if (!how) return message(how.error().text());
  return *how;
}

}  // namespace windows
