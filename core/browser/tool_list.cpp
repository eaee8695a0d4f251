/*
 * Builds the JSON entries that describe the browser tools: a name, a description and an input
 * schema each. browser_tool_list() hands its tools one by one to build_tool_schema(), with
 * argument schemas made by chained Arg calls and gathered by properties(). ordered_json keeps keys
 * in the order they were inserted, so the order of assignments and chained calls shapes the
 * output. These schemas only describe the arguments; the checking is done in tool_args.cpp, so
 * names, words and limits have to agree with the parsers there.
 */
#include "core/browser/tool_list.h"

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/browser/tool_args.h"
#include "core/i18n.h"

namespace browser {
namespace {

using Json = nlohmann::ordered_json;

// One argument's schema; its keys stay in the order type, description, enum,
// items, default, maximum.
struct Arg {
  Json schema = Json::object();

  // Setting the type in the constructor is what makes it the first key.
  explicit Arg(const char* type) { schema["type"] = type; }
  // The && lets the setters run only on a temporary, so an Arg is built in one chain. Each returns
  // a new Arg by value, moved from the old one, so no reference to an expired temporary is left
  // behind.
  Arg description(const char* text) && {
    schema["description"] = text;
    return std::move(*this);
  }
  Arg one_of(std::initializer_list<const char*> words) && {
    Json list = Json::array();
    for (const char* w : words) list.push_back(w);
    schema["enum"] = std::move(list);
    return std::move(*this);
  }
  // Takes plain JSON, which is why callers pass the `schema` of a nested Arg and not the Arg
  // itself.
  Arg items(Json item) && {
    schema["items"] = std::move(item);
    return std::move(*this);
  }
  // Takes any JSON value, so it serves both the number 5000 and the list of widths. It only
  // announces the default; the parser applies its own. Chain it before maximum() to keep the key
  // order.
  Arg fallback(Json value) && {
    schema["default"] = std::move(value);
    return std::move(*this);
  }
  Arg maximum(int most) && {
    schema["maximum"] = most;
    return std::move(*this);
  }
};

// Elements of an initializer_list are const, so each schema is copied, not moved. A name given
// twice would keep its first place with the last schema.
Json properties(std::initializer_list<std::pair<const char*, Arg>> args) {
  Json out = Json::object();
  for (const auto& [name, arg] : args) out[name] = arg.schema;
  return out;
}

// Mirrors args::fields(), which refuses an item that lacks either key.
Json fill_item() {
  Json item = Json::object();
  item["type"] = "object";
  item["properties"] = properties({{"target", Arg("string")}, {"value", Arg("string")}});
  // Json::array states the type outright instead of leaving the library to infer it from the
  // braces.
  item["required"] = Json::array({"target", "value"});
  return item;
}

// Without logins the text stays as it is. With "admin" and "shop" it ends in " Saved logins of
// this project: admin, shop.", the names copied in as given.
std::string open_description(const std::vector<std::string>& logins) {
  std::string text =
      "Opens a page in Voro's browser, which the user watches live. Without url, opens this agent's app (its portal) "
      "and starts the dev server if it is stopped. url accepts a path (/checkout, in your app), a port (5173), a "
      "portal slug or an address. Replies with the title and status, and the page when it is short.";
  if (logins.empty()) return text;
  text += " Saved logins of this project: ";
  for (std::size_t i = 0; i < logins.size(); ++i) {
    if (i > 0) text += ", ";
    text += logins[i];
  }
  return text + ".";
}

}  // namespace

// Adds the prefix that parse_browser_tool_args() strips again, so callers pass the short name.
Json build_tool_schema(std::string_view short_name, std::string description, Json properties,
                       const std::vector<std::string>& required) {
  Json schema = Json::object();
  schema["type"] = "object";
  // `properties` here is the parameter, which hides the function of the same name above. Anything
  // but an object is replaced by an empty one, so the schema has an object under this key in
  // either case.
  schema["properties"] = properties.is_object() ? std::move(properties) : Json::object();
  // The key is left out when nothing is required, so no empty list is written.
  if (!required.empty()) schema["required"] = required;
  Json tool = Json::object();
  tool["name"] = "voro_browser_" + std::string(short_name);
  // Only the tool's own description goes through machine_words(); the descriptions of its
  // arguments are written as they stand.
  tool["description"] = i18n::machine_words(description);
  tool["inputSchema"] = std::move(schema);
  return tool;
}

// Reads the same array parse_matrix falls back on, so the advertised default, now [375, 768, 1280,
// 1920], cannot drift from the one used.
Json default_widths() {
  Json widths = Json::array();
  for (std::uint16_t w : kDefaultWidths) widths.push_back(w);
  return widths;
}

std::vector<Json> browser_tool_list(const std::vector<std::string>& logins) {
  std::vector<Json> tools;
  // Matches the 16 add() calls below. It only saves reallocations, so a new tool works without
  // changing it.
  tools.reserve(16);
  // The order of the add() calls is the order of the returned list. `required` defaults to empty
  // for tools that can run without arguments or whose rule a plain list of keys cannot express.
  auto add = [&](const char* name, std::string description, Json args, std::vector<std::string> required = {}) {
    tools.push_back(build_tool_schema(name, std::move(description), std::move(args), required));
  };

  // The login text gives "" a meaning of its own, which holds because parse_open tests whether the
  // key is present, not whether it has content.
  add("open", open_description(logins),
      properties({
          {"url", Arg("string")},
          {"go", Arg("string").one_of({"back", "forward", "reload"})},
          {"new_tab", Arg("boolean")},
          {"tab", Arg("integer").description("Tab to show")},
          {"close_tab", Arg("integer")},
          {"login", Arg("string").description("Saved login to use; \"\" enters as a guest")},
      }));
  add("snapshot",
      "Reads the page as a pruned accessibility tree, with @eN refs for the other tools. To read and act, prefer "
      "this over screenshot.",
      properties({
          {"find", Arg("string").description("Only the lines that contain this, across the whole page")},
          {"scope", Arg("string").description("@eN: only inside this element")},
          {"full", Arg("boolean").description("The whole page, not just the screen")},
      }));
  add("click", "Clicks an element and says what changed on the page.",
      properties({
          {"target", Arg("string").description("@eN or CSS selector")},
          {"double", Arg("boolean")},
          {"hover", Arg("boolean").description("Only hovers")},
      }),
      {"target"});
  // The descriptions tell the agent to send "true" or "false" as strings, though args::text()
  // turns JSON booleans into the same words.
  add("fill",
      "Fills fields and says what changed. value is the text; in a select, the option; in a checkbox, switch or "
      "radio, \"true\" or \"false\"; in a file field, the path (several, one per line). target \"dialog\" answers a "
      "prompt().",
      properties({
          {"fields", Arg("array").items(fill_item())},
          {"submit", Arg("boolean").description("Presses Enter in the last field")},
          {"slowly", Arg("boolean").description("Key by key, for fields that react to every letter")},
      }),
      {"fields"});
  add("press",
      "Presses keys: \"Enter\", \"Meta+A\", \"Tab Tab\". With a dialog open, Enter accepts and Escape declines.",
      properties({{"keys", Arg("string")}}), {"keys"});
  // The parser insists on exactly one condition, but `required` can only name keys that must all
  // be there, so none is listed and the rule is left to parse_wait. `text` is declared as a list,
  // while the parser also takes a single string.
  add("wait",
      "Waits for something on the page. With several texts, says which one appeared; on timeout, says what the page "
      "shows.",
      properties({
          {"text", Arg("array").items(Arg("string").schema)},
          {"gone", Arg("string").description("Text that must disappear")},
          {"selector", Arg("string")},
          {"url", Arg("string").description("Part of the address")},
          {"network_idle", Arg("boolean")},
          {"ms", Arg("integer").description("Only waits this long")},
          {"timeout_ms", Arg("integer").fallback(5000).maximum(60000)},
      }));
  add("screenshot",
      "Captures the screen as JPEG (up to 1280 px). Use it to see the visuals; to read, snapshot costs less.",
      properties({
          {"target", Arg("string").description("@eN: only this element")},
          {"full_page", Arg("boolean")},
      }));
  add("eval", "Runs JavaScript in a page on this Mac and returns the value (up to 4 KB).",
      properties({{"js", Arg("string")}}), {"js"});
  // Takes no arguments; the empty object still gives the schema its "properties" key.
  add("errors",
      "What went wrong since the last navigation: console with file:line, failed requests and dev server errors. "
      "Start here when debugging.",
      Json::object());
  add("console", "The page console, grouped.",
      properties({
          {"errors_only", Arg("boolean")},
          {"filter", Arg("string")},
          {"all", Arg("boolean").description("Since the tab opened")},
      }));
  // The description shows requests as #n and body_of is declared an integer; count_value() drops a
  // leading "#", so the agent may copy either form.
  add("network", "The page requests (#n, method, status, time).",
      properties({
          {"filter", Arg("string")},
          {"failed", Arg("boolean")},
          {"all", Arg("boolean")},
          {"body_of", Arg("integer").description("#n whose body to read")},
      }));
  add("inspect",
      "From element to code: component (React, Vue, Svelte), file:line, props, state and style. Without target, the "
      "components on screen.",
      properties({{"target", Arg("string")}}));
  // The words for theme and network have to equal, letter by letter, those parse_emulate compares
  // with. device has no enum because it also takes free sizes such as 390x844.
  add("emulate", "Changes the device the page sees. Lasts until reset.",
      properties({
          {"device", Arg("string").description("phone, tablet, desktop or WxH (390x844)")},
          {"theme", Arg("string").one_of({"light", "dark", "system"})},
          {"reduced_motion", Arg("boolean")},
          {"locale", Arg("string").description("pt-BR")},
          {"timezone", Arg("string").description("America/Sao_Paulo")},
          {"network", Arg("string").one_of({"normal", "slow", "offline"})},
          {"reset", Arg("boolean")},
      }));
  // widths carries its default in the schema; for themes the default of light and dark is set in
  // parse_matrix alone.
  add("matrix",
      "An image with the page at several widths and in light and dark themes, and what broke in each. Does not "
      "touch your tab.",
      properties({
          {"url", Arg("string").description("Default: the current page")},
          {"widths", Arg("array").items(Arg("integer").schema).fallback(default_widths())},
          {"themes", Arg("array").items(Arg("string").one_of({"light", "dark"}).schema)},
      }));
  // The six words are those of the kStates table in parse_mock. The schema lists url beside state,
  // but the parser accepts only one of the two in a call.
  add("mock",
      "Forces states on this Mac's API calls. Without state: a gallery of loading/empty/error/full and what broke. "
      "With state: applies to your tab until you leave the page or off.",
      properties({
          {"state", Arg("string").one_of({"error", "empty", "slow", "huge", "offline", "off"})},
          {"match", Arg("string").description("Part of the address")},
          {"url", Arg("string")},
      }));
  add("handoff",
      "Asks the user to take over the browser (third-party login, 2FA, captcha, a matter of taste). Waits for them "
      "to hand it back and reports what they did.",
      properties({
          {"reason", Arg("string").description("What they need to do, short")},
          {"url", Arg("string")},
      }),
      {"reason"});
  return tools;
}

}  // namespace browser
