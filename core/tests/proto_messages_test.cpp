// The two message enumerations as a whole: every kind at its wire index, and
// generated round trips of every kind whose payload is declared, plus the
// random and mutated input checks of proto_checks on both enumerations.
#include <array>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/proto/awake_change.h"
#include "core/proto/browser_call.h"
#include "core/proto/client_msg.h"
#include "core/proto/live_target.h"
#include "core/proto/router.h"
#include "core/proto/server_msg.h"
#include "core/tests/proto_checks.h"
#include "core/tests/proto_messages_support.h"

namespace {

struct Kind {
  std::size_t index;
  std::string_view name;
};

// Requests, as the protocol numbers them.
constexpr Kind kRequests[] = {
    {0, "Hello"}, {1, "ListSessions"}, {2, "CreateSession"}, {3, "Attach"}, {4, "Detach"}, {5, "Input"},
    {6, "Resize"}, {7, "Kill"}, {8, "Remove"}, {9, "Rename"}, {10, "SetPinned"}, {11, "MarkRead"},
    {12, "Restart"}, {13, "HookEvent"}, {14, "Capture"}, {15, "History"}, {16, "SetTheme"}, {17, "Shutdown"},
    {18, "Ping"}, {19, "ListAgents"}, {20, "SetPhoneAccess"}, {21, "FocusApp"}, {22, "Pick"}, {23, "Search"},
    {24, "Merge"}, {25, "RestoreTurn"}, {26, "Timeline"}, {27, "Review"}, {28, "SendText"}, {29, "Handoff"},
    {30, "AddRoutine"}, {31, "RemoveRoutine"}, {32, "ListRoutines"}, {33, "Digest"}, {34, "SetQueue"},
    {35, "Ship"}, {36, "ListWorktrees"}, {37, "CleanWorktrees"}, {38, "AnswerPermission"}, {39, "PostToBoard"},
    {40, "ReadBoard"}, {41, "SetPlan"}, {42, "AskFleet"}, {43, "RunCheck"}, {44, "SyncSession"},
    {45, "QueueTask"}, {46, "RemoveTask"}, {47, "ListTasks"}, {48, "GetChat"}, {49, "GetLimits"},
    {50, "SetRoutinePaused"}, {51, "RunRoutine"}, {52, "CloudLogin"}, {53, "CloudLogout"},
    {54, "GetCloudAccount"}, {55, "EndCloudDevice"}, {56, "GetAiCredential"}, {57, "CentralIndex"},
    {58, "CentralOp58"}, {59, "CentralOp59"}, {60, "CentralDoc"}, {61, "CentralPlan"}, {62, "CentralApply"},
    {63, "CentralVersions"}, {64, "CentralRestore"}, {65, "CentralUndo"}, {66, "CentralSearch"},
    {67, "CentralOp67"}, {68, "CentralOp68"}, {69, "SetAwake"}, {70, "BrowserCall"}, {71, "LiveOpen"},
    {72, "LiveAck"}, {73, "LiveInput"}, {74, "ServiceCall"}, {75, "ListServices"}, {76, "SetOnScreen"},
    {77, "AdmitPanel"}, {78, "SharePanel"}, {79, "ListMcpTools"}, {80, "CallMcpTool"}, {81, "ListMcpServers"},
    {82, "AddMcpServer"}, {83, "RemoveMcpServer"}, {84, "AnswerQuestion"}, {85, "ListSecrets"},
    {86, "SetSecrets"}, {87, "GetConflictDetail"}, {88, "ActOnSignal"}, {89, "ForkSession"}, {90, "KeepLine"},
    {91, "Preflight"}, {92, "ListAutomations"}, {93, "PauseAutomation"}, {94, "SimulateRule"},
    {95, "AnswerAutomation"}, {96, "Emit"}, {97, "RunPipeline"}, {98, "ListPipelineRuns"},
    {99, "ControlPipeline"}, {100, "ListClis"}, {101, "CliAction"}, {102, "DeviceCall"}, {103, "Bench"},
    {104, "ListMemories"}, {105, "EditMemory"}, {106, "MemoryCards"}, {107, "BrowseStore"},
    {108, "InstallStoreItem"}, {109, "RemoveStoreItem"}, {110, "McpSignIn"}, {111, "ReviewPlugin"},
    {112, "InstallPlugin"}, {113, "EnablePlugin"}, {114, "RenderPluginPanel"}, {115, "RunPluginCommand"},
    {116, "BrowserSettings"}, {117, "WindowCall"}, {118, "HttpCall"}, {119, "SaveHttpRequest"},
    {120, "PointAt"}, {121, "SendPoint"}, {122, "RoutePrompt"}, {123, "AddPilotTask"}, {124, "TogglePickCli"},
    {125, "ToggleAutopilot"}, {126, "GetPilot"}, {127, "GetDomains"}, {128, "ActOnDuplicate"},
    {129, "DebugCall"}, {130, "ListMachines"}, {131, "AddMachine"}, {132, "RemoveMachine"},
    {133, "InstallMachine"}, {134, "ListSshHosts"}, {135, "OpenPort"}, {136, "FleetOp136"}, {137, "AddPeer"},
    {138, "RemovePeer"}, {139, "FleetOp139"}, {140, "ListStations"}, {141, "SetStations"},
    {142, "ListStationRules"}, {143, "AddStationRule"}, {144, "RemoveStationRule"}, {145, "SetCallerLabel"},
    {146, "RunOnStation"}, {147, "ListOpenQuestions"}, {148, "GetStats"}, {149, "ListOperations"},
    {150, "CreateOperation"}, {151, "RunOperation"}, {152, "CancelOperation"}, {153, "UndoOperation"},
    {154, "ContinueOnMachine"}, {155, "PackSession"}, {156, "UnpackSession"}, {157, "PairPhone"},
    {158, "RemovePhone"}, {159, "FollowSubagent"}, {160, "ProjectFiles"}, {161, "TellOrchestrator"},
    {162, "GetOrchestrator"}, {163, "OrchestratorSay"}, {164, "OrchestratorPlan"}, {165, "ArtifactCall"},
    {166, "ListClientApprovals"}, {167, "RemoveClientApproval"}, {168, "AnswerClientApproval"},
    {169, "GetUsageDays"}, {170, "ListAccountMachines"}, {171, "RenameAccountMachine"},
    {172, "JoinAccountFleet"}, {173, "GetCloudHandoff"},
};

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

template <class... A>
constexpr std::array<std::string_view, sizeof...(A)> names_of(const proto::OneOf<A...>*) {
  return {A::voro_name...};
}

// The kind of `index` with every field at its default.
template <class T, class... A>
T default_kind(std::size_t index, const proto::OneOf<A...>*) {
  static constexpr T (*make[])() = {[]() -> T { return A{}; }...};
  return make[index]();
}

// The wire index written in front of `bytes`.
std::uint32_t index_in(const wire::Bytes& bytes) {
  wire::Reader r(bytes);
  return r.u32();
}

template <class T, std::size_t N>
void expect_kinds(const Kind (&table)[N]) {
  constexpr auto names = names_of(static_cast<const typename T::Alternatives*>(nullptr));
  ASSERT_EQ(N, names.size());
  for (std::size_t i = 0; i < N; ++i) {
    SCOPED_TRACE(std::string(table[i].name));
    ASSERT_EQ(i, table[i].index);
    EXPECT_EQ(table[i].name, names[i]);
    const T kind = default_kind<T>(i, static_cast<const typename T::Alternatives*>(nullptr));
    EXPECT_EQ(i, kind.index());
    // A kind whose payload still awaits its record cannot be written; the
    // others start with their index.
    if (auto bytes = wire::encode(kind)) EXPECT_EQ(i, index_in(*bytes));
  }
}

TEST(MessageKinds, RequestsAtTheirWireIndices) { expect_kinds<proto::ClientMsg>(kRequests); }

TEST(MessageKinds, RepliesAtTheirWireIndices) { expect_kinds<proto::ServerMsg>(kReplies); }

TEST(MessageKinds, IndicesPastTheLastAreRefused) {
  const wire::Bytes request_174 = {0xAE, 0x01}, reply_120 = {0x78};
  EXPECT_EQ("Decoding failed", wire::decode<proto::ClientMsg>(request_174).error().text());
  EXPECT_EQ("Decoding failed", wire::decode<proto::ServerMsg>(reply_120).error().text());
}

template <class T>
void round_trip_every_kind() {
  std::set<std::string_view> pending;
  for (std::size_t i = 0; i < T::Alternatives::count; ++i) {
    for (std::uint64_t seed = 0; seed < 12; ++seed) {
      T v;
      if (!proto_messages::sample_kind(i, seed, v)) {
        constexpr auto names = names_of(static_cast<const typename T::Alternatives*>(nullptr));
        pending.insert(names[i]);
        continue;
      }
      SCOPED_TRACE(proto::debug_text(v));
      auto bytes = wire::encode(v);
      ASSERT_TRUE(bytes);
      auto back = wire::decode<T>(*bytes);
      ASSERT_TRUE(back) << back.error().text();
      EXPECT_TRUE(*back == v);
      auto text = proto::to_json_text(v);
      ASSERT_TRUE(text) << text.error().text();
      auto read = proto::from_json_text<T>(*text);
      ASSERT_TRUE(read) << read.error().text() << "\n" << *text;
      EXPECT_TRUE(*read == v);
    }
  }
  // Kinds that wait for a record still keep their place on the wire.
  EXPECT_LT(pending.size(), T::Alternatives::count);
}

TEST(MessageRoundTrip, EveryRequestKind) { round_trip_every_kind<proto::ClientMsg>(); }

TEST(MessageRoundTrip, EveryReplyKind) { round_trip_every_kind<proto::ServerMsg>(); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Messages, ProtoCodec,
                         ::testing::Values(proto_messages::subject<proto::ClientMsg>(),
                                           proto_messages::subject<proto::ServerMsg>(),
                                           proto_messages::subject<proto::BrowserCall>(),
                                           proto_checks::subject<proto::LiveTarget>(),
                                           proto_checks::subject<proto::WaitFor>(),
                                           proto_checks::subject<proto::FillField>(),
                                           proto_checks::subject<proto::AwakeChange>(),
                                           proto_checks::subject<proto::AwakeEnd>(),
                                           proto_checks::subject<proto::Welcome>(),
                                           proto_checks::subject<router::Pick>()),
                         proto_checks::subject_name);
