// menubar/quick/draw.h: the quick-task panel painted with Cairo and Pango,
// as it shows on the screen: the dark rounded panel, the mascot, the field
// (its text, or the placeholder in grey), the attachment and context line
// and the hint line. The snapshot is this drawing written as a PNG.
#pragma once

#include <filesystem>

#include "menubar/platform/platform.h"

typedef struct _cairo cairo_t;

namespace draw {

// Paints `view` at the origin of `cr`, view.width × view.height points.
void quick_panel(cairo_t* cr, const platform::QuickView& view);
// quick_panel() into a PNG at `path`, at twice the points; false when the
// image cannot be made or written.
bool write_quick_panel(const platform::QuickView& view, const std::filesystem::path& path);

}  // namespace draw
