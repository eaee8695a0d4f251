// A reopened app's page read as a window tree: its accessibility nodes
// become the elements a window snapshot shows.
#include "cli/daemon/window/cdp_drive.h"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

Json node(const char* id, const char* role, const char* name, std::vector<const char*> children,
          std::int64_t backend = 0, Json properties = Json::array(), bool ignored = false) {
  Json n = Json::object();
  n["nodeId"] = id;
  n["ignored"] = ignored;
  n["role"] = {{"type", "role"}, {"value", role}};
  n["name"] = {{"type", "computedString"}, {"value", name}};
  n["properties"] = std::move(properties);
  n["childIds"] = Json::array();
  for (const char* c : children) n["childIds"].push_back(c);
  if (backend) n["backendDOMNodeId"] = backend;
  return n;
}

TEST(CdpWindowTree, PageNodesBecomeWindowElements) {
  const Json disabled = Json::array({{{"name", "disabled"}, {"value", {{"type", "boolean"}, {"value", true}}}}});
  const Json checked = Json::array({{{"name", "checked"}, {"value", {{"type", "tristate"}, {"value", "true"}}}}});
  std::vector<Json> nodes = {
      node("1", "RootWebArea", "Cdp Form", {"2"}),
      node("2", "generic", "", {"3", "5", "6", "7", "8"}, 0, Json::array(), true),
      node("3", "button", "Go", {"4"}, 10),
      node("4", "StaticText", "Go", {}, 11),
      node("5", "textbox", "Secret", {}, 12),
      node("6", "checkbox", "News", {}, 13, checked),
      node("7", "button", "Later", {}, 14, disabled),
      node("8", "paragraph", "", {"9"}),
      node("9", "StaticText", "Hello", {}, 15),
  };
  nodes.back()["parentId"] = "8";
  for (std::size_t i = 1; i < nodes.size(); ++i) nodes[i]["parentId"] = "x";
  const std::map<std::int64_t, windows::PageBox> boxes = {{10, {5, 6, 40, 20}}};
  const std::optional<window::WindowNode> root = windows::tree_from_ax(nodes, boxes, {12}, 800, 600);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->w, 800);
  // The ignored container gives its children to the root; the button's own
  // text is its label, not an element of its own.
  ASSERT_EQ(root->children.size(), 5u);
  const window::WindowNode& go = root->children[0];
  EXPECT_EQ(go.role, "Button");
  EXPECT_EQ(go.label, "Go");
  EXPECT_TRUE(go.children.empty());
  EXPECT_EQ(go.x, 5);
  EXPECT_EQ(go.w, 40);
  EXPECT_EQ(root->children[1].role, "SecureTextField");
  EXPECT_EQ(root->children[2].role, "CheckBox");
  EXPECT_EQ(root->children[2].checked, std::optional<bool>(true));
  EXPECT_EQ(root->children[3].enabled, std::optional<bool>(false));
  ASSERT_EQ(root->children[4].children.size(), 1u);
  EXPECT_EQ(root->children[4].children[0].label, "Hello");

  EXPECT_FALSE(windows::tree_from_ax({}, {}, {}, 1, 1));
}

}  // namespace
