// cli/daemon/visual/probe.h: the visual probe: a measured picture of an
// agent's local pages as they look now, at the desktop width (1280) and the
// phone width (375), taken in a capture tab of the agent's browser context so
// that its own tab, scroll position and form state stay untouched. Each
// screen holds a small JPEG of the viewport, the visible elements with their
// boxes, clipping and text contrast, the horizontal overflow and its culprit,
// the layout shift of the load and the console errors.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/visual/screen.h"
#include "core/proto/ids.h"
#include "core/result.h"

namespace vorod {
struct DaemonState;
}

namespace vorod::visual {

inline constexpr std::uint16_t kWidths[] = {1280, 375};
inline constexpr auto kProbeBudget = std::chrono::seconds(10);

// The page scripts, as sent (the overflow culprit is the state gallery's
// overflow probe).
const std::string& layout_probe_script();
const std::string& overflow_culprit_script();

// One row of the layout probe's "els"; none for a row that breaks the rules.
std::optional<Element> element_of_row(const nlohmann::ordered_json& row);

// The layout probe's answer as a screen (without url, picture, console and
// culprit); none when "els" is no array or "vw" no non-negative integer.
std::optional<Screen> screen_of_answer(const nlohmann::ordered_json& value);

// The culprit from the overflow script's value: [sw, "tag “label”"].
std::optional<std::string> culprit_of_answer(const nlohmann::ordered_json& value);

// The screens of `pages`, in page order and 1280 before 375; screens that
// could not be taken are missing. Fails with "the agent left", "the user has
// the agent's page", or the error of opening or emulating the capture tab.
Result<std::vector<Screen>> visual_probe(DaemonState& state, const proto::SessionId& session,
                                         const std::vector<std::string>& pages);

}  // namespace vorod::visual
