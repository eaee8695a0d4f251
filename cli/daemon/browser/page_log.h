// cli/daemon/browser/page_log.h: what a tab's page did, kept on its record
// from the tab's DevTools events: the console (console calls, uncaught
// exceptions, the browser's log entries), the requests and the origins of
// its navigations. Called by the event handling, registry lock held.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/registry.h"

namespace page {

// One DevTools call frame as a stack frame: none without a non-empty "url";
// a line or column that is no whole number at or above 0 reads 0; a
// missing or non-text function name is empty.
std::optional<browser::StackFrame> stack_frame(const nlohmann::ordered_json& frame);

}  // namespace page

namespace console {

// The first 5 frames of a callFrames list that name a script.
std::vector<browser::StackFrame> stack_frames(const nlohmann::ordered_json& frames);

// Adds an entry to the tab's console (text cut to 2048 bytes), dropping the
// oldest beyond 500 entries or 256 KiB of text.
void push(browser::TabRecord& tab, browser::ConsoleLevel level, std::string text,
          std::optional<std::string> location, std::vector<browser::StackFrame> stack);

}  // namespace console

namespace page_log {

// Records the event when it is one of the page's console or network events;
// whether it was.
bool on_event(browser::TabRecord& tab, std::string_view method, const nlohmann::ordered_json& params);

// The failure of a request, once ("GET /api/items 404", "POST /save
// ERR_FAILED"): none for a request that did not fail, was reported before,
// or is of a kind whose failures do not matter (images, fonts, ...). A
// failure of the current document counts in its failed requests.
std::optional<std::string> failure_line(browser::TabRecord& tab, std::string_view request_id);

// The main frame committed a new document (the tab's generation already
// raised) loaded by `loader`: its counts start again, its own request
// included.
void document_committed(browser::TabRecord& tab, const std::string& loader);

// Notes a navigation of the main frame (the tab's generation already raised).
void on_navigation(browser::TabRecord& tab);

}  // namespace page_log
