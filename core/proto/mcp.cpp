/*
 * Defines the codecs of the tool server records, and a debug text for McpServer that masks two
 * maps.
 */
#include "core/proto/mcp.h"

#include "core/proto/codec.h"
#include "core/proto/masked.h"

namespace proto {

void McpServer::voro_debug(DebugWriter& d) const {
  debug_masking_maps(d, *this, {&env, &headers});
}

}  // namespace proto

VORO_CODEC(proto::McpServer);
VORO_CODEC(proto::McpState);
VORO_CODEC(proto::Hints);
VORO_CODEC(proto::McpTool);
VORO_CODEC(proto::McpServerView);
