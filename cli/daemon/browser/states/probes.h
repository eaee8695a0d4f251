// cli/daemon/browser/states/probes.h: what the state gallery and the width
// grid share around their captures: which page to open, and what is wrong
// with the page the capture tab shows (horizontal scrolling, console errors,
// a blank or busy screen). The probes never fail: a probe that cannot run
// reports nothing.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/runtime/state.h"
#include "core/result.h"

namespace states {

// "the page did not open in time"
std::string not_opened_note();

// The page for `url` (a path of the app on the agent's local page, or an
// address), else the agent's current page. Fails with "nothing open: pass
// url or open a page first" or the app text that names .voro/dev. A path
// with no local page open, and no url with nothing open, give the project's
// app, its dev server started when it is not running.
Result<std::string> page_to_open(vorod::DaemonState& state, const proto::SessionId& agent, const browser::AgentPage& page,
                                 const std::optional<std::string>& url);

// The scripts, as sent.
const std::string& overflow_script();
const std::string& blank_busy_script();

// "scrolls horizontally (width 1480): table “orders”" from the script's value.
std::optional<std::string> overflow_text(const nlohmann::ordered_json& value);
// (blank, busy) from the script's value.
std::pair<bool, bool> blank_busy_of(const nlohmann::ordered_json& value);

std::optional<std::string> overflow_probe(const browser::AgentPage& tab);
// "2 console errors: TypeError: x is undefined — src/Orders.tsx:14" of the
// tab's current page (the place when the first error's stack maps into the
// agent's project).
std::optional<std::string> console_summary(const browser::AgentPage& tab);
std::pair<bool, bool> blank_busy_probe(const browser::AgentPage& tab);

}  // namespace states
