// cli/daemon/browser/tools/press.h: an agent's key presses on its page: one
// key ("Enter"), a chord ("Meta+A") or a row of them ("Tab Tab"). Before a
// key that types, pastes, copies, cuts or erases, the clipboard and
// protected-field rules keep text of sealed sites and protected fields away
// from agents; with a JavaScript dialog open, Enter accepts it and Escape
// declines it. Runs in the common wrapper (wrapper.h) on the caller's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/tools/answer.h"
#include "cli/daemon/runtime/state.h"
#include "core/cdp/input.h"
#include "core/result.h"

namespace tools {

inline constexpr ActionOptions kPressOptions{true, true, true, true, false, 1};

// What a key does to text, decided before it is pressed.
enum class InputClass : std::uint8_t { Typing, Paste, CopyOrCut, Erase, Unchecked };

// The class of a parsed key: its editing commands first, then the Ctrl and
// Shift chords of copy, cut and paste, then what it types.
InputClass input_class(const input::ParsedKey& key);

// The pieces of a keys text: split at runs of Unicode white space.
std::vector<std::string> key_pieces(std::string_view keys);

// The parsed pieces; fails with "no key" or "unknown key {piece}".
Result<std::vector<input::ParsedKey>> parse_keys(const std::vector<std::string>& pieces);

// Whether the page holds a non-empty selection a copy or cut would take;
// false for every other class.
bool has_selection(const browser::AgentPage& page, InputClass cls);

// The keys pressed on the page one after the other, with the checks, the
// live pointer and the after-action report: "keys: {keys}" and what the
// page did; or the refusal, an Interrupted, or a DevTools failure.
Result<std::string> press_keys(const browser::AgentPage& page, const std::vector<input::ParsedKey>& keys,
                               const std::vector<std::string>& pieces, const std::string& keys_text);

// The press step inside the wrapper: parsing, the dialog answer, the keys.
Result<std::string> press_on_page(const browser::AgentPage& page, const std::string& keys);

// The whole tool for the agent: the answer, or an error that is its answer.
Result<std::string> press_action(vorod::DaemonState& state, const proto::SessionId& id, const std::string& keys);

}  // namespace tools
