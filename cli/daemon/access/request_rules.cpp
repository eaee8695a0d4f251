/*
 * Maps a request's wire index, or a few of its payload values, to the Requirement its caller has
 * to meet. The refusal sentences feed the table kRows; request_row() finds a row by position, and
 * fixed_requirement() turns its rule into a code, the session ids it was given and, for user-only
 * rows, a translated sentence. Rows marked Depends take another path: a small function near the
 * end picks between the possible answers from plain values and takes its sentence straight from
 * the constants. Nothing here knows who the caller is, and the only state is constant.
 */
#include "cli/daemon/access/request_rules.h"

#include <array>
#include <cassert>

#include "core/i18n.h"

namespace vorod {
namespace {

// The refusals of the user-only requests, in English; translated when a
// requirement is made.
constexpr std::string_view kReadOrPinned = "Only the user marks agents as read or pinned.";
// Like the other sentences, this is a view of a string literal, which lives as long as the
// program, so a row can hold it without owning it. The English sentence itself is what
// translate_in() receives, with no separate key, so look at i18n::cli_table when rewording one.
constexpr std::string_view kTheme = "Only the user changes the theme.";
constexpr std::string_view kShutdown = "Only the user shuts down the daemon or all agents.";
// Named twice: by row 20 and by set_phone_access_rule(). The other Depends rows work the same way,
// as their functions name the constant themselves, so changing the row alone leaves the sentence
// in the Requirement as it was.
constexpr std::string_view kPhoneAccess = "Only the user turns phone access on or off.";
constexpr std::string_view kFocusApp = "Only the user brings the app to the front.";
// Shared by adding, removing, pausing and running (rows 30, 31, 50 and 51), so the wording has to
// fit all four. Listing routines, row 32, is open to anyone.
constexpr std::string_view kRoutines = "Only the user creates, changes, pauses, runs or deletes routines.";
// The second half tells a refused agent which way is open to it. kDevice, kWindow and kDebug do
// the same by naming tools, so these sentences have to follow when a tool is renamed.
constexpr std::string_view kShip =
    "Only the user ships an agent's work through Voro; the agent uses git and gh with its own permissions.";
constexpr std::string_view kCleanWorktrees = "Only the user cleans up worktrees.";
// Row 38 is the one row with Refusal::Permission, so the connection answers it with an explanation
// of its own; this sentence still ends up in the Requirement's text.
constexpr std::string_view kPermissions = "Only the user answers permission requests.";
constexpr std::string_view kBoard = "Only the user writes on the board on their own behalf.";
// Four rows share this: 45, 46, 123 and the pipeline row 97, where it applies only when the run
// asks to be queued.
constexpr std::string_view kQueue = "Only the user adds tasks to the queue or removes them.";
constexpr std::string_view kCloud = "Only the user signs in, signs out or ends devices on Voro Cloud.";
// Row 56 carries this inside an AiCredential reply instead of an Error, so a client waiting for
// that reply still gets one.
constexpr std::string_view kCloudCredential = "Only the Voro app asks for the Cloud credential.";
// Covers rows 62, 64, 65, 67 and 68. The rest of the range from 57 to 68, such as CentralPlan and
// CentralSearch, is open to anyone.
constexpr std::string_view kCentral = "Only the user changes the AI settings (Central).";
constexpr std::string_view kAwake = "Only the user changes how the Mac stays awake.";
// Goes with opening and input, rows 71 and 73. LiveAck, the row between them, is open to anyone.
constexpr std::string_view kLive = "Only the user follows and uses an agent's live page or device.";
constexpr std::string_view kServices = "Only the user touches the services on their own behalf.";
constexpr std::string_view kOnScreen = "Only the user's app says what is on screen.";
constexpr std::string_view kAdmitPanel = "Only the user lets a panel in.";
constexpr std::string_view kSharePanel = "Only the user shows the panel to other devices or changes its key.";
// Here even looking is the user's: row 81 lists the servers and carries this sentence, as do rows
// 82, 83 and 110. Listing and calling the tools, rows 79 and 80, stays open.
constexpr std::string_view kMcpServers =
    "Only the user installs, changes, removes or views the configuration of Voro's MCP servers.";
constexpr std::string_view kQuestions =
    "Only the user answers the agents' questions: in the app, the island, the phone or a terminal outside Voro.";
// Applies to row 86 only; ListSecrets, row 85, is open to anyone.
constexpr std::string_view kSecrets = "Only the user saves or deletes vault secrets.";
constexpr std::string_view kNoticed = "Only the user answers what Voro noticed.";
constexpr std::string_view kKeepLine = "Only the user chooses which multiverse line to keep.";
// For rows 93 and 95. Listing automations and simulating a rule, rows 92 and 94, need no user.
constexpr std::string_view kAutomations = "Only the user pauses or answers automations.";
constexpr std::string_view kPipelineSteps =
    "Only the user chooses, confirms, repeats or skips pipeline steps.";
constexpr std::string_view kClis = "Only the user installs, updates or pins the agents' CLIs.";
constexpr std::string_view kDevice =
    "Only the user uses the buttons of an agent's device; the agent uses the voro_device_* tools.";
constexpr std::string_view kBench =
    "Only the user downloads bench components (the AXe helper, the simulator's iOS).";
constexpr std::string_view kMemory = "Only the user changes what the fleet remembers.";
// Rows 107 to 109 are refused in two ways: InstallStoreItem gets a failed MarketProgress, while
// browsing and removing get a plain Error.
constexpr std::string_view kStore = "Only the user searches, installs, updates or removes Store items.";
// Rows 111 to 115. Installing and enabling are refused with an Error; reviewing, rendering a panel
// and running a command get the sentence inside their own reply types.
constexpr std::string_view kExtensions = "Only the user installs, turns on and uses extensions.";
constexpr std::string_view kBrowserSettings =
    "Only the user views or changes the allowed sites, saved logins and the browser's visual audit.";
constexpr std::string_view kWindow =
    "Only the user grants, revokes or takes over an agent's app window; the agent asks for one with voro_window_list.";
constexpr std::string_view kHttpCollection = "Only the user saves requests to the project's collection.";
constexpr std::string_view kPointing = "Only the user points at page elements and asks something about them.";
constexpr std::string_view kPickCli = "Only the user decides whether Voro picks the agents' CLI.";
constexpr std::string_view kAutopilot = "Only the user turns autopilot on or off.";
constexpr std::string_view kDuplicates =
    "Only the user merges, ends or pits against each other agents doing duplicate work.";
constexpr std::string_view kDebug =
    "Only the user takes over, drives or hands back an agent's debugging; the agent uses voro_debug in its own "
    "session.";
// Used by rows 130 to 139, 141, 143, 144 and 147. Rows 140, 142, 145 and 146 sit among them and
// are open to anyone, so the rule of a neighbouring row is no guide when adding one.
constexpr std::string_view kFleet = "Only the user touches the fleet's machines.";
// Rows 151 to 153. Creating an operation, row 150, is open to anyone, so an agent can prepare one
// that only the user can set going.
constexpr std::string_view kOperations = "Only the user runs, stops or undoes an operation.";
constexpr std::string_view kMoving = "Only the user moves an agent to another machine.";
constexpr std::string_view kPhones = "Only the user pairs or removes phones.";
constexpr std::string_view kProjectFiles = "Only the user picks files in the app's composers.";
// For rows 161 and 162. The two requests after them, 163 and 164, use Rule::OrchestratorTurn
// instead and have no sentence in the table.
constexpr std::string_view kOrchestrator = "Only the user talks to the Orchestrator.";
// Has to fit both cases that artifact_call_rule() closes: a call that changes artifacts, and a
// publish that asks to let a possible secret through.
constexpr std::string_view kArtifacts =
    "Only the user shares, deletes, restores or changes artifacts, and publishes one that seems to hold a secret.";
constexpr std::string_view kApprovals = "Only the user approves browsers.";
constexpr std::string_view kUsageDays =
    "Only the user and the fleet's machines read this machine's usage statistics.";
constexpr std::string_view kAccountMachines = "Only the user manages the account's machines.";

// The position in the array is the wire index; the numbers at the line ends are only comments, and
// a row put in the middle would shift the rule of each one after it. Rows and kRequestKinds have
// to grow together: too many rows do not compile, but too few do, and the tail would be filled
// with nameless rows of Rule::Anyone. The fourth column must spell the payload's field names
// exactly, separated by commas, and the last must match a name that refusal_reply() knows.
constexpr std::array<RequestRow, kRequestKinds> kRows = {{
    {"Hello", Rule::Anyone, "", "", Refusal::Error, ""},  // 0
    {"ListSessions", Rule::Anyone, "", "", Refusal::Error, ""},  // 1
    {"CreateSession", Rule::Anyone, "", "", Refusal::Error, ""},  // 2
    {"Attach", Rule::Anyone, "", "", Refusal::Error, ""},  // 3
    {"Detach", Rule::Anyone, "", "", Refusal::Error, ""},  // 4
    {"Input", Rule::Anyone, "", "", Refusal::Error, ""},  // 5
    {"Resize", Rule::Anyone, "", "", Refusal::Error, ""},  // 6
    {"Kill", Rule::Targets, "", "id", Refusal::Error, ""},  // 7
    {"Remove", Rule::Targets, "", "id", Refusal::Error, ""},  // 8
    {"Rename", Rule::Targets, "", "id", Refusal::Error, ""},  // 9
    {"SetPinned", Rule::UserOnly, kReadOrPinned, "", Refusal::Error, ""},  // 10
    {"MarkRead", Rule::UserOnly, kReadOrPinned, "", Refusal::Error, ""},  // 11
    {"Restart", Rule::Targets, "", "id", Refusal::Error, ""},  // 12
    {"HookEvent", Rule::OwnHook, "", "id", Refusal::Silent, ""},  // 13
    {"Capture", Rule::Anyone, "", "", Refusal::Error, ""},  // 14
    {"History", Rule::Anyone, "", "", Refusal::Error, ""},  // 15
    {"SetTheme", Rule::UserOnly, kTheme, "", Refusal::Error, ""},  // 16
    {"Shutdown", Rule::UserOnly, kShutdown, "", Refusal::Error, ""},  // 17
    {"Ping", Rule::Anyone, "", "", Refusal::Error, ""},  // 18
    {"ListAgents", Rule::Anyone, "", "", Refusal::Error, ""},  // 19
    {"SetPhoneAccess", Rule::Depends, kPhoneAccess, "", Refusal::Error, ""},  // 20
    {"FocusApp", Rule::UserOnly, kFocusApp, "", Refusal::Error, ""},  // 21
    {"Pick", Rule::Targets, "", "winner, losers", Refusal::Error, ""},  // 22
    {"Search", Rule::Anyone, "", "", Refusal::Error, ""},  // 23
    {"Merge", Rule::Targets, "", "ids", Refusal::Error, ""},  // 24
    {"RestoreTurn", Rule::Targets, "", "id", Refusal::Error, ""},  // 25
    {"Timeline", Rule::Anyone, "", "", Refusal::Error, ""},  // 26
    {"Review", Rule::SelfOnly, "", "id", Refusal::Error, ""},  // 27
    {"SendText", Rule::Anyone, "", "", Refusal::Error, ""},  // 28
    {"Handoff", Rule::Targets, "", "id", Refusal::Error, ""},  // 29
    {"AddRoutine", Rule::UserOnly, kRoutines, "", Refusal::Error, ""},  // 30
    {"RemoveRoutine", Rule::UserOnly, kRoutines, "", Refusal::Error, ""},  // 31
    {"ListRoutines", Rule::Anyone, "", "", Refusal::Error, ""},  // 32
    {"Digest", Rule::Anyone, "", "", Refusal::Error, ""},  // 33
    {"SetQueue", Rule::Anyone, "", "", Refusal::Error, ""},  // 34
    {"Ship", Rule::UserOnly, kShip, "", Refusal::Error, ""},  // 35
    {"ListWorktrees", Rule::Anyone, "", "", Refusal::Error, ""},  // 36
    {"CleanWorktrees", Rule::UserOnly, kCleanWorktrees, "", Refusal::Error, ""},  // 37
    {"AnswerPermission", Rule::UserOnly, kPermissions, "", Refusal::Permission, ""},  // 38
    {"PostToBoard", Rule::Depends, kBoard, "agent", Refusal::Error, ""},  // 39
    {"ReadBoard", Rule::Anyone, "", "", Refusal::Error, ""},  // 40
    {"SetPlan", Rule::SelfOnly, "", "id", Refusal::Error, ""},  // 41
    {"AskFleet", Rule::Anyone, "", "", Refusal::Error, ""},  // 42
    {"RunCheck", Rule::Targets, "", "id", Refusal::Error, ""},  // 43
    {"SyncSession", Rule::Targets, "", "id", Refusal::Error, ""},  // 44
    {"QueueTask", Rule::UserOnly, kQueue, "", Refusal::Error, ""},  // 45
    {"RemoveTask", Rule::UserOnly, kQueue, "", Refusal::Error, ""},  // 46
    {"ListTasks", Rule::Anyone, "", "", Refusal::Error, ""},  // 47
    {"GetChat", Rule::Anyone, "", "", Refusal::Error, ""},  // 48
    {"GetLimits", Rule::Anyone, "", "", Refusal::Error, ""},  // 49
    {"SetRoutinePaused", Rule::UserOnly, kRoutines, "", Refusal::Error, ""},  // 50
    {"RunRoutine", Rule::UserOnly, kRoutines, "", Refusal::Error, ""},  // 51
    {"CloudLogin", Rule::UserOnly, kCloud, "", Refusal::Error, ""},  // 52
    {"CloudLogout", Rule::UserOnly, kCloud, "", Refusal::Error, ""},  // 53
    {"GetCloudAccount", Rule::Anyone, "", "", Refusal::Error, ""},  // 54
    {"EndCloudDevice", Rule::UserOnly, kCloud, "", Refusal::Error, ""},  // 55
    {"GetAiCredential", Rule::UserOnly, kCloudCredential, "", Refusal::OwnReply, "AiCredential"},  // 56
    {"CentralIndex", Rule::Anyone, "", "", Refusal::Error, ""},  // 57
    {"CentralOp58", Rule::Anyone, "", "", Refusal::Error, ""},  // 58
    {"CentralOp59", Rule::Anyone, "", "", Refusal::Error, ""},  // 59
    {"CentralDoc", Rule::Anyone, "", "", Refusal::Error, ""},  // 60
    {"CentralPlan", Rule::Anyone, "", "", Refusal::Error, ""},  // 61
    {"CentralApply", Rule::UserOnly, kCentral, "", Refusal::Error, ""},  // 62
    {"CentralVersions", Rule::Anyone, "", "", Refusal::Error, ""},  // 63
    {"CentralRestore", Rule::UserOnly, kCentral, "", Refusal::Error, ""},  // 64
    {"CentralUndo", Rule::UserOnly, kCentral, "", Refusal::Error, ""},  // 65
    {"CentralSearch", Rule::Anyone, "", "", Refusal::Error, ""},  // 66
    {"CentralOp67", Rule::UserOnly, kCentral, "", Refusal::Error, ""},  // 67
    {"CentralOp68", Rule::UserOnly, kCentral, "", Refusal::Error, ""},  // 68
    {"SetAwake", Rule::Depends, kAwake, "", Refusal::Error, ""},  // 69
    {"BrowserCall", Rule::SelfOnly, "", "agent", Refusal::OwnReply, "BrowserResult"},  // 70
    {"LiveOpen", Rule::UserOnly, kLive, "", Refusal::Error, ""},  // 71
    {"LiveAck", Rule::Anyone, "", "", Refusal::Error, ""},  // 72
    {"LiveInput", Rule::UserOnly, kLive, "", Refusal::Error, ""},  // 73
    {"ServiceCall", Rule::Depends, kServices, "agent", Refusal::OwnReply, "ServiceResult"},  // 74
    {"ListServices", Rule::Anyone, "", "", Refusal::Error, ""},  // 75
    {"SetOnScreen", Rule::UserOnly, kOnScreen, "", Refusal::Error, ""},  // 76
    {"AdmitPanel", Rule::UserOnly, kAdmitPanel, "", Refusal::Error, ""},  // 77
    {"SharePanel", Rule::Depends, kSharePanel, "", Refusal::Error, ""},  // 78
    {"ListMcpTools", Rule::Anyone, "", "", Refusal::Error, ""},  // 79
    {"CallMcpTool", Rule::Anyone, "", "", Refusal::Error, ""},  // 80
    {"ListMcpServers", Rule::UserOnly, kMcpServers, "", Refusal::Error, ""},  // 81
    {"AddMcpServer", Rule::UserOnly, kMcpServers, "", Refusal::Error, ""},  // 82
    {"RemoveMcpServer", Rule::UserOnly, kMcpServers, "", Refusal::Error, ""},  // 83
    {"AnswerQuestion", Rule::UserOnly, kQuestions, "", Refusal::Error, ""},  // 84
    {"ListSecrets", Rule::Anyone, "", "", Refusal::Error, ""},  // 85
    {"SetSecrets", Rule::UserOnly, kSecrets, "", Refusal::Error, ""},  // 86
    {"GetConflictDetail", Rule::Anyone, "", "", Refusal::Error, ""},  // 87
    {"ActOnSignal", Rule::UserOnly, kNoticed, "", Refusal::Error, ""},  // 88
    {"ForkSession", Rule::SelfOnly, "", "id", Refusal::Error, ""},  // 89
    {"KeepLine", Rule::UserOnly, kKeepLine, "", Refusal::Error, ""},  // 90
    {"Preflight", Rule::Anyone, "", "", Refusal::Error, ""},  // 91
    {"ListAutomations", Rule::Anyone, "", "", Refusal::Error, ""},  // 92
    {"PauseAutomation", Rule::UserOnly, kAutomations, "", Refusal::Error, ""},  // 93
    {"SimulateRule", Rule::Anyone, "", "", Refusal::Error, ""},  // 94
    {"AnswerAutomation", Rule::UserOnly, kAutomations, "", Refusal::Error, ""},  // 95
    {"Emit", Rule::Anyone, "", "", Refusal::Error, ""},  // 96
    {"RunPipeline", Rule::Depends, kQueue, "follow", Refusal::Error, ""},  // 97
    {"ListPipelineRuns", Rule::Anyone, "", "", Refusal::Error, ""},  // 98
    {"ControlPipeline", Rule::Depends, kPipelineSteps, "", Refusal::Error, ""},  // 99
    {"ListClis", Rule::Anyone, "", "", Refusal::Error, ""},  // 100
    {"CliAction", Rule::UserOnly, kClis, "", Refusal::Error, ""},  // 101
    {"DeviceCall", Rule::UserOnly, kDevice, "", Refusal::OwnReply, "DeviceResult"},  // 102
    {"Bench", Rule::Depends, kBench, "", Refusal::Error, ""},  // 103
    {"ListMemories", Rule::Anyone, "", "", Refusal::Error, ""},  // 104
    {"EditMemory", Rule::UserOnly, kMemory, "", Refusal::Error, ""},  // 105
    {"MemoryCards", Rule::Anyone, "", "", Refusal::Error, ""},  // 106
    {"BrowseStore", Rule::UserOnly, kStore, "", Refusal::Error, ""},  // 107
    {"InstallStoreItem", Rule::UserOnly, kStore, "", Refusal::OwnReply, "MarketProgress"},  // 108
    {"RemoveStoreItem", Rule::UserOnly, kStore, "", Refusal::Error, ""},  // 109
    {"McpSignIn", Rule::UserOnly, kMcpServers, "", Refusal::OwnReply, "MarketProgress"},  // 110
    {"ReviewPlugin", Rule::UserOnly, kExtensions, "", Refusal::OwnReply, "PluginReview"},  // 111
    {"InstallPlugin", Rule::UserOnly, kExtensions, "", Refusal::Error, ""},  // 112
    {"EnablePlugin", Rule::UserOnly, kExtensions, "", Refusal::Error, ""},  // 113
    {"RenderPluginPanel", Rule::UserOnly, kExtensions, "", Refusal::OwnReply, "PluginPanel"},  // 114
    {"RunPluginCommand", Rule::UserOnly, kExtensions, "", Refusal::OwnReply, "PluginOutcome"},  // 115
    {"BrowserSettings", Rule::UserOnly, kBrowserSettings, "", Refusal::Error, ""},  // 116
    {"WindowCall", Rule::UserOnly, kWindow, "", Refusal::OwnReply, "WindowResult"},  // 117
    {"HttpCall", Rule::SelfOnly, "", "id", Refusal::OwnReply, "HttpResult"},  // 118
    {"SaveHttpRequest", Rule::UserOnly, kHttpCollection, "", Refusal::Error, ""},  // 119
    {"PointAt", Rule::UserOnly, kPointing, "", Refusal::OwnReply, "Pointed"},  // 120
    {"SendPoint", Rule::UserOnly, kPointing, "", Refusal::OwnReply, "PointSent"},  // 121
    {"RoutePrompt", Rule::Anyone, "", "", Refusal::Error, ""},  // 122
    {"AddPilotTask", Rule::UserOnly, kQueue, "", Refusal::Error, ""},  // 123
    {"TogglePickCli", Rule::UserOnly, kPickCli, "", Refusal::Error, ""},  // 124
    {"ToggleAutopilot", Rule::UserOnly, kAutopilot, "", Refusal::Error, ""},  // 125
    {"GetPilot", Rule::Anyone, "", "", Refusal::Error, ""},  // 126
    {"GetDomains", Rule::SelfOnly, "", "id", Refusal::Error, ""},  // 127
    {"ActOnDuplicate", Rule::UserOnly, kDuplicates, "", Refusal::Error, ""},  // 128
    {"DebugCall", Rule::UserOnly, kDebug, "", Refusal::OwnReply, "DebugResult"},  // 129
    {"ListMachines", Rule::UserOnly, kFleet, "", Refusal::Error, ""},  // 130
    {"AddMachine", Rule::UserOnly, kFleet, "", Refusal::Error, ""},  // 131
    {"RemoveMachine", Rule::UserOnly, kFleet, "", Refusal::Error, ""},  // 132
    {"InstallMachine", Rule::UserOnly, kFleet, "", Refusal::Error, ""},  // 133
    {"ListSshHosts", Rule::UserOnly, kFleet, "", Refusal::Error, ""},  // 134
    {"OpenPort", Rule::UserOnly, kFleet, "", Refusal::Error, ""},  // 135
    {"FleetOp136", Rule::UserOnly, kFleet, "", Refusal::Error, ""},  // 136
    {"AddPeer", Rule::UserOnly, kFleet, "", Refusal::Error, ""},  // 137
    {"RemovePeer", Rule::UserOnly, kFleet, "", Refusal::Error, ""},  // 138
    {"FleetOp139", Rule::UserOnly, kFleet, "", Refusal::Error, ""},  // 139
    {"ListStations", Rule::Anyone, "", "", Refusal::Error, ""},  // 140
    {"SetStations", Rule::UserOnly, kFleet, "", Refusal::Error, ""},  // 141
    {"ListStationRules", Rule::Anyone, "", "", Refusal::Error, ""},  // 142
    {"AddStationRule", Rule::UserOnly, kFleet, "", Refusal::Error, ""},  // 143
    {"RemoveStationRule", Rule::UserOnly, kFleet, "", Refusal::Error, ""},  // 144
    {"SetCallerLabel", Rule::Anyone, "", "", Refusal::Error, ""},  // 145
    {"RunOnStation", Rule::Anyone, "", "", Refusal::Error, ""},  // 146
    {"ListOpenQuestions", Rule::UserOnly, kFleet, "", Refusal::Error, ""},  // 147
    {"GetStats", Rule::Anyone, "", "", Refusal::Error, ""},  // 148
    {"ListOperations", Rule::Anyone, "", "", Refusal::Error, ""},  // 149
    {"CreateOperation", Rule::Anyone, "", "", Refusal::Error, ""},  // 150
    {"RunOperation", Rule::UserOnly, kOperations, "", Refusal::Error, ""},  // 151
    {"CancelOperation", Rule::UserOnly, kOperations, "", Refusal::Error, ""},  // 152
    {"UndoOperation", Rule::UserOnly, kOperations, "", Refusal::Error, ""},  // 153
    {"ContinueOnMachine", Rule::UserOnly, kMoving, "", Refusal::Error, ""},  // 154
    {"PackSession", Rule::UserOnly, kMoving, "", Refusal::Error, ""},  // 155
    {"UnpackSession", Rule::UserOnly, kMoving, "", Refusal::Error, ""},  // 156
    {"PairPhone", Rule::UserOnly, kPhones, "", Refusal::Error, ""},  // 157
    {"RemovePhone", Rule::UserOnly, kPhones, "", Refusal::Error, ""},  // 158
    {"FollowSubagent", Rule::Anyone, "", "", Refusal::Error, ""},  // 159
    {"ProjectFiles", Rule::UserOnly, kProjectFiles, "", Refusal::Error, ""},  // 160
    {"TellOrchestrator", Rule::UserOnly, kOrchestrator, "", Refusal::Error, ""},  // 161
    {"GetOrchestrator", Rule::UserOnly, kOrchestrator, "", Refusal::Error, ""},  // 162
    {"OrchestratorSay", Rule::OrchestratorTurn, "", "", Refusal::Error, ""},  // 163
    {"OrchestratorPlan", Rule::OrchestratorTurn, "", "", Refusal::Error, ""},  // 164
    {"ArtifactCall", Rule::Depends, kArtifacts, "", Refusal::OwnReply, "ArtifactResult"},  // 165
    {"ListClientApprovals", Rule::UserOnly, kApprovals, "", Refusal::Error, ""},  // 166
    {"ClaimClientApproval", Rule::UserOnly, kApprovals, "", Refusal::Error, ""},  // 167
    {"AnswerClientApproval", Rule::UserOnly, kApprovals, "", Refusal::Error, ""},  // 168
    {"GetUsageDays", Rule::UserOnly, kUsageDays, "", Refusal::Error, ""},  // 169
    {"ListAccountMachines", Rule::UserOnly, kAccountMachines, "", Refusal::Error, ""},  // 170
    {"RenameAccountMachine", Rule::UserOnly, kAccountMachines, "", Refusal::Error, ""},  // 171
    {"JoinAccountFleet", Rule::UserOnly, kAccountMachines, "", Refusal::Error, ""},  // 172
    {"GetCloudHandoff", Rule::UserOnly, kAccountMachines, "", Refusal::Error, ""},  // 173
}};

// The sentence is translated on each call and not when the table is built, so a change of language
// shows in the next Requirement. That happens before anyone has decided on the caller, so the text
// is there even when the request is then allowed. The sessions stay empty because only who is
// calling matters.
Requirement user_only(std::string_view english) {
  return {Code::UserOnly, {}, i18n::translate_in(i18n::cli_table, english)};
}

// An empty Requirement means open to anyone only because Code::Anyone is the default of `code`;
// another default would change the rule of each open request.
Requirement anyone() { return {}; }

// Leaves the text empty, so the Requirement brings no refusal sentence of its own.
// service_call_rule() needs one and therefore builds its Requirement by hand.
Requirement one_session(Code code, const proto::SessionId& id) { return {code, {id}, {}}; }

}  // namespace

// The span points into the constant table, so it stays valid for the whole run, and a place in it
// is the wire index.
std::span<const RequestRow> request_rows() { return kRows; }

// The bounds test comes before the lookup: index 173 gives the last row, while 174 and above give
// null. The pointer leads into the constant table and is not the caller's to free.
const RequestRow* request_row(std::uint32_t index) {
  return index < kRows.size() ? &kRows[index] : nullptr;
}

// Turns a row into what the caller is checked against. The ids are taken by value and moved on for
// Targets, SelfOnly and OwnHook; under the other rules they are dropped, as those do not depend on
// a target. Index 7 (Kill) with one id gives Code::Targets holding that id, while index 16
// (SetTheme) gives Code::UserOnly with no ids and the translated kTheme.
Requirement fixed_requirement(std::uint32_t index, std::vector<proto::SessionId> sessions) {
  const RequestRow* row = request_row(index);
  // Both halves are the caller's duty: the index must lie in the table, and a Depends row must go
  // to its own function. requirement_of() tests the rule before it comes here.
  assert(row && row->rule != Rule::Depends);
  // Translates by name instead of casting. Rule and Code agree in their first six values, but Rule
  // has Depends as a seventh, which no Code stands for.
  switch (row->rule) {
    case Rule::Anyone: return anyone();
    case Rule::Targets: return {Code::Targets, std::move(sessions), {}};
    case Rule::SelfOnly: return {Code::SelfOnly, std::move(sessions), {}};
    case Rule::OwnHook: return {Code::OwnHook, std::move(sessions), {}};
    case Rule::UserOnly: return user_only(row->user_only);
    case Rule::OrchestratorTurn: return {Code::OrchestratorTurn, {}, {}};
    case Rule::Depends: break;
  }
  return anyone();
}

// What counts is whether the request carries a value, not which one: turning access off needs the
// user as much as turning it on. Without a value the request is open to anyone.
Requirement set_phone_access_rule(bool has_value) { return has_value ? user_only(kPhoneAccess) : anyone(); }

// With an agent named, the post speaks for that session, so a calling agent has to be that very
// one. Without a name it would speak for the user, so only the user may send it.
Requirement post_to_board_rule(std::optional<proto::SessionId> agent) {
  return agent ? one_session(Code::SelfOnly, *agent) : user_only(kBoard);
}

// Mind the direction of the flag: true opens the request here and in control_pipeline_rule(),
// while in set_phone_access_rule() and bench_rule() true closes it.
Requirement set_awake_rule(bool recheck) { return recheck ? anyone() : user_only(kAwake); }

// Splits on the agent as post_to_board_rule() does, but the SelfOnly form carries a sentence too.
Requirement service_call_rule(std::optional<proto::SessionId> agent) {
  // An agent naming another agent, or a caller naming none, hears the same.
  if (agent) return {Code::SelfOnly, {*agent}, i18n::translate_in(i18n::cli_table, kServices)};
  return user_only(kServices);
}

// The optional is tested for being present, not for its value, so share = false needs the user
// just as share = true does. Only an empty `share` together with new_key = false is open to
// anyone.
Requirement share_panel_rule(std::optional<bool> share, bool new_key) {
  return share || new_key ? user_only(kSharePanel) : anyone();
}

// Three outcomes, tried in order of strictness: queueing is the user's, following a session needs
// rights over that session, and a run with neither is open to anyone.
Requirement run_pipeline_rule(bool queue, std::optional<proto::SessionId> follow) {
  // Has to come first: a request that both queues and follows must end up user-only, and testing
  // `follow` earlier would let an agent queue by naming its own session.
  if (queue) return user_only(kQueue);
  return follow ? one_session(Code::Targets, *follow) : anyone();
}

// Strict unless told otherwise: a kind of control added later counts as not cancelling and so
// stays with the user until the caller of this function says differently.
Requirement control_pipeline_rule(bool cancel) { return cancel ? anyone() : user_only(kPipelineSteps); }

// Only a request to install something needs the user. The caller passes whether the install field
// is present, so its content plays no part.
Requirement bench_rule(bool install) { return install ? user_only(kBench) : anyone(); }

// `call_index` is the position of the call among the alternatives of ArtifactCall, so moving an
// alternative there moves the border drawn here. The flag counts for index 2 alone: (1, true) and
// (2, false) are open to anyone, while (2, true) and (3, false) need the user. An alternative
// appended at the end is user-only from the start.
Requirement artifact_call_rule(std::uint32_t call_index, bool allow_secrets) {
  // Listing and reading are anyone's; publishing is too, unless it asks to
  // let through what looks like a secret; everything after changes artifacts.
  bool users_only = call_index >= 3 || (call_index == 2 && allow_secrets);
  return users_only ? user_only(kArtifacts) : anyone();
}

}  // namespace vorod
