/*
 * Turns a tool name and its JSON arguments into one typed action, or an error text for the caller;
 * nothing is carried out here. The parse entry point picks a builder by name, and the builders
 * read their arguments through the shared text, flag and ref readers, which treat a missing key as
 * absent rather than as a failure. Each builder decides which absences are errors. The first
 * argument that fails ends the parse, and its error is returned in place of a partly filled
 * action.
 */
#include "core/window/action.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "core/proto/text.h"

namespace window {
namespace {

using proto::trim;

using Action = WindowToolAction;

// A JSON number as its own decimal text.
std::string number_text(const Json& value) { return value.dump(); }

// Null both for a missing key and for a value that is not an object, so such arguments read as
// empty ones. A key holding JSON null still gives a pointer, so callers test the type. The pointer
// leads into `object` and lasts no longer than it.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Result<Action> snapshot(const Json& args) {
  Action::Snapshot out;
  std::vector<std::string> texts;
  if (const Json* text = member(args, "text")) {
    if (text->is_string()) {
      const std::string_view t = trim(text->get_ref<const std::string&>());
      if (!t.empty()) texts.emplace_back(t);
    } else if (text->is_array()) {
      // Entries that are not strings or are blank are dropped without an error: ["  Save ", "", 3]
      // leaves just "Save".
      for (const Json& e : *text) {
        if (!e.is_string()) continue;
        const std::string_view t = trim(e.get_ref<const std::string&>());
        if (!t.empty()) texts.emplace_back(t);
      }
    }
  }
  std::optional<std::string> gone = text_arg(args, "gone");
  // A wait is set only when something is left to wait for; a `text` of nothing but blanks, with no
  // `gone`, gives a snapshot without one.
  if (!texts.empty() || gone) out.wait = SnapshotWait{std::move(texts), std::move(gone), 5000};
  out.find = text_arg(args, "find");
  Result<std::optional<std::uint32_t>> scope = ref_arg(args, "scope");
  if (!scope) return std::move(scope).error();
  out.scope = *scope;
  out.all = flag_arg(args, "all");
  return Action{std::move(out)};
}

Result<Action> click(const Json& args) {
  std::optional<std::string> text = text_arg(args, "target");
  if (!text) return Error("target is required: @wN, visible text, id:xyz or x,y");
  Result<tree::Target> target = tree::refers_to(*text, 'w');
  if (!target) return std::move(target).error();
  return Action{Action::Click{std::move(*target), flag_arg(args, "double"), flag_arg(args, "right")}};
}

Result<Action> fill(const Json& args) {
  Action::Fill out;
  // A `fields` that is not an array is passed over here and ends in the same error as an empty
  // list.
  if (const Json* fields = member(args, "fields"); fields && fields->is_array()) {
    for (const Json& field : *fields) {
      std::optional<std::string> text = text_arg(field, "target");
      if (!text) return Error("each field needs a target");
      Result<tree::Target> target = tree::refers_to(*text, 'w');
      if (!target) return std::move(target).error();
      // Read directly rather than through text_arg, which would trim the value and take a blank
      // one as absent: here "" and " a " are kept as given.
      const Json* value = member(field, "value");
      std::string v;
      if (value && value->is_boolean()) {
        v = value->get<bool>() ? "true" : "false";
      } else if (value && value->is_number()) {
        v = number_text(*value);
      } else if (value && value->is_string()) {
        v = value->get<std::string>();
      } else {
        return Error("each field needs a value");
      }
      out.fields.emplace_back(std::move(*target), std::move(v));
    }
  }
  if (out.fields.empty()) return Error("fields is required: [{target, value}]");
  out.clear = flag_arg(args, "clear");
  out.submit = flag_arg(args, "submit");
  return Action{std::move(out)};
}

Result<Action> scroll(const Json& args) {
  std::optional<std::string> text = text_arg(args, "direction");
  if (!text) return Error("direction is required: up, down, left or right");
  std::string lower = *text;
  // The cast matters: tolower is undefined for a negative char, which a non-ASCII byte can be.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Action::Scroll out;
  if (lower == "up") {
    out.direction = ScrollDirection::Up;
  } else if (lower == "down") {
    out.direction = ScrollDirection::Down;
  } else if (lower == "left") {
    out.direction = ScrollDirection::Left;
  } else if (lower == "right") {
    out.direction = ScrollDirection::Right;
  } else {
    return Error("direction \"" + lower + "\" does not exist; use up, down, left or right");
  }
  Result<std::optional<std::uint32_t>> within = ref_arg(args, "within");
  if (!within) return std::move(within).error();
  out.within = *within;
  out.until = text_arg(args, "until");
  return Action{std::move(out)};
}

Result<Action> press(const Json& args) {
  std::optional<std::string> text = text_arg(args, "keys");
  if (!text) return Error("keys is required");
  Result<std::vector<gesture::Chord>> chords = gesture::resolve(*text);
  if (!chords) return std::move(chords).error();
  Result<std::vector<KeyStroke>> keys = keystrokes(*chords);
  if (!keys) return std::move(keys).error();
  return Action{Action::Press{std::move(*keys)}};
}

}  // namespace

// Blank text counts as absent, so callers need a single check. Numbers and booleans become text,
// 12 giving "12"; null, arrays and objects count as absent.
std::optional<std::string> text_arg(const Json& arguments, std::string_view key) {
  const Json* value = member(arguments, key);
  if (!value) return std::nullopt;
  if (value->is_string()) {
    const std::string_view t = trim(value->get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }
  if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
  if (value->is_number()) return number_text(*value);
  return std::nullopt;
}

// Only true or the exact string "true" sets a flag; "True", " true " and 1 all read as false,
// without an error.
bool flag_arg(const Json& arguments, std::string_view key) {
  const Json* value = member(arguments, key);
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  return value->is_string() && value->get_ref<const std::string&>() == "true";
}

// An absent argument succeeds with an empty optional; a target of another kind than a ref is an
// error, so callers can tell the two apart.
Result<std::optional<std::uint32_t>> ref_arg(const Json& arguments, std::string_view key) {
  std::optional<std::string> text = text_arg(arguments, key);
  if (!text) return std::optional<std::uint32_t>();
  Result<tree::Target> target = tree::refers_to(*text, 'w');
  if (!target) return std::move(target).error();
  if (const auto* ref = std::get_if<tree::Ref>(&*target)) return std::optional<std::uint32_t>(ref->number);
  return Error(std::string(key) + " must be an @wN ref from a snapshot");
}

Result<WindowToolAction> WindowToolAction::parse(std::string_view tool, const Json& arguments) {
  std::string_view name = tool;
  // The prefix is optional: "voro_window_click" and "click" pick the same tool.
  if (name.size() >= 12 && name.starts_with("voro_window_")) name.remove_prefix(12);
  if (name == "list") return Action{List{text_arg(arguments, "request"), text_arg(arguments, "app")}};
  if (name == "snapshot") return snapshot(arguments);
  if (name == "click") return click(arguments);
  if (name == "fill") return fill(arguments);
  if (name == "scroll") return scroll(arguments);
  if (name == "press") return press(arguments);
  if (name == "screenshot") {
    Result<std::optional<std::uint32_t>> target = ref_arg(arguments, "target");
    if (!target) return std::move(target).error();
    return Action{Screenshot{*target}};
  }
  // The prefix is put back, so an unknown name is reported in full whichever form was given.
  return Error("voro_window_" + std::string(name) + " does not exist");
}

}  // namespace window
