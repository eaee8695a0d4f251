/*
 * Builds the JSON definitions that describe the window tools to an agent. The property helpers
 * make the leaf schemas, each tool gathers its properties in an object, and window_tool_definition
 * wraps that object with a prefixed name, a description and the list of required names. The list
 * tool has its own function so that it can be offered without the others. No state is kept: each
 * call builds fresh values.
 */
#include "core/window/tools.h"

#include <string>

#include <nlohmann/json.hpp>

#include "core/i18n.h"

namespace window {

Json string_property(std::string_view description) {
  // Each inner pair starts with a string, so nlohmann reads the braces as an object and not as an
  // array of arrays.
  return Json{{"type", "string"}, {"description", description}};
}

Json boolean_property(std::string_view description) {
  return Json{{"type", "boolean"}, {"description", description}};
}

Json window_tool_definition(std::string_view short_name, std::string_view description, Json properties,
                            const std::vector<std::string_view>& required) {
  // ordered_json keeps keys in the order they are first assigned, so moving these assignments
  // changes the output.
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  if (!required.empty()) {
    Json names = Json::array();
    for (std::string_view name : required) names.push_back(name);
    schema["required"] = std::move(names);
  }
  Json tool = Json::object();
  // "click" becomes "voro_window_click". Pass the short name alone, or the prefix appears twice.
  tool["name"] = "voro_window_" + std::string(short_name);
  // Only the tool's own description goes through machine_words; the descriptions of its properties
  // are used as given.
  tool["description"] = i18n::machine_words(description);
  tool["inputSchema"] = std::move(schema);
  return tool;
}

Json window_list_definition() {
  Json properties = Json::object();
  // Both properties are optional, as the empty required list below shows: a call with no arguments
  // is valid under this schema.
  properties["request"] = string_property("what you are going to do in the window");
  properties["app"] = string_property("the app, like \"Xcode\"");
  return window_tool_definition(
      "list",
      "The Mac app window the user released for this agent to control, if any. With request, asks the user for one "
      "(say which app and why).",
      std::move(properties), {});
}

std::vector<Json> window_tool_definitions() {
  std::vector<Json> tools;

  Json snapshot = Json::object();
  snapshot["find"] = string_property("only what contains this text");
  snapshot["scope"] = string_property("@wN: only inside it");
  snapshot["all"] = boolean_property("also what is outside the visible area");
  // Written out by hand because string_property describes a single string, while this takes
  // several texts of which one is enough.
  snapshot["text"] = Json{{"type", "array"}, {"items", Json{{"type", "string"}}}, {"description", "waits for one of these to appear"}};
  snapshot["gone"] = string_property("waits for this text to disappear");
  tools.push_back(window_tool_definition(
      "snapshot", "Reads the released window as a pruned accessibility tree, with @wN refs. With text or gone, waits before reading.",
      std::move(snapshot), {}));

  Json click = Json::object();
  // These four forms are the ones tree::refers_to reads with the letter 'w'; change the wording
  // and that parser together.
  click["target"] = string_property("@wN, visible text, id:xyz or x,y in window points");
  click["double"] = boolean_property("double click");
  click["right"] = boolean_property("right button");
  tools.push_back(window_tool_definition(
      "click", "Clicks an element of the window (through accessibility, without moving the user's cursor) and says what changed.",
      std::move(click), {"target"}));

  // Schema of one entry of "fields". It has its own required list, so every entry needs both
  // target and value, separately from the tool's requirement that "fields" be present.
  Json field = Json::object();
  field["type"] = "object";
  field["properties"] = Json{{"target", Json{{"type", "string"}}}, {"value", Json{{"type", "string"}}}};
  field["required"] = Json::array({"target", "value"});
  Json fill = Json::object();
  fill["fields"] = Json{{"type", "array"}, {"items", std::move(field)}};
  fill["clear"] = boolean_property("clears what was there");
  fill["submit"] = boolean_property("Enter at the end");
  tools.push_back(window_tool_definition(
      "fill", "Fills fields of the window and says what changed. For a checkbox or switch, value is \"true\" or \"false\".",
      std::move(fill), {"fields"}));

  Json scroll = Json::object();
  // The enum holds the lower-case names of the four ScrollDirection values; a new direction needs
  // an entry here to be offered.
  scroll["direction"] = Json{{"type", "string"}, {"enum", Json::array({"up", "down", "left", "right"})}};
  scroll["within"] = string_property("scrollable @wN");
  scroll["until"] = string_property("text to find");
  tools.push_back(window_tool_definition(
      "scroll", "Scrolls the window. With until, scrolls until the text appears and returns its ref.", std::move(scroll),
      {"direction"}));

  Json press = Json::object();
  // One string holding all the keys, not an array, so a sequence is written like "Meta+B Enter".
  press["keys"] = string_property("separated by spaces");
  tools.push_back(window_tool_definition(
      "press", "Presses keys in the window's app (\"Enter\", \"Meta+B\", \"Escape\").", std::move(press), {"keys"}));

  Json screenshot = Json::object();
  // Narrower than click's target: the description offers only a ref, and leaving it out captures
  // the whole window.
  screenshot["target"] = string_property("@wN: only it");
  tools.push_back(window_tool_definition(
      "screenshot", "Captures only the released window as JPEG. To read, snapshot costs less.", std::move(screenshot), {}));
  return tools;
}

}  // namespace window
