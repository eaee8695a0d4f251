/*
 * Turns one element record into a heading, a selector and a line of style facts. String members
 * are read through text_of, so a member of the wrong type is treated like a missing one and the
 * affected part falls back or is left out. element_facts settles the selector before the css path,
 * which is kept only if the two differ, then looks for a component in the chain. The style facts
 * are gathered in a fixed order and joined last, so a missing fact leaves no stray separator.
 */
#include "core/inspect/element_facts.h"

#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/i18n.h"

namespace inspect {
namespace {

using Json = nlohmann::ordered_json;

// The member `key` when it is a string (and, with `non_empty`, not empty).
std::optional<std::string> text_of(const Json& object, const char* key, bool non_empty = false) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string value = it->get<std::string>();
  if (non_empty && value.empty()) return std::nullopt;
  return value;
}

// The kind word of a role: the usual ones in the user's language, any other
// as it is.
std::string kind_of_role(const std::string& role) {
  // Several roles may share one word: listbox and combobox both give "list". The word, not the
  // role, is what gets translated.
  static const std::pair<const char*, const char*> kWords[] = {
      {"img", "image"},         {"link", "link"},         {"list", "list"},       {"listbox", "list"},
      {"combobox", "list"},     {"form", "form"},         {"radio", "option"},    {"table", "table"},
      {"button", "button"},     {"banner", "header"},     {"dialog", "dialog"},   {"heading", "heading"},
      {"checkbox", "checkbox"}, {"listitem", "item"},     {"textbox", "field"},   {"searchbox", "field"},
      {"paragraph", "paragraph"}, {"navigation", "navigation"}, {"contentinfo", "footer"}, {"region", "section"},
      {"slider", "slider"},
  };
  for (const auto& [r, word] : kWords) {
    if (role == r) return i18n::translate(word);
  }
  return role;
}

// Whether a computed length list ("0px 12px") holds a part other than 0px.
bool not_all_zero(const std::string& text) {
  // Parts are compared as text, so "0px 0px" gives false and "0px 12px" true, while a zero in
  // another spelling, such as "0", counts as not zero. An empty text gives false.
  std::size_t at = 0;
  bool any = false;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t\n\r\f", at);
    if (start == std::string::npos) break;
    // The last part has no blank after it; find_first_of then gives npos, the largest value, and
    // min turns it into the text's end.
    const std::size_t end = std::min(text.size(), text.find_first_of(" \t\n\r\f", start));
    if (text.compare(start, end - start, "0px") != 0) any = true;
    at = end;
  }
  return any;
}

// With the replace handler, invalid UTF-8 becomes a replacement character; the default handler
// would throw.
std::string quoted_json(const std::string& text) { return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string css_color_hex(std::string_view color) {
  std::size_t at = 0;
  while (at < color.size() && ((color[at] >= 'a' && color[at] <= 'z') || (color[at] >= 'A' && color[at] <= 'Z'))) ++at;
  const std::size_t open = color.find('(', at);
  const std::size_t close = open == std::string_view::npos ? open : color.find(')', open);
  if (open == std::string_view::npos || close == std::string_view::npos) return std::string(color);
  const std::string inside(color.substr(open + 1, close - open - 1));
  std::vector<double> numbers;
  std::size_t pos = 0;
  while (pos < inside.size()) {
    // Comma, blank and slash separate alike, so "rgb(0 0 0 / 0.5)" gives four numbers.
    const std::size_t start = inside.find_first_not_of(", /", pos);
    if (start == std::string::npos) break;
    const std::size_t end = std::min(inside.size(), inside.find_first_of(", /", start));
    const std::string part = inside.substr(start, end - start);
    char* stop = nullptr;
    const double value = std::strtod(part.c_str(), &stop);
    // A part that is not wholly a number, such as "50%" or a color space name, leaves the color as
    // it came. Infinity and NaN are refused too, since NaN would pass through the clamp and has no
    // int value.
    if (stop == part.c_str() || *stop != '\0' || !std::isfinite(value)) return std::string(color);
    numbers.push_back(value);
    pos = end;
  }
  if (numbers.size() < 3) return std::string(color);
  static constexpr char kHex[] = "0123456789abcdef";
  int channels[3];
  for (int i = 0; i < 3; ++i) {
    // Clamped, the fraction dropped.
    channels[i] = static_cast<int>(std::trunc(std::clamp(numbers[static_cast<std::size_t>(i)], 0.0, 255.0)));
  }
  // A byte repeats its hex digit when both halves are equal: 17 is 11, 18 is 12. So 17, 17, 17
  // gives "#111", but 17, 17, 18 needs the long form "#111112".
  const bool shortens = std::all_of(std::begin(channels), std::end(channels), [](int c) { return c / 16 == c % 16; });
  std::string out = "#";
  for (int c : channels) {
    out += kHex[c / 16];
    if (!shortens) out += kHex[c % 16];
  }
  return out;
}

std::optional<std::string> component_location(const Json&, const Json&) { return std::nullopt; }

InspectedElement element_facts(const Json& element, const Json& source_maps) {
  InspectedElement out;
  const std::optional<std::string> role = text_of(element, "role", true);
  const std::optional<std::string> name = text_of(element, "name", true);
  const std::optional<std::string> css = text_of(element, "css", true);
  const std::optional<std::string> tag = text_of(element, "tag");
  const std::string kind = role ? kind_of_role(*role) : "<" + (tag ? *tag : std::string("div")) + ">";
  out.heading = name ? kind + " \u201C" + *name + "\u201D" : kind;
  // The most telling form wins: role with name, role, name, then css or tag. Names are quoted as
  // JSON, so a quote inside one cannot end the selector early.
  if (role && name) {
    out.selector = "role=" + *role + "[name=" + quoted_json(*name) + "]";
  } else if (role) {
    out.selector = "role=" + *role;
  } else if (name) {
    out.selector = "text=" + quoted_json(*name);
  } else {
    out.selector = css ? *css : (tag ? *tag : std::string());
  }
  // This needs the finished selector: where css itself became the selector, it is not repeated.
  if (css && *css != out.selector) out.css = css;

  // value() throws on anything but an object, hence the check before each such call.
  const Json chain = element.is_object() ? element.value("chain", Json()) : Json();
  if (chain.is_array() && !chain.empty()) {
    for (const Json& entry : chain) {
      if (std::optional<std::string> where = component_location(source_maps, entry)) {
        out.component = text_of(entry, "name");
        out.location = std::move(where);
        break;
      }
    }
    // Without a located entry the first of the chain still names the component, and the location
    // stays empty.
    if (!out.location) out.component = text_of(chain.front(), "name");
  }

  std::vector<std::string> facts;
  const Json box = element.is_object() ? element.value("box", Json()) : Json();
  if (box.is_array()) {
    std::vector<std::int64_t> whole;
    for (const Json& n : box) {
      // Members that are not integers are skipped, so a box with a fractional member ends up short
      // of four and gives no size.
      if (n.is_number_integer()) whole.push_back(n.get<std::int64_t>());
    }
    if (whole.size() == 4) facts.push_back(std::to_string(whole[0]) + "\u00D7" + std::to_string(whole[1]));
  }
  if (std::optional<std::string> color = text_of(element, "color")) {
    std::string fact = "color " + css_color_hex(*color);
    // The background is told only together with a text color.
    if (std::optional<std::string> bg = text_of(element, "bg")) fact += " on " + css_color_hex(*bg);
    facts.push_back(std::move(fact));
  }
  if (std::optional<std::string> font = text_of(element, "font")) {
    if (std::optional<std::string> family = text_of(element, "family", true)) *font += " " + *family;
    facts.push_back(*font);
  }
  if (std::optional<std::string> pad = text_of(element, "pad"); pad && not_all_zero(*pad)) facts.push_back("padding " + *pad);
  if (std::optional<std::string> radius = text_of(element, "radius"); radius && not_all_zero(*radius)) {
    facts.push_back("radius " + *radius);
  }
  const Json border = element.is_object() ? element.value("border", Json()) : Json();
  if (border.is_array() && border.size() == 3) {
    // A border part that is not a string becomes empty text, but the fact is still given.
    auto part = [](const Json& j) { return j.is_string() ? j.get<std::string>() : std::string(); };
    facts.push_back("border " + part(border[0]) + " " + part(border[1]) + " " + css_color_hex(part(border[2])));
  }
  for (std::size_t i = 0; i < facts.size(); ++i) {
    if (i) out.facts += " \u00B7 ";
    out.facts += facts[i];
  }
  return out;
}

}  // namespace inspect
