/*
 * Sends mouse and key events to an agent's page and keeps the agent's live fields in the registry.
 * Both senders refuse while the user holds the browser, then wait for the reply to each event
 * before going on, which keeps events in order. show_pointer is meant to run before the input it
 * announces, since it can pause for the viewer. The setters take the registry lock themselves, so
 * they must not be called with it held, and do nothing when the agent or tab is gone.
 */
#include "cli/daemon/browser/tools/element_input.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "cli/daemon/browser/control.h"
#include "cli/daemon/browser/live.h"
#include "cli/daemon/browser/settle.h"
#include "cli/daemon/browser/snapshot/snapshot.h"
#include "cli/daemon/browser/tools/wrapper.h"
#include "cli/daemon/browser/view.h"
#include "core/keys.h"

namespace input {

using Json = nlohmann::ordered_json;

// `button` names the button the event is about, `buttons` those held after it: a press has "left"
// and 1, a release "left" and 0, a move "none" and 0.
Json mouse_params(std::string_view type, std::uint8_t click_count, double x, double y) {
  auto number = [](double v) { return std::isfinite(v) ? Json(v) : Json(); };
  Json params = Json::object();
  params["type"] = std::string(type);
  params["x"] = number(x);
  params["y"] = number(y);
  params["button"] = type == "mouseMoved" ? "none" : "left";
  params["buttons"] = type == "mousePressed" ? 1 : 0;
  params["clickCount"] = click_count;
  return params;
}

Status dispatch_mouse(const browser::AgentPage& page, std::string_view type, std::uint8_t click_count, double x,
                      double y) {
  if (control::is_taken_over(page.agent)) return tools::interrupted({});
  // An empty optional is a success here: the event went out but no reply will come. Only an error
  // is passed on.
  Result<std::optional<Json>> sent = page::cdp_wait_reply(page, "Input.dispatchMouseEvent",
                                                          mouse_params(type, click_count, x, y),
                                                          std::chrono::seconds(10));
  if (!sent) return sent.error();
  return {};
}

}  // namespace input

namespace tools {

using Json = nlohmann::ordered_json;

input::ParsedKey parsed_key(const std::string& key, const std::string& code, std::uint16_t key_code,
                            const std::optional<std::string>& text) {
  input::ParsedKey out;
  out.key = key;
  out.code = code;
  out.key_code = key_code;
  out.text = text;
  return out;
}

Status press_key_on_page(const browser::AgentPage& page, const input::ParsedKey& key, std::uint8_t modifiers) {
  // Checked once before the sequence, not per event, so a takeover between key down and key up
  // does not leave the key held.
  if (control::is_taken_over(page.agent)) return interrupted({});
  const std::vector<std::string> commands = keys::mac_commands(key.key, modifiers);
  for (const Json& event : input::press(key, modifiers, commands)) {
    Result<std::optional<Json>> sent =
        page::cdp_wait_reply(page, "Input.dispatchKeyEvent", event, std::chrono::seconds(10));
    if (!sent) return sent.error();
  }
  return {};
}

// Layout viewport coordinates become visual viewport pixels by taking off the offset, then
// scaling: point_x 300 with offset 100 and scale 2 gives 400. Width and height are only scaled, as
// an offset does not change a size.
void show_pointer(const browser::AgentPage& page, proto::PointerKind kind, const page::ElementBox& box,
                  std::string label) {
  const double s = box.viewport.scale, ox = box.viewport.offset_x, oy = box.viewport.offset_y;
  proto::LivePointer pointer;
  pointer.x = static_cast<float>((box.point_x - ox) * s);
  pointer.y = static_cast<float>((box.point_y - oy) * s);
  const float s32 = static_cast<float>(s);
  pointer.rect = {static_cast<float>((static_cast<double>(box.x) - ox) * s),
                  static_cast<float>((static_cast<double>(box.y) - oy) * s), box.width * s32, box.height * s32};
  pointer.kind = kind;
  pointer.label = std::move(label);
  bool watched = false;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    // The counter is shared with set_last_action, so a pointer and a note never carry the same
    // number.
    pointer.seq = ++reg.tasks;
    auto it = reg.agents.find(page.agent);
    if (it == reg.agents.end()) return;
    it->second.pointer = std::move(pointer);
    browser::touch(reg, it->second);
    const browser::live::LiveView* view = browser::live::view_of(page.agent);
    // The viewer list is read under the lock, and the answer is kept in a local so that publishing
    // and the pause happen after the lock is released.
    watched = view && !view->viewers.viewers.empty();
  }
  // Nobody sees the pointer: the action goes on at once.
  if (!watched) return;
  // Without a current daemon nothing is published, but the pause below still runs.
  if (vorod::StateHandle daemon = browser::current_daemon()) browser::publish_agent(*daemon, page.agent);
  // On screen before the action's own input arrives.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
  while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
}

void set_last_action(const proto::SessionId& id, std::string text) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(id);
  if (it == reg.agents.end()) return;
  // Replaces the previous note whole; the new number sets it apart even when the text is the same.
  it->second.task = proto::LiveNote{++reg.tasks, std::move(text), std::nullopt};
  browser::touch(reg, it->second);
}

void clear_waiting(const proto::SessionId& id) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  if (auto it = reg.agents.find(id); it != reg.agents.end()) it->second.waiting = false;
}

void set_waiting(const proto::SessionId& id) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  if (auto it = reg.agents.find(id); it != reg.agents.end()) it->second.waiting = true;
}

void set_reported_url(const browser::AgentPage& page, const std::string& address) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  if (browser::TabRecord* tab = snapshot::tab_of(reg, page)) tab->reported_url = address;
}

}  // namespace tools
