// cli/daemon/browser/guard/control_ports.h: the DevTools ports on this
// computer, which no page may reach: whoever talks to one drives a browser.
// They are the ports of the browsers here that listen for DevTools (Voro's
// own when started with a port, the user's other Chromium-family browsers,
// desktop apps reopened for control). Each browser of the registry pauses
// every request to any of them at browser level; the browser-level pause
// handler refuses those that reach this computer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/registry.h"

namespace guard {

// The DevTools port a process with these arguments listens on: the value
// of "--remote-debugging-port=N", or for N = 0 (a port of the browser's own
// choice) the first line of DevToolsActivePort in its "--user-data-dir",
// read with `read_file`. None without a port argument.
std::optional<std::uint16_t> devtools_port_of(const std::vector<std::string>& args,
                                              const std::function<std::optional<std::string>(const std::string&)>& read_file);
// The DevTools ports of this user's processes, from /proc, ascending.
std::vector<std::uint16_t> listening_devtools_ports();
// Those and the ports of the desktop apps Voro reopened (which chose their
// own port, so their arguments do not tell it), ascending.
std::vector<std::uint16_t> devtools_ports_here();

// Pauses, on each browser of the registry, every request to any control
// port, and keeps the ports for browser_ports. Registry lock held.
void install_interception(browser::Registry& reg);
// How often the ticker looks for DevTools ports opened or closed since.
inline constexpr std::uint64_t kRefreshMs = 10000;
// Every kRefreshMs: installs the ports again when the browsers listening
// here changed (a Chromium the user started with a port since). Takes the
// registry lock; the processes are read without it.
void refresh_control_ports(browser::Registry& reg, std::uint64_t now_ms);
// The same at once, without waiting for the next round (an app was just
// reopened with a port).
void refresh_control_ports_now(browser::Registry& reg, std::uint64_t now_ms);
// Replaces the control ports kept (tests, and install_interception).
void set_control_ports(std::vector<std::uint16_t> ports);
// The control ports last installed, ascending.
std::vector<std::uint16_t> browser_ports();
// The port of an http(s) or ws(s) address: the one written, else the
// scheme's own; none for other schemes.
std::optional<std::uint16_t> port_of(std::string_view address);
// Whether `address` reaches a control port on this computer.
bool is_control_port_url(std::string_view address);

// The agent's note of a page's request to the control port `where`
// (host:port) that was refused.
std::string control_port_note(const std::string& where);

// A browser-level Fetch.requestPaused of the browser `key`: a request to a
// control port here is refused (a popup of an agent's tab closed, a
// document answered empty, anything else failed) with a note for the agent
// whose tab made it; any other request goes on. Registry lock held.
void on_browser_pause(browser::Registry& reg, const std::string& key, std::uint32_t generation,
                      const nlohmann::ordered_json& params);

}  // namespace guard
