/*
 * Builds data only: one input event goes in, and DevTools commands or an app route come out.
 * mirrored_commands picks the branch for the event's kind and leaves the list empty when none
 * fits, which the caller takes as nothing to mirror. leads is asked separately about the same
 * event, and entered_route relies on route_under to decide whether a full address lies inside an
 * app.
 */
#include "cli/daemon/browser/duel/commands.h"

#include <cmath>

#include "core/central/unicode.h"
#include "core/proto/text.h"

namespace duel {
namespace {

using Json = nlohmann::ordered_json;
using In = proto::LiveInput;

Json number(float v) { return std::isfinite(v) ? Json(static_cast<double>(v)) : Json(nullptr); }

const char* mouse_type(proto::MouseKind kind) {
  switch (kind) {
    case proto::MouseKind::Pressed: return "mousePressed";
    case proto::MouseKind::Released: return "mouseReleased";
    default: return "mouseMoved";
  }
}

const char* button_name(proto::MouseButton button) {
  switch (button) {
    case proto::MouseButton::Left: return "left";
    case proto::MouseButton::Middle: return "middle";
    case proto::MouseButton::Right: return "right";
    default: return "none";
  }
}

// One key event: the down or the up half of its press.
input::Command key_command(const In::Key& k) {
  input::ParsedKey key{k.key, k.code, k.key_code, std::nullopt, k.modifiers};
  // A press with Control (2) or Command (4) held is a shortcut, so it keeps no text. Shift alone
  // is 8, and 8 & 6 is 0, so a shifted letter still gets its text.
  if ((k.modifiers & 6) == 0) {
    if (std::optional<input::ParsedKey> parsed = input::parse_key(k.key)) key.text = parsed->text;
  }
  // The whole press is built each time and one half is kept: index 0 for the key going down, index
  // 1 for it coming up.
  std::vector<Json> both = input::press(key, k.modifiers, k.commands);
  return {"Input.dispatchKeyEvent", both.at(k.down ? 0 : 1)};
}

}  // namespace

Mirrored mirrored_commands(const In& event) {
  Mirrored out;
  if (const auto* m = event.get_if<In::Mouse>()) {
    Json p = Json::object();
    p["type"] = mouse_type(m->kind);
    p["x"] = number(m->x);
    p["y"] = number(m->y);
    p["button"] = button_name(m->button);
    p["buttons"] = m->buttons;
    p["clickCount"] = m->click_count;
    p["modifiers"] = m->modifiers;
    out.commands.push_back({"Input.dispatchMouseEvent", std::move(p)});
  } else if (const auto* w = event.get_if<In::Wheel>()) {
    Json p = Json::object();
    p["type"] = "mouseWheel";
    p["x"] = number(w->x);
    p["y"] = number(w->y);
    p["deltaX"] = number(w->delta_x);
    p["deltaY"] = number(w->delta_y);
    p["modifiers"] = w->modifiers;
    out.commands.push_back({"Input.dispatchMouseEvent", std::move(p)});
  } else if (const auto* k = event.get_if<In::Key>()) {
    out.commands.push_back(key_command(*k));
    // Keys land wherever the page's focus is, unlike pointer events, which carry their own
    // coordinates; text and composition set the flag for the same reason.
    out.check_focus = true;
  } else if (const auto* t = event.get_if<In::Text>()) {
    out.commands = input::type_text(t->text, false);
    out.check_focus = true;
  } else if (const auto* c = event.get_if<In::Compose>()) {
    Json p = Json::object();
    p["text"] = c->text;
    p["selectionStart"] = c->selection_start;
    p["selectionEnd"] = c->selection_end;
    out.commands.push_back({"Input.imeSetComposition", std::move(p)});
    out.check_focus = true;
  } else if (event.is<In::Back>()) {
    out.commands.push_back({"Runtime.evaluate", Json{{"expression", "history.back()"}}});
  } else if (event.is<In::Forward>()) {
    out.commands.push_back({"Runtime.evaluate", Json{{"expression", "history.forward()"}}});
  } else if (event.is<In::Reload>()) {
    out.commands.push_back({"Page.reload", Json::object()});
  } else if (event.is<In::StopLoading>()) {
    out.commands.push_back({"Page.stopLoading", Json::object()});
  }
  return out;
}

bool leads(const In& event) {
  // Pointer moves and releases are still mirrored, but merely crossing a screen must not make it
  // the leader.
  if (const auto* m = event.get_if<In::Mouse>()) return m->kind == proto::MouseKind::Pressed;
  if (const auto* k = event.get_if<In::Key>()) return k->down;
  return event.is<In::Wheel>() || event.is<In::Text>();
}

std::optional<std::string> route_under(std::string_view url, std::string_view origin) {
  if (!url.starts_with(origin)) return std::nullopt;
  const std::string_view rest = url.substr(origin.size());
  if (rest.empty()) return std::string("/");
  if (rest.front() == '/') return std::string(rest);
  if (rest.front() == '?' || rest.front() == '#') return "/" + std::string(rest);
  return std::nullopt;
}

std::optional<std::string> entered_route(std::string_view text, const std::vector<std::string>& origins) {
  const std::string t(central::uc::trim(text));
  if (t.empty()) return std::string("/");
  if (t.front() == '/') return t;
  if (t.find("://") != std::string::npos) {
    for (const std::string& origin : origins) {
      if (std::optional<std::string> route = route_under(t, origin)) return route;
    }
    return std::nullopt;
  }
  // Bare words that look like an address are refused rather than opened as a path: "example.com"
  // gives none, while "settings/users" gives "/settings/users".
  if (t.find_first_of(" .:") != std::string::npos) return std::nullopt;
  return "/" + t;
}

}  // namespace duel
