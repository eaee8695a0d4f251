// cli/daemon/browser/tools/element_input.h: the real input an agent's
// element actions send to its page, as a person's mouse and keyboard would:
// DevTools mouse and key events, never a page script's click; the live
// pointer that shows the user where the agent is about to act; and the few
// fields of the agent's entry those actions write.
//
// Each event waits for its reply (10 s); a reply the browser never sends
// because the tab went or a dialog opened counts as sent. No registry lock
// is held across a DevTools command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/tools/element_box.h"
#include "core/cdp/input.h"
#include "core/proto/live.h"
#include "core/result.h"

namespace input {

// One mouse event at (x, y), CSS pixels of the viewport: "mouseMoved",
// "mousePressed" or "mouseReleased". Fails with an Interrupted (nothing
// sent) while the user holds the browser, "the browser closed" or
// "Input.dispatchMouseEvent: the browser did not respond".
Status dispatch_mouse(const browser::AgentPage& page, std::string_view type, std::uint8_t click_count, double x,
                      double y);

// The parameters of that event, keys in their order; a coordinate that is no
// finite number is null.
nlohmann::ordered_json mouse_params(std::string_view type, std::uint8_t click_count, double x, double y);

}  // namespace input

namespace tools {

// One key pressed on the page with `modifiers` held: key down, then key up.
// Fails with an Interrupted (nothing sent) while the user holds the browser,
// or the DevTools error; no key up follows a failed key down.
Status press_key_on_page(const browser::AgentPage& page, const input::ParsedKey& key, std::uint8_t modifiers);

// A key of keys::parse_key or input::key_code as press_key_on_page takes it.
input::ParsedKey parsed_key(const std::string& key, const std::string& code, std::uint16_t key_code,
                            const std::optional<std::string>& text);

// The agent's live pointer on the element, in pixels of the visual
// viewport, with a new sequence number. While someone follows the agent's
// page it is published at once and the action waits 150 ms, so the pointer
// is on screen before the action's input arrives. Never fails.
void show_pointer(const browser::AgentPage& page, proto::PointerKind kind, const page::ElementBox& box,
                  std::string label);

// The last action the live view shows ("clicked “Send”").
void set_last_action(const proto::SessionId& id, std::string text);
// The entry's `waiting` cleared.
void clear_waiting(const proto::SessionId& id);
void set_waiting(const proto::SessionId& id);
// The address last reported to the agent for the page's tab.
void set_reported_url(const browser::AgentPage& page, const std::string& address);

}  // namespace tools
