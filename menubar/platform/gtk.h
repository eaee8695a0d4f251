// menubar/platform/gtk.h: the desktop platform on Linux: a GTK 3 tray item
// through libayatana-appindicator3, a StatusNotifierItem whose menu is
// exported over com.canonical.dbusmenu; with no StatusNotifierWatcher on the
// session bus the library falls back to an XEmbed tray icon. The glyph
// images are PNG files in a private icon folder; the count and the badge
// are the item's label, the badge's detail its title. Our loop stays ours:
// wait() turns GLib's main context until the deadline or a wake().
// VORO_MENUBAR_DUMP writes what it shows as the headless platform does.
#pragma once

#include <memory>

#include "menubar/platform/platform.h"

namespace platform {

// The tray platform when a display opens; none otherwise.
std::unique_ptr<Platform> open_gtk();

// GTK's own switch for event sounds; on when GTK has no settings here.
bool gtk_event_sounds();

}  // namespace platform
