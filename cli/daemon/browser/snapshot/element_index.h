// cli/daemon/browser/snapshot/element_index.h: the index of a page's
// elements that an agent can act on or that announce something (dialogs,
// alerts, status messages, headings), by backend node id. Each snapshot
// refreshes the tab's index; actions compare a fresh one with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/daemon/browser/snapshot/nodes.h"

namespace snapshot {

// The index of a capture. Options of a combobox are left out (its line
// lists them); nameless announcing elements take their inner text as name.
ElementIndex parse_ax_nodes(const Capture& capture);

// Appends " " and the name of each "StaticText" below `node`, in order,
// until `text` holds more than 400 bytes.
void static_text_of(const NodeIndex& index, const Capture& capture, const Json& node, std::string& text);

// The backend ids of the nodes that are not ignored, in order.
std::vector<std::int64_t> live_node_ids(const Capture& nodes);

}  // namespace snapshot
