// The generated checks of the records that proto_features1_mcp_test.cpp lists, compiled here once.
#include "core/proto/mcp.h"
#include "core/tests/proto_subject.h"

VORO_SUBJECT(proto::McpServer);
VORO_SUBJECT(proto::McpState);
VORO_SUBJECT(proto::Hints);
VORO_SUBJECT(proto::McpTool);
VORO_SUBJECT(proto::McpServerView);
