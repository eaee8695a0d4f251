// The requests (ClientMsg) as a whole: every kind at its wire index, generated round
// trips of every kind, and the random and mutated
// input checks of proto_checks.
#include <gtest/gtest.h>

#include "core/proto/client_msg.h"
#include "core/tests/proto_checks.h"
#include "core/tests/proto_messages_support.h"

namespace {

using proto_messages::Kind;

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
    {166, "ListClientApprovals"}, {167, "ClaimClientApproval"}, {168, "AnswerClientApproval"},
    {169, "GetUsageDays"}, {170, "ListAccountMachines"}, {171, "RenameAccountMachine"},
    {172, "JoinAccountFleet"}, {173, "GetCloudHandoff"},
};

}  // namespace

// The lengths are compared first, and a mismatch ends the test before any name is looked up past
// the end of the shorter list. Each row is then followed through: for {3, "Attach"} the fourth
// declared name must be Attach, a sample made for kind 3 must report index 3, and its encoded
// bytes must begin with 3. Swapping two kinds in the declaration fails here even though round
// trips within one build would still pass.
TEST(MessageKinds, RequestsAtTheirWireIndices) { proto_messages::expect_kinds<proto::ClientMsg>(kRequests); }

// Requests run from 0 to 173, so 174 is the first index that must be refused. A new request at the
// end takes that number, and this case then has to use the following one.
TEST(MessageKinds, RequestIndicesPastTheLastAreRefused) {
  // An index of 128 or more is split into groups of seven bits, lowest first, with the high bit
  // marking that another byte follows. 0xAE carries 46 and the mark, 0x01 carries one times 128,
  // and together they give 174.
  const wire::Bytes index_174 = {0xAE, 0x01};
  // The whole text is compared, so the refusal is the general decoding error and does not name the
  // index.
  EXPECT_EQ("Decoding failed", wire::decode<proto::ClientMsg>(index_174).error().text());
}

// Unlike the sampled checks below, this goes through the kinds one by one, so a request that
// random sampling happens to miss is still encoded and read back. The ClientMsg instantiation it
// links to is in proto_messages_subjects.cpp.
TEST(MessageRoundTrip, EveryRequestKind) { proto_messages::round_trip_every_kind<proto::ClientMsg>(); }

// Adds ClientMsg as one subject of the shared ProtoCodec suite. Its prefix must differ from those
// of the other instantiations of that suite.
INSTANTIATE_TEST_SUITE_P(Requests, ProtoCodec, ::testing::Values(proto_checks::subject<proto::ClientMsg>()),
                         proto_checks::subject_name);
