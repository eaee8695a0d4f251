// The replies and events (ServerMsg) as a whole: every kind at its wire index, generated round
// trips of every kind, and the random and mutated
// input checks of proto_checks.
#include <gtest/gtest.h>

#include "core/proto/server_msg.h"
#include "core/tests/proto_checks.h"
#include "core/tests/proto_messages_support.h"

namespace {

using proto_messages::Kind;

// Replies and events, as the protocol numbers them.
constexpr Kind kReplies[] = {
    {0, "Welcome"}, {1, "Sessions"}, {2, "Changed"}, {3, "Removed"}, {4, "Created"}, {5, "Snapshot"},
    {6, "Output"}, {7, "Resized"}, {8, "Activity"}, {9, "History"}, {10, "Captured"}, {11, "Notice"},
    {12, "Clipboard"}, {13, "Error"}, {14, "Pong"}, {15, "Agents"}, {16, "Web"}, {17, "Focus"},
    {18, "Merged"}, {19, "SearchResults"}, {20, "Restored"}, {21, "Timeline"}, {22, "Schedules"},
    {23, "Tasks"}, {24, "Chat"}, {25, "Post"}, {26, "Digest"}, {27, "Shipped"}, {28, "Worktrees"},
    {29, "Cleaned"}, {30, "Board"}, {31, "Answered"}, {32, "Synced"}, {33, "Limits"}, {34, "Cloud"},
    {35, "AiCredential"}, {36, "CentralIndex"}, {37, "CentralChanged"}, {38, "CentralDoc"},
    {39, "CentralPlanned"}, {40, "CentralApplied"}, {41, "CentralConflict"}, {42, "CentralFailed"},
    {43, "CentralVersions"}, {44, "CentralResults"}, {45, "Awake"}, {46, "AwakeNotice"},
    {47, "BrowserResult"}, {48, "LiveFrame"}, {49, "LiveState"}, {50, "Services"}, {51, "ServiceResult"},
    {52, "ServiceLog"}, {53, "WorkMerged"}, {54, "PanelPairing"}, {55, "PanelShare"}, {56, "PanelPaired"},
    {57, "McpTools"}, {58, "McpResult"}, {59, "McpServers"}, {60, "Questions"}, {61, "PostQuestion"},
    {62, "Secrets"}, {63, "Conflicts"}, {64, "ConflictDetail"}, {65, "Preflight"}, {66, "Suggestions"},
    {67, "Automations"}, {68, "Firing"}, {69, "Simulated"}, {70, "PipelineRuns"}, {71, "PipelineStarted"},
    {72, "Clis"}, {73, "DeviceState"}, {74, "DeviceResult"}, {75, "Bench"}, {76, "Memories"},
    {77, "MemoryCards"}, {78, "HookContext"}, {79, "Market"}, {80, "MarketProgress"}, {81, "Plugins"},
    {82, "PluginReview"}, {83, "PluginPanel"}, {84, "PluginOutcome"}, {85, "BrowserSettings"},
    {86, "WindowState"}, {87, "WindowResult"}, {88, "HttpResult"}, {89, "Pointed"}, {90, "PointSent"},
    {91, "Routed"}, {92, "Pilot"}, {93, "Domains"}, {94, "DebugState"}, {95, "DebugResult"},
    {96, "ChatDraft"}, {97, "Machines"}, {98, "SshHosts"}, {99, "MachinePort"}, {100, "Postos"},
    {101, "PostoRules"}, {102, "RunResult"}, {103, "Stats"}, {104, "Operations"}, {105, "OperationCreated"},
    {106, "Continued"}, {107, "Packed"}, {108, "Unpacked"}, {109, "Phones"}, {110, "SubagentChat"},
    {111, "ProjectFiles"}, {112, "Orchestrator"}, {113, "ArtifactResult"}, {114, "ArtifactChanged"},
    {115, "ClientApprovals"}, {116, "UsageDays"}, {117, "AccountMachines"}, {118, "FleetJoin"},
    {119, "CloudLink"},
};

}  // namespace

// The table length must equal the number of alternatives ServerMsg declares, and the row at
// position i must carry index i, so a new kind needs its own row in wire order. For {6, "Output"},
// the name declared seventh, the index of a generated sample and the integer that opens its
// encoding must all agree with 6.
TEST(MessageKinds, RepliesAtTheirWireIndices) { proto_messages::expect_kinds<proto::ServerMsg>(kReplies); }

// The table ends at 119, which makes 120 the first number without a kind. Once a kind takes 120,
// this case has to move on to the next free index.
TEST(MessageKinds, ReplyIndicesPastTheLastAreRefused) {
  // Indices below 128 take one byte on the wire, so 120 is just 0x78. From 128 on, the test would
  // need two bytes.
  const wire::Bytes index_120 = {0x78};
  EXPECT_EQ("Decoding failed", wire::decode<proto::ServerMsg>(index_120).error().text());
}

// The support header only declares this template. Its ServerMsg instantiation is in
// proto_messages_replies_subjects.cpp, and without that file the call does not link.
TEST(MessageRoundTrip, EveryReplyKind) { proto_messages::round_trip_every_kind<proto::ServerMsg>(); }

// The Replies prefix keeps these cases apart from the Requests and Router instantiations of the
// same ProtoCodec suite, and subject_name supplies the last part of each case's name.
INSTANTIATE_TEST_SUITE_P(Replies, ProtoCodec, ::testing::Values(proto_checks::subject<proto::ServerMsg>()),
                         proto_checks::subject_name);
