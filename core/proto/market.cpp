/*
 * Provides the codecs that market.h declares extern for the Store types, followed by those for the
 * plugin types, which is why plugin.h is included as well.
 */
#include "core/proto/market.h"

#include "core/proto/codec.h"
#include "core/proto/plugin.h"

VORO_CODEC(market::Publisher);
VORO_CODEC(market::Permission);
VORO_CODEC(market::Progress);
VORO_CODEC(market::Hints);
VORO_CODEC(market::ToolInfo);
VORO_CODEC(market::Input);
VORO_CODEC(market::Listing);
VORO_CODEC(market::Installed);
VORO_CODEC(market::Page);

VORO_CODEC(plugin::Command);
VORO_CODEC(plugin::Panel);
VORO_CODEC(plugin::PluginView);
VORO_CODEC(plugin::Review);
VORO_CODEC(plugin::Item);
VORO_CODEC(plugin::Card);
VORO_CODEC(plugin::View);
VORO_CODEC(plugin::Outcome);
VORO_CODEC(plugin::Compiled);
