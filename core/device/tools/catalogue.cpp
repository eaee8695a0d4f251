// core/device/tools/catalogue.cpp: the device tool definitions and their offering rule.
#include "core/device/tools/catalogue.h"

#include <system_error>

#include "core/device/project.h"

namespace device::tools {

// The JSON type is ordered, so keys come out in the order they are set here: type, then
// description.
Json string_property(std::string_view description) {
  Json p = Json::object();
  p["type"] = "string";
  p["description"] = description;
  return p;
}

Json bool_property(std::string_view description) {
  Json p = Json::object();
  p["type"] = "boolean";
  p["description"] = description;
  return p;
}

namespace {

// For arguments whose name says enough: a type with no description.
Json bare(std::string_view type) {
  Json p = Json::object();
  p["type"] = type;
  return p;
}

// The listed values are what an agent sees as allowed, so each must also be one that parse_call's
// readers accept.
Json choice(std::initializer_list<std::string_view> values) {
  Json p = Json::object();
  p["type"] = "string";
  Json e = Json::array();
  for (std::string_view v : values) e.push_back(v);
  p["enum"] = std::move(e);
  return p;
}

Json typed(std::string_view type, std::string_view description) {
  Json p = Json::object();
  p["type"] = type;
  p["description"] = description;
  return p;
}

// The list's order becomes the order of the schema's properties. Each shape is copied, since the
// elements of an initializer_list are const and cannot be moved from.
Json props(std::initializer_list<std::pair<std::string_view, Json>> list) {
  Json p = Json::object();
  for (const auto& [name, shape] : list) p[std::string(name)] = shape;
  return p;
}

}  // namespace

// Narrower than what arg_platform reads, which also takes "ipad" and "iphone".
Json platform_property() { return choice({"ios", "android"}); }

// Wraps the properties in an object schema and puts the shared prefix before the short name: "tap"
// becomes "voro_device_tap", which parse_call strips again.
Json definition(std::string_view short_name, std::string_view description, Json properties,
                const std::vector<std::string>& required) {
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  // Left out when nothing is required, so the schema holds no empty list.
  if (!required.empty()) schema["required"] = required;
  Json tool = Json::object();
  tool["name"] = "voro_device_" + std::string(short_name);
  tool["description"] = description;
  tool["inputSchema"] = std::move(schema);
  return tool;
}

}  // namespace device::tools

namespace device {

// Builds the whole list anew on each call, in the order of the DeviceToolAction variant. A tool
// added here also needs its name in parse_call, or calls to it are answered with "does not exist".
std::vector<nlohmann::ordered_json> device_tool_definitions() {
  using namespace tools;
  std::vector<Json> out;
  out.push_back(definition(
      "open",
      "Turns on this agent's iPhone (or Android), which the user watches live, and opens an app or link. The first "
      "time, it creates the agent's device. To build the project, use voro_device_run.",
      props({{"platform", platform_property()},
             {"model", string_property("\"iPhone 17 Pro\", \"iPad\", \"Pixel\"; approximate")},
             {"app", string_property("bundle id or installed package")},
             {"url", string_property("deep link")},
             {"restart", bool_property("reopens the app")},
             {"fresh", bool_property("erases the app's data")}}),
      {}));
  out.push_back(definition(
      "run",
      "Builds the project's app (Xcode, Gradle, Flutter or React Native), installs it on this agent's device and "
      "opens it. If it fails, shows up to 20 file:line errors and the log path.",
      props({{"platform", platform_property()},
             {"scheme", string_property("Xcode scheme")},
             {"configuration", string_property("default Debug")},
             {"clean", bare("boolean")}}),
      {}));
  // Built by hand because the helpers above have no place for "items". The reader also accepts a
  // single string in place of the list.
  Json text_list = Json::object();
  text_list["type"] = "array";
  text_list["items"] = bare("string");
  text_list["description"] = "waits for one of these to appear";
  // The 5000 and 60000 told to the agent repeat the default and upper limit in the snapshot
  // reader; change them together. Its lower limit of 100 is not mentioned.
  out.push_back(definition(
      "snapshot",
      "Reads the screen as a pruned accessibility tree, with @dN refs for the other tools. To read and act, prefer "
      "this over screenshot. With text or gone, waits before reading.",
      props({{"find", string_property("only what contains this text")},
             {"scope", string_property("@dN: only inside it")},
             {"all", bool_property("also what is off screen")},
             {"text", text_list},
             {"gone", string_property("waits for this text to disappear")},
             {"timeout_ms", typed("integer", "default 5000, max 60000")}}),
      {}));
  out.push_back(definition(
      "tap",
      "Taps an element and says what changed. Waits for the target to be visible, enabled and still (scrolls to it "
      "if needed). Never repeats the tap.",
      props({{"target", string_property("@dN, visible text, id:xyz or x,y in points")},
             {"long", typed("number", "hold, in seconds")},
             {"double", bare("boolean")}}),
      {"target"}));
  // Both keys are required, matching the reader's two errors for a field. The value is declared as
  // a string, though the reader also turns booleans and numbers into text.
  Json field = Json::object();
  field["type"] = "object";
  field["properties"] = props({{"target", bare("string")}, {"value", bare("string")}});
  field["required"] = Json::array({"target", "value"});
  Json fields = Json::object();
  fields["type"] = "array";
  fields["items"] = std::move(field);
  out.push_back(definition(
      "fill",
      "Fills fields and says what changed. value is the text; in a switch, \"true\" or \"false\"; in a slider, a "
      "percentage. Accents work.",
      props({{"fields", fields},
             {"clear", bool_property("erases what was there")},
             {"submit", bool_property("Enter at the end")}}),
      {"fields"}));
  // Nothing is marked as required, because the rule is either a direction or both points, and a
  // plain list of names cannot say that. The swipe reader enforces it.
  out.push_back(definition(
      "swipe",
      "Scrolls or drags. With until, scrolls until the text appears and returns its ref. back is the go-back gesture.",
      props({{"direction", choice({"up", "down", "left", "right", "back"})},
             {"within", string_property("scrollable @dN")},
             {"until", string_property("text to find")},
             {"from", string_property("x,y")},
             {"to", string_property("x,y")}}),
      {}));
  // Likewise needs keys or button, which the press reader checks.
  out.push_back(definition("press", "Presses keys (\"Enter\", \"Meta+A\") or the device's buttons.",
                           props({{"keys", string_property("separated by spaces")},
                                  {"button", choice({"home", "lock", "siri", "back", "app_switch"})}}),
                           {}));
  out.push_back(definition(
      "screenshot",
      "Captures the screen as JPEG at point scale (about 400 px wide) and says where it saved it. Use it to see the "
      "visuals; to read, snapshot costs less.",
      props({{"target", string_property("@dN: only it")}}), {}));
  // "launch" is offered by name but reads the same as leaving since out; only "action" changes the
  // result.
  out.push_back(definition(
      "logs",
      "What went wrong in the app since it opened: crashes with file:line and grouped errors. Start here when "
      "debugging.",
      props({{"all", bool_property("warnings and info too")},
             {"filter", bare("string")},
             {"since", choice({"launch", "action"})}}),
      {}));
  // No single argument is required, yet the reader refuses a call that changes nothing.
  out.push_back(definition(
      "set", "Changes the device environment; lasts until reset.",
      props({{"appearance", choice({"light", "dark"})},
             {"text_size", choice({"default", "large", "accessibility"})},
             {"locale", string_property("pt-BR, en-US; reopens the app")},
             {"location", string_property("lat,lon")},
             {"permissions", typed("object", "service: grant, deny or reset")},
             {"push", typed("object", "title, body, data")},
             {"clipboard", bare("string")},
             {"reset", bare("boolean")}}),
      {}));
  out.push_back(definition(
      "handoff",
      "Asks the user to take over the device (Sign in with Apple, Face ID, payment, a matter of taste). Waits for them "
      "to hand it back and reports what changed.",
      props({{"reason", string_property("what they need to do")}}), {"reason"}));
  return out;
}

namespace {

// None means the variable is not set; one set to nothing comes back as an empty string.
std::optional<std::string> env_of(const std::map<std::string, std::string>& env, const char* name) {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

// Goes from the cheapest answer to the dearest and stops at the first yes: the cached result, then
// Xcode, then an adb in one of the SDK folders. Either toolchain is enough.
bool machine_has_tools(const std::map<std::string, std::string>& env, const ToolchainSeen& seen) {
  // Tests whether an answer is held, not what it is: a cached false also ends the search here.
  if (seen.cached_found) return *seen.cached_found;
  // HOME from the given environment wins over seen.home, which serves only when HOME is not set.
  const std::filesystem::path home = env_of(env, "HOME").value_or(seen.home.string());
  // find_xcode may be unset, and calling an empty one would fail, hence the first test. It
  // receives none when DEVELOPER_DIR is not set.
  if (seen.find_xcode && seen.find_xcode(env_of(env, "DEVELOPER_DIR"))) return true;
  std::vector<std::filesystem::path> sdks;
  if (auto v = env_of(env, "ANDROID_HOME")) sdks.emplace_back(*v);
  if (auto v = env_of(env, "ANDROID_SDK_ROOT")) sdks.emplace_back(*v);
  // The usual macOS place is added even when the variables are set, so a variable pointing to a
  // folder without adb does not hide an SDK installed there.
  sdks.push_back(home / "Library/Android/sdk");
  for (const std::filesystem::path& sdk : sdks) {
    std::error_code ec;
    // symlink_status looks at the entry itself, so an adb that is a link counts without its target
    // being checked. The error_code form reports a failed look without throwing.
    if (std::filesystem::exists(std::filesystem::symlink_status(sdk / "platform-tools/adb", ec))) return true;
  }
  return false;
}

}  // namespace

// Offers all the tools or none: the folder must hold an Android or iOS project and the machine a
// toolchain. The two are not matched with each other, so an Android project on a machine with only
// Xcode still gets the full list. The project test runs first, so folders without a mobile project
// skip the toolchain search.
std::vector<nlohmann::ordered_json> tool_list(const std::map<std::string, std::string>& env,
                                              const std::filesystem::path& folder, const ToolchainSeen& seen) {
  if (folder.empty()) return {};
  const project::MobileProject found = project::detect(folder);
  if (!found.android && !found.ios) return {};
  if (!machine_has_tools(env, seen)) return {};
  return device_tool_definitions();
}

}  // namespace device
