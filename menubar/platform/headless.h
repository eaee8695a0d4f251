// menubar/platform/headless.h: the platform of the tests. A fixture file
// (VORO_MENUBAR_PLATFORM) gives its values; a control socket
// (VORO_MENUBAR_CTL) takes the user's actions as lines; a dump folder
// (VORO_MENUBAR_DUMP) receives what would be shown, one JSON line per change.
//
// Fixture keys (all optional): "clock": "manual" makes the clock move only
// with `advance` lines (the wall clock starts at "now_ms", else the real
// time); "button": false runs without a status button; "notifications":
// true posts notifications on the session bus of the environment, a text on
// the bus at that address (without the key none are posted);
// "shortcut_stores" stands for other programs' shortcut settings
// (menubar/hotkeys/owners.cpp); "screen": [x, y, width, height] is the work
// area the quick-task panel opens on (1920 × 1080 from the origin without it).
//
// "desktop" gives the island's desktop facts (menubar/platform/desktop_facts.h).
//
// Control lines: "pick <tag>", "menu open", "menu close", "advance <ms>",
// "desktop <json>" (changes the facts the object names), "lock" and
// "unlock" (the screen locks, unlocks), "screens" (a second display comes
// or goes), "front <pid>" (that process's app is in front), "hotkey <id>
// down|up" (a global shortcut pressed or released), for the quick-task
// panel while it shows "type <text>" (added to its field), "key <name>"
// (return, alt-return, ctrl-return, tab, escape, ctrl-backspace) and "blur"
// (it loses the focus), and the island's pointer in window points:
// "move|press|release|menu <x> <y>" (the pointer goes there too), "drag
// <paths…>" (files dragged over the island's middle), "drop <paths…>"
// (dropped there), and "drag|drop <x> <y> <paths…>" at a window point.
// Each is answered "ok" once the loop pass that handled it is over (or
// "error: <why>"), so a test that reads the answer sees its effects.
//
// Dump files: menu.jsonl (the tree at every rebuild), status.jsonl (the
// status item at every change), launched.jsonl (every launch), quick.jsonl
// (the quick-task panel at every change), island.jsonl and island.png (the
// island's window, menubar/island/controller/dump_surface.h).
#pragma once

#include <memory>
#include <string>

#include "menubar/platform/platform.h"

namespace platform {

// Reads the fixture and opens the control socket and the dump folder named
// by the environment. Fails naming the fixture file and what is wrong.
Result<std::unique_ptr<Platform>> open_headless(const std::string& fixture_path);

}  // namespace platform
