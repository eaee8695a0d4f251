// core/plugin/wit.h: the interface between extensions and the plug-in host
// (package voro:plugin@0.1.0, world `plugin`), as WIT text. The one copy is
// core/plugin/plugin.wit; the build compiles it in, so the host and the
// project that `voro plugin new` writes always carry the same text.
#pragma once

#include <string_view>

namespace plugin {

// The text of plugin.wit, ending in a line feed.
std::string_view plugin_wit();

}  // namespace plugin
