/*
 * Pins down the table that says who may send each kind of request to the daemon and how a refusal
 * is answered. A request kind is a number that doubles as its index into the table, so the tests
 * compare the row order with a separate list of names, then check invariants over the rows and a
 * sample of exact entries. Later tests cover the step from row to Requirement: fixed_requirement
 * builds one from an index and the sessions involved, while kinds that depend on the request's
 * contents have rule functions of their own.
 */
#include "cli/daemon/access/request_rules.h"

#include <gtest/gtest.h>

#include "core/i18n.h"

namespace {

using vorod::Code;
using vorod::Requirement;
using vorod::Rule;

// The request kinds of the protocol, in wire order.
const char* const kNames[] = {
    "Hello", "ListSessions", "CreateSession", "Attach", "Detach", "Input", "Resize", "Kill", "Remove",
    "Rename", "SetPinned", "MarkRead", "Restart", "HookEvent", "Capture", "History", "SetTheme", "Shutdown",
    "Ping", "ListAgents", "SetPhoneAccess", "FocusApp", "Pick", "Search", "Merge", "RestoreTurn",
    "Timeline", "Review", "SendText", "Handoff", "AddRoutine", "RemoveRoutine", "ListRoutines", "Digest",
    "SetQueue", "Ship", "ListWorktrees", "CleanWorktrees", "AnswerPermission", "PostToBoard", "ReadBoard",
    "SetPlan", "AskFleet", "RunCheck", "SyncSession", "QueueTask", "RemoveTask", "ListTasks", "GetChat",
    "GetLimits", "SetRoutinePaused", "RunRoutine", "CloudLogin", "CloudLogout", "GetCloudAccount",
    "EndCloudDevice", "GetAiCredential", "CentralIndex", "CentralOp58", "CentralOp59", "CentralDoc",
    "CentralPlan", "CentralApply", "CentralVersions", "CentralRestore", "CentralUndo", "CentralSearch",
    "CentralOp67", "CentralOp68", "SetAwake", "BrowserCall", "LiveOpen", "LiveAck", "LiveInput",
    "ServiceCall", "ListServices", "SetOnScreen", "AdmitPanel", "SharePanel", "ListMcpTools", "CallMcpTool",
    "ListMcpServers", "AddMcpServer", "RemoveMcpServer", "AnswerQuestion", "ListSecrets", "SetSecrets",
    "GetConflictDetail", "ActOnSignal", "ForkSession", "KeepLine", "Preflight", "ListAutomations",
    "PauseAutomation", "SimulateRule", "AnswerAutomation", "Emit", "RunPipeline", "ListPipelineRuns",
    "ControlPipeline", "ListClis", "CliAction", "DeviceCall", "Bench", "ListMemories", "EditMemory",
    "MemoryCards", "BrowseStore", "InstallStoreItem", "RemoveStoreItem", "McpSignIn", "ReviewPlugin",
    "InstallPlugin", "EnablePlugin", "RenderPluginPanel", "RunPluginCommand", "BrowserSettings",
    "WindowCall", "HttpCall", "SaveHttpRequest", "PointAt", "SendPoint", "RoutePrompt", "AddPilotTask",
    "TogglePickCli", "ToggleAutopilot", "GetPilot", "GetDomains", "ActOnDuplicate", "DebugCall",
    "ListMachines", "AddMachine", "RemoveMachine", "InstallMachine", "ListSshHosts", "OpenPort",
    "FleetOp136", "AddPeer", "RemovePeer", "FleetOp139", "ListStations", "SetStations", "ListStationRules",
    "AddStationRule", "RemoveStationRule", "SetCallerLabel", "RunOnStation", "ListOpenQuestions",
    "GetStats", "ListOperations", "CreateOperation", "RunOperation", "CancelOperation", "UndoOperation",
    "ContinueOnMachine", "PackSession", "UnpackSession", "PairPhone", "RemovePhone", "FollowSubagent",
    "ProjectFiles", "TellOrchestrator", "GetOrchestrator", "OrchestratorSay", "OrchestratorPlan",
    "ArtifactCall", "ListClientApprovals", "ClaimClientApproval", "AnswerClientApproval", "GetUsageDays",
    "ListAccountMachines", "RenameAccountMachine", "JoinAccountFleet", "GetCloudHandoff",
};

// Inserting a name in the middle of either table shifts the rows after it, and each shifted row is
// reported with its index. A new kind therefore belongs at the end of both.
TEST(RequestRules, OneRowPerRequestKindInWireOrder) {
  // A size mismatch must stop the test here, because the loop uses one index for both tables.
  ASSERT_EQ(std::size(kNames), vorod::request_rows().size());
  for (std::size_t i = 0; i < std::size(kNames); ++i) EXPECT_EQ(kNames[i], vorod::request_rows()[i].name) << i;
  // The names run from 0 (Hello) to 173 (GetCloudHandoff), so 174 is the first index past the end
  // and must give null. This number has to grow along with the list.
  EXPECT_EQ(nullptr, vorod::request_row(174));
}

// Ties the text columns to the enum columns, so that a row cannot name a rule and lack the words
// for it, or carry words that its rule does not use.
TEST(RequestRules, EveryUserOnlyFormHasItsSentence) {
  for (const vorod::RequestRow& row : vorod::request_rows()) {
    SCOPED_TRACE(row.name);
    // Rows marked Depends pass through neither branch: their sentence may be present or empty,
    // since the request itself decides whether it applies. RunPipeline, for one, has both a
    // sentence and a target.
    if (row.rule == Rule::UserOnly) {
      EXPECT_TRUE(row.user_only.starts_with("Only the ")) << row.user_only;
    } else if (row.rule != Rule::Depends) {
      EXPECT_TRUE(row.user_only.empty());
    }
    // Holds in both directions: a row that refuses with its own reply must name that reply, and a
    // row that refuses in another way must leave the name empty.
    EXPECT_EQ(row.reply.empty(), row.refusal != vorod::Refusal::OwnReply);
  }
}

TEST(RequestRules, RepresentativeRows) {
  struct Case {
    // Position in kNames counted from zero: 7 is Kill, 22 is Pick and 97 is RunPipeline.
    std::uint32_t index;
    Rule rule;
    const char* user_only;
    // Compared as one string, so "winner, losers" must match in order, comma and spacing too.
    const char* targets;
  };
  const Case cases[] = {
      {0, Rule::Anyone, "", ""},
      {18, Rule::Anyone, "", ""},
      {159, Rule::Anyone, "", ""},
      {7, Rule::Targets, "", "id"},
      {22, Rule::Targets, "", "winner, losers"},
      {24, Rule::Targets, "", "ids"},
      {27, Rule::SelfOnly, "", "id"},
      {70, Rule::SelfOnly, "", "agent"},
      {89, Rule::SelfOnly, "", "id"},
      {13, Rule::OwnHook, "", "id"},
      {10, Rule::UserOnly, "Only the user marks agents as read or pinned.", ""},
      {17, Rule::UserOnly, "Only the user shuts down the daemon or all agents.", ""},
      {56, Rule::UserOnly, "Only the Voro app asks for the Cloud credential.", ""},
      {147, Rule::UserOnly, "Only the user touches the fleet's machines.", ""},
      {173, Rule::UserOnly, "Only the user manages the account's machines.", ""},
      {163, Rule::OrchestratorTurn, "", ""},
      {164, Rule::OrchestratorTurn, "", ""},
      {97, Rule::Depends, "Only the user adds tasks to the queue or removes them.", "follow"},
      {93, Rule::UserOnly, "Only the user pauses or answers automations.", ""},
      {95, Rule::UserOnly, "Only the user pauses or answers automations.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const vorod::RequestRow* row = vorod::request_row(c.index);
    // Fatal, unlike the checks below it, because row is dereferenced next.
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(c.rule, row->rule);
    EXPECT_EQ(c.user_only, row->user_only);
    EXPECT_EQ(c.targets, row->targets);
  }
}

TEST(RequestRules, RefusalsAnsweredInTheRequestsOwnReply) {
  // Filled in ascending index order, so the expected list below must stay sorted. A kind that
  // gains or loses its own reply has to be added to or taken out of that list.
  std::vector<std::uint32_t> own;
  for (std::uint32_t i = 0; i < vorod::kRequestKinds; ++i) {
    if (vorod::request_row(i)->refusal == vorod::Refusal::OwnReply) own.push_back(i);
  }
  EXPECT_EQ((std::vector<std::uint32_t>{56, 70, 74, 102, 108, 110, 111, 114, 115, 117, 118, 120, 121, 129, 165}),
            own);
  // The reply's name need not resemble the request's: 110 is McpSignIn, and its refusal travels in
  // MarketProgress.
  EXPECT_EQ("MarketProgress", vorod::request_row(110)->reply);
  EXPECT_EQ(vorod::Refusal::Silent, vorod::request_row(vorod::kHookEvent)->refusal);
  EXPECT_EQ(vorod::Refusal::Permission, vorod::request_row(vorod::kAnswerPermission)->refusal);
}

// Two ids that differ in their first byte, so a rule that returns the wrong session, or swaps two,
// fails the comparison.
const proto::SessionId kA = [] { proto::SessionId id; id.bytes = {1}; return id; }();
const proto::SessionId kB = [] { proto::SessionId id; id.bytes = {2}; return id; }();

// The index selects the code and the caller supplies the sessions, which come back in the
// Requirement. Kinds such as 1 and 163 are asked for without any sessions.
TEST(RequestRules, FixedRequirementsCarryTheirSessionsOrText) {
  Requirement kill = vorod::fixed_requirement(7, {kA});
  EXPECT_EQ(Code::Targets, kill.code);
  EXPECT_EQ(std::vector<proto::SessionId>{kA}, kill.sessions);
  Requirement pick = vorod::fixed_requirement(22, {kA, kB});
  // Vector equality also checks order, so the sessions must come back as they were passed, kA
  // before kB.
  EXPECT_EQ((std::vector<proto::SessionId>{kA, kB}), pick.sessions);
  EXPECT_EQ(Code::OwnHook, vorod::fixed_requirement(13, {kA}).code);
  EXPECT_EQ(Code::OrchestratorTurn, vorod::fixed_requirement(163).code);
  EXPECT_EQ(Code::Anyone, vorod::fixed_requirement(1).code);
  // Index 16 is SetTheme. For a user-only row the Requirement carries the sentence to show, here
  // in English because no language override is set.
  Requirement theme = vorod::fixed_requirement(16);
  EXPECT_EQ(Code::UserOnly, theme.code);
  EXPECT_EQ("Only the user changes the theme.", theme.text);
}

// The same index gives a different sentence under each override, so the language has to be set
// before fixed_requirement is called.
TEST(RequestRules, UserOnlyTextIsTranslated) {
  i18n::set_thread_override(i18n::Lang::Es);
  EXPECT_EQ("Solo el usuario cambia el tema.", vorod::fixed_requirement(16).text);
  i18n::set_thread_override(i18n::Lang::PtBr);
  EXPECT_EQ("Só o usuário muda o tema.", vorod::fixed_requirement(16).text);
  // Without this the override would outlive the test, and later ones that compare English
  // sentences on this thread would fail. The checks above are non-fatal, so this line is reached
  // even when they fail.
  i18n::clear_thread_override();
}

// Pairs up requests of the same kind whose contents lead to different codes. An optional argument
// tells "not given" from "given as false": share_panel_rule(nullopt, false) asks for nothing and
// is open to anyone, while share_panel_rule(false, false) turns sharing off and is left to the
// user.
TEST(RequestRules, RulesThatDependOnTheRequest) {
  struct Case {
    const char* name;
    // Computed while the table is being built, so the rule functions have all run before the first
    // comparison.
    Requirement got;
    Code code;
    std::vector<proto::SessionId> sessions;
    // Usually empty unless the code is UserOnly, but service_call_rule returns its sentence with
    // SelfOnly too, where post_to_board_rule leaves it empty.
    const char* text;
  };
  // Some rows fix which input wins. A pipeline that is queued and also follows kA yields UserOnly
  // with no sessions, so queuing outranks the target. For artifacts the secret flag matters for
  // kind 2, which moves from Anyone to UserOnly, but not for kind 0, which stays open with the
  // flag set; kinds 3 and 10 are left to the user even without it.
  const Case cases[] = {
      {"phone access, status", vorod::set_phone_access_rule(false), Code::Anyone, {}, ""},
      {"phone access, change", vorod::set_phone_access_rule(true), Code::UserOnly, {},
       "Only the user turns phone access on or off."},
      {"board as an agent", vorod::post_to_board_rule(kA), Code::SelfOnly, {kA}, ""},
      {"board as the user", vorod::post_to_board_rule(std::nullopt), Code::UserOnly, {},
       "Only the user writes on the board on their own behalf."},
      {"awake, recheck", vorod::set_awake_rule(true), Code::Anyone, {}, ""},
      {"awake, change", vorod::set_awake_rule(false), Code::UserOnly, {},
       "Only the user changes how the computer stays awake."},
      {"service for an agent", vorod::service_call_rule(kB), Code::SelfOnly, {kB},
       "Only the user touches the services on their own behalf."},
      {"service for the user", vorod::service_call_rule(std::nullopt), Code::UserOnly, {},
       "Only the user touches the services on their own behalf."},
      {"panel, nothing asked", vorod::share_panel_rule(std::nullopt, false), Code::Anyone, {}, ""},
      {"panel, share off", vorod::share_panel_rule(false, false), Code::UserOnly, {},
       "Only the user shows the panel to other devices or changes its key."},
      {"panel, new key", vorod::share_panel_rule(std::nullopt, true), Code::UserOnly, {},
       "Only the user shows the panel to other devices or changes its key."},
      {"pipeline, queued", vorod::run_pipeline_rule(true, kA), Code::UserOnly, {},
       "Only the user adds tasks to the queue or removes them."},
      {"pipeline, following", vorod::run_pipeline_rule(false, kA), Code::Targets, {kA}, ""},
      {"pipeline, plain", vorod::run_pipeline_rule(false, std::nullopt), Code::Anyone, {}, ""},
      {"pipeline, cancel", vorod::control_pipeline_rule(true), Code::Anyone, {}, ""},
      {"pipeline, confirm", vorod::control_pipeline_rule(false), Code::UserOnly, {},
       "Only the user chooses, confirms, repeats or skips pipeline steps."},
      {"bench, probe", vorod::bench_rule(false), Code::Anyone, {}, ""},
      {"bench, install", vorod::bench_rule(true), Code::UserOnly, {},
       "Only the user downloads bench components (the AXe helper, the simulator's iOS)."},
      {"artifact, list", vorod::artifact_call_rule(0, true), Code::Anyone, {}, ""},
      {"artifact, read", vorod::artifact_call_rule(1, false), Code::Anyone, {}, ""},
      {"artifact, publish", vorod::artifact_call_rule(2, false), Code::Anyone, {}, ""},
      {"artifact, publish a secret", vorod::artifact_call_rule(2, true), Code::UserOnly, {},
       "Only the user shares, deletes, restores or changes artifacts, and publishes one that seems to hold a secret."},
      {"artifact, delete", vorod::artifact_call_rule(3, false), Code::UserOnly, {},
       "Only the user shares, deletes, restores or changes artifacts, and publishes one that seems to hold a secret."},
      {"artifact, last kind", vorod::artifact_call_rule(10, false), Code::UserOnly, {},
       "Only the user shares, deletes, restores or changes artifacts, and publishes one that seems to hold a secret."},
  };
  for (const Case& c : cases) {
    // The rows share their checks, so this name is what tells a reader which one failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.code, c.got.code);
    EXPECT_EQ(c.sessions, c.got.sessions);
    EXPECT_EQ(c.text, c.got.text);
  }
}

}  // namespace
