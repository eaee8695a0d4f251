// The generated checks of the records that proto_features2_market_test.cpp lists, compiled here once.
#include "core/proto/market.h"
#include "core/proto/plugin.h"
#include "core/tests/proto_subject.h"

// Instantiates the shared record checks for the Store and extension types. The Store and
// Extensions lists in the test file refer to them by subject<T>(), so a type added here takes
// effect once it is listed there.
VORO_SUBJECT(market::Publisher);
VORO_SUBJECT(market::Permission);
VORO_SUBJECT(market::Progress);
VORO_SUBJECT(market::Hints);
VORO_SUBJECT(market::ToolInfo);
VORO_SUBJECT(market::Input);
VORO_SUBJECT(market::Listing);
VORO_SUBJECT(market::Installed);
VORO_SUBJECT(market::Page);
VORO_SUBJECT(plugin::Command);
VORO_SUBJECT(plugin::Panel);
VORO_SUBJECT(plugin::PluginView);
VORO_SUBJECT(plugin::Review);
VORO_SUBJECT(plugin::Item);
VORO_SUBJECT(plugin::Card);
VORO_SUBJECT(plugin::View);
VORO_SUBJECT(plugin::Outcome);
VORO_SUBJECT(plugin::Compiled);
