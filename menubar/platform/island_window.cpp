// The island's window under GTK on X11.
#include "menubar/platform/island_window.h"

#include "menubar/platform/platform.h"

namespace platform {

std::unique_ptr<island::Surface> Platform::island_surface() { return nullptr; }

}  // namespace platform
