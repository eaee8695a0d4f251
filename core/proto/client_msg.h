// core/proto/client_msg.h: ClientMsg, every request a client sends to the
// daemon: 174 kinds with wire indices 0 to 173, in the order below, which is
// the wire format (see core/proto/record.h for the encoding of enumerations
// with data). Each kind is a record nested here, its fields in wire order;
// a kind whose payload is one record written directly (CreateSession,
// SetTheme, SetAwake, AddMcpServer, QueueTask, AddPilotTask) wraps it as one
// unnamed value, which adds no bytes.
//
// Conventions of the fields: `id` of type SessionId is the session the
// request is about, `agent` of type SessionId the agent on whose behalf it
// is made, `request` a number chosen by the client and echoed in the `req`
// of the reply. Which callers may send which request is the dispatcher's
// business, not the decoder's.
//
// Decoding refuses an index of 174 or more (DecodeRefused) and ignores bytes
// after the request. Encoding fails only on a path that is not valid UTF-8
// (EncodeRefused). Secret values (SetSecrets, and the settings of store items
// and extensions, which may hold keys) are auth::Secret, never shown in debug
// texts.
//
// The codec is compiled in parts (client_msg_a.cpp, client_msg_b.cpp) so
// that no single file pays for all 174 kinds (core/proto/split.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/proto/artifacts.h"
#include "core/proto/automation.h"
#include "core/proto/awake_change.h"
#include "core/proto/browser.h"
#include "core/proto/browser_call.h"
#include "core/proto/central_parts.h"
#include "core/proto/cloud.h"
#include "core/proto/cli_action.h"
#include "core/proto/conflicts.h"
#include "core/proto/create_request.h"
#include "core/proto/debug_action.h"
#include "core/proto/device.h"
#include "core/proto/handoff.h"
#include "core/proto/handshake.h"
#include "core/proto/http.h"
#include "core/proto/ids.h"
#include "core/proto/live_input.h"
#include "core/proto/live_target.h"
#include "core/proto/mcp.h"
#include "core/proto/operation.h"
#include "core/proto/pipeline.h"
#include "core/proto/point.h"
#include "core/proto/questions.h"
#include "core/proto/queue.h"
#include "core/proto/record.h"
#include "core/proto/requests.h"
#include "core/proto/services.h"
#include "core/proto/session_parts.h"
#include "core/proto/split.h"
#include "core/proto/stations.h"
#include "core/proto/window.h"

namespace proto {

// A tagged union of requests: the nested records give the payload shapes, and the VORO_VARIANTS
// list at the end gives the indices. Many kinds share a shape (Detach, Kill, Restart and History
// hold one SessionId each), so the index is what tells their bytes apart. Reordering the list
// could therefore turn a Detach (4) into another valid request rather than into a decoding error.
struct ClientMsg {
  // Sessions and their terminals.
  using Hello = ::proto::Hello;
  // Declared without fields, so index 1 is the whole request; the other VORO_UNIT kinds work
  // alike, for example Ping (18) and GetPilot (126).
  VORO_UNIT(ListSessions);
  // `request` is a full CreateRequest here, not the echo number that other kinds carry under that
  // name. CreateRequest also travels in AddRoutine, QueueTask, Preflight and AddPilotTask, so a
  // change to its fields changes the bytes of five kinds.
  struct CreateSession {
    CreateRequest request;
    VORO_RECORD(CreateSession) { v(request); }
  };
  struct Attach {
    SessionId id;
    // Initialized because a plain integer member is otherwise indeterminate, while std::string,
    // std::vector and std::optional members construct themselves. The number and bool fields of
    // the other kinds have initializers for the same reason.
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    VORO_RECORD(Attach) {
      v("id", id);
      // Columns go before rows. Both have the same type, so swapping these two lines would still
      // compile, and a peer built with the old order would read an 80 by 24 terminal as 24 by 80.
      // Resize keeps the same order.
      v("cols", cols);
      v("rows", rows);
    }
  };
  struct Detach {
    SessionId id;
    VORO_RECORD(Detach) { v("id", id); }
  };
  struct Input {
    SessionId id;
    // Raw bytes rather than text, so what is typed or pasted need not be valid UTF-8; SendText
    // carries a std::string instead.
    wire::Bytes data;
    VORO_RECORD(Input) {
      v("id", id);
      v("data", data);
    }
  };
  struct Resize {
    SessionId id;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    VORO_RECORD(Resize) {
      v("id", id);
      v("cols", cols);
      v("rows", rows);
    }
  };
  struct Kill {
    SessionId id;
    VORO_RECORD(Kill) { v("id", id); }
  };
  struct Remove {
    SessionId id;
    // Starts false, so a request that fills in nothing but the session does not ask for the
    // worktree to be deleted.
    bool delete_worktree = false;
    VORO_RECORD(Remove) {
      v("id", id);
      v("delete_worktree", delete_worktree);
    }
  };
  struct Rename {
    SessionId id;
    // Absent and empty are two different messages: the optional can hold an empty string, so a
    // handler has to test for a value before it looks at the text.
    std::optional<std::string> name;
    VORO_RECORD(Rename) {
      v("id", id);
      v("name", name);
    }
  };
  struct SetPinned {
    SessionId id;
    bool pinned = false;
    VORO_RECORD(SetPinned) {
      v("id", id);
      v("pinned", pinned);
    }
  };
  struct MarkRead {
    SessionId id;
    VORO_RECORD(MarkRead) { v("id", id); }
  };
  struct Restart {
    SessionId id;
    VORO_RECORD(Restart) { v("id", id); }
  };
  struct HookEvent {  // the hook's JSON text as the agent CLI wrote it
    SessionId id;
    AgentKind agent_kind;
    // Carried as one string and not parsed by this record, so text that is not valid JSON still
    // decodes as a HookEvent, and the parse failure falls to whoever reads the field.
    std::string event;
    VORO_RECORD(HookEvent) {
      v("id", id);
      v("agent_kind", agent_kind);
      v("event", event);
    }
  };
  struct Capture {
    SessionId id;
    bool scrollback = false;
    VORO_RECORD(Capture) {
      v("id", id);
      v("scrollback", scrollback);
    }
  };
  struct History {
    SessionId id;
    VORO_RECORD(History) { v("id", id); }
  };
  struct SetTheme {
    ColorTheme theme;
    VORO_RECORD(SetTheme) { v(theme); }
  };
  struct Shutdown {
    bool stop_agents = false;
    VORO_RECORD(Shutdown) { v("stop_agents", stop_agents); }
  };
  VORO_UNIT(Ping);
  VORO_UNIT(ListAgents);
  struct SetPhoneAccess {
    // Three states can arrive: absent, false and true. Testing the optional itself tells whether a
    // value came, not which one: an optional that holds false still tests as true, so a handler
    // has to look at the contained value as well.
    std::optional<bool> enabled;
    VORO_RECORD(SetPhoneAccess) { v("enabled", enabled); }
  };
  struct FocusApp {
    // Without an id the request names no session, so a handler has to cover that case before it
    // uses the value. SetOnScreen has the same shape.
    std::optional<SessionId> id;
    VORO_RECORD(FocusApp) { v("id", id); }
  };

  // Working with several agents.
  struct Pick {
    SessionId winner;
    // A list beside the single winner, so one request settles a group of any size. The record sets
    // no minimum and does not compare ids: an empty list or a repeated id decodes like any other.
    std::vector<SessionId> losers;
    VORO_RECORD(Pick) {
      v("winner", winner);
      v("losers", losers);
    }
  };
  struct Search {
    std::string query;
    VORO_RECORD(Search) { v("query", query); }
  };
  struct Merge {
    // The vector keeps the sender's order, and a list of none or one decodes as well as a longer
    // one.
    std::vector<SessionId> ids;
    VORO_RECORD(Merge) { v("ids", ids); }
  };
  struct RestoreTurn {
    SessionId id;
    // Required here, while ForkSession has the same field as an optional.
    std::string point;
    VORO_RECORD(RestoreTurn) {
      v("id", id);
      v("point", point);
    }
  };
  struct Timeline {
    // A number, as in Digest. GetUsageDays has a `since` too, but there it is the text of a day,
    // so the two cannot be exchanged.
    std::uint64_t since = 0;
    VORO_RECORD(Timeline) { v("since", since); }
  };
  struct Review {
    SessionId id;
    AgentKind by;
    VORO_RECORD(Review) {
      v("id", id);
      v("by", by);
    }
  };
  struct SendText {
    // The recipients of one shared text: reaching three agents takes one request with three ids,
    // not three requests.
    std::vector<SessionId> ids;
    std::string text;
    VORO_RECORD(SendText) {
      v("ids", ids);
      v("text", text);
    }
  };
  struct Handoff {
    SessionId id;
    AgentKind to;
    std::optional<std::string> note;
    VORO_RECORD(Handoff) {
      v("id", id);
      v("to", to);
      v("note", note);
    }
  };
  struct AddRoutine {
    // Optional here but required in RemoveRoutine, SetRoutinePaused and RunRoutine. It is a string
    // and not a SessionId, so the convention that `id` is the session does not apply to it; the
    // same holds for the ids of tasks, operations and client approvals.
    std::optional<std::string> id;
    CreateRequest request;
    When when;
    ScheduleTarget target;
    bool replace_previous = false;
    VORO_RECORD(AddRoutine) {
      v("id", id);
      v("request", request);
      v("when", when);
      v("target", target);
      v("replace_previous", replace_previous);
    }
  };
  struct RemoveRoutine {
    std::string id;
    VORO_RECORD(RemoveRoutine) { v("id", id); }
  };
  VORO_UNIT(ListRoutines);
  struct Digest {
    std::uint64_t since = 0;
    VORO_RECORD(Digest) { v("since", since); }
  };
  struct SetQueue {
    SessionId id;
    // Sent in vector order. An empty vector is a valid value, so a handler has to expect a request
    // with no texts.
    std::vector<std::string> texts;
    VORO_RECORD(SetQueue) {
      v("id", id);
      v("texts", texts);
    }
  };
  struct Ship {
    SessionId id;
    bool draft = false;
    VORO_RECORD(Ship) {
      v("id", id);
      v("draft", draft);
    }
  };
  VORO_UNIT(ListWorktrees);
  struct CleanWorktrees {
    // One path that is not valid UTF-8 makes the encoding of the whole request fail, so the other
    // paths in the list are not sent either.
    std::vector<std::filesystem::path> paths;
    bool force = false;
    VORO_RECORD(CleanWorktrees) {
      v("paths", paths);
      v("force", force);
    }
  };
  struct AnswerPermission {
    SessionId id;
    // Starts false, so an answer whose verdict was not filled in refuses. AnswerAutomation's
    // `approve` and AnswerClientApproval's `allow` start the same way.
    bool allow = false;
    VORO_RECORD(AnswerPermission) {
      v("id", id);
      v("allow", allow);
    }
  };
  struct PostToBoard {
    std::filesystem::path project;
    // Absent when the post is made on no agent's behalf; the project is required in either case.
    std::optional<SessionId> agent;
    std::string text;
    VORO_RECORD(PostToBoard) {
      v("project", project);
      v("agent", agent);
      v("text", text);
    }
  };
  struct ReadBoard {
    std::filesystem::path project;
    VORO_RECORD(ReadBoard) { v("project", project); }
  };
  struct SetPlan {
    SessionId id;
    std::vector<PlanStep> steps;
    VORO_RECORD(SetPlan) {
      v("id", id);
      v("steps", steps);
    }
  };
  struct AskFleet {
    std::string question;
    VORO_RECORD(AskFleet) { v("question", question); }
  };
  struct RunCheck {
    SessionId id;
    VORO_RECORD(RunCheck) { v("id", id); }
  };
  struct SyncSession {
    SessionId id;
    VORO_RECORD(SyncSession) { v("id", id); }
  };
  struct QueueTask {
    CreateRequest request;
    VORO_RECORD(QueueTask) { v(request); }
  };
  struct RemoveTask {
    std::string id;
    VORO_RECORD(RemoveTask) { v("id", id); }
  };
  VORO_UNIT(ListTasks);
  struct GetChat {
    SessionId id;
    bool follow = false;
    VORO_RECORD(GetChat) {
      v("id", id);
      v("follow", follow);
    }
  };
  struct GetLimits {
    bool now = false;
    VORO_RECORD(GetLimits) { v("now", now); }
  };
  struct SetRoutinePaused {
    std::string id;
    bool paused = false;
    VORO_RECORD(SetRoutinePaused) {
      v("id", id);
      v("paused", paused);
    }
  };
  struct RunRoutine {
    std::string id;
    VORO_RECORD(RunRoutine) { v("id", id); }
  };

  // Cloud account and the configuration catalogue.
  struct CloudLogin {
    std::optional<std::string> cloud;
    VORO_RECORD(CloudLogin) { v("cloud", cloud); }
  };
  VORO_UNIT(CloudLogout);
  struct GetCloudAccount {
    bool refresh = false;
    VORO_RECORD(GetCloudAccount) { v("refresh", refresh); }
  };
  struct EndCloudDevice {
    Uuid device;
    VORO_RECORD(EndCloudDevice) { v("device", device); }
  };
  VORO_UNIT(GetAiCredential);
  VORO_UNIT(CentralIndex);
  // The number in the name equals the wire index, as it does for CentralOp59, CentralOp67,
  // CentralOp68, FleetOp136 and FleetOp139. A kind inserted earlier in the list would shift the
  // index and leave the name behind.
  VORO_UNIT(CentralOp58);
  VORO_UNIT(CentralOp59);
  // Where an edit begins: the fingerprint in the Doc is what a client puts into Change::base.
  // CentralPlan then sends the changes, the resulting Plan is shown to the user, and CentralApply
  // refers to that plan by its number.
  struct CentralDoc {
    central::ItemId item;
    VORO_RECORD(CentralDoc) { v("item", item); }
  };
  struct CentralPlan {
    // Several changes make up one plan. The item ids in them are compared byte for byte, and the
    // id of a Create change is not looked up, since its item does not exist yet.
    std::vector<central::Change> changes;
    VORO_RECORD(CentralPlan) { v("changes", changes); }
  };
  struct CentralApply {
    // The Plan::id that the daemon assigned. A plan keeps id 0 until it is registered, so the
    // default 0 stands for no registered plan and has to be replaced before sending.
    std::uint64_t plan = 0;
    VORO_RECORD(CentralApply) { v("plan", plan); }
  };
  struct CentralVersions {
    central::ItemId item;
    VORO_RECORD(CentralVersions) { v("item", item); }
  };
  struct CentralRestore {
    central::ItemId item;
    std::string version;
    VORO_RECORD(CentralRestore) {
      v("item", item);
      v("version", version);
    }
  };
  struct CentralUndo {
    std::string id;
    VORO_RECORD(CentralUndo) { v("id", id); }
  };
  struct CentralSearch {
    std::string query;
    VORO_RECORD(CentralSearch) { v("query", query); }
  };
  struct CentralOp67 {
    std::string arg;
    VORO_RECORD(CentralOp67) { v("arg", arg); }
  };
  struct CentralOp68 {
    std::string arg;
    VORO_RECORD(CentralOp68) { v("arg", arg); }
  };

  // Keep-awake, live views, services, panels, tool servers and secrets.
  struct SetAwake {
    AwakeChange change;
    VORO_RECORD(SetAwake) { v(change); }
  };
  // Inside this record the name BrowserCall means the record itself, so the payload type has to be
  // written ::proto::BrowserCall; unqualified, the member would have the still incomplete
  // enclosing type and not compile. LiveInput and ServiceCall need the same. The payload has an
  // index of its own: a click is 70 here and, after request and agent, 5 inside `call`.
  struct BrowserCall {
    std::uint64_t request = 0;
    SessionId agent;
    ::proto::BrowserCall call;
    VORO_RECORD(BrowserCall) {
      v("request", request);
      v("agent", agent);
      v("call", call);
    }
  };
  struct LiveOpen {
    // Ties the live requests together: LiveAck and LiveInput repeat the target, as none of the
    // three carries a separate number for the opened view.
    LiveTarget target;
    bool follow = false;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    VORO_RECORD(LiveOpen) {
      v("target", target);
      v("follow", follow);
      v("width", width);
      v("height", height);
    }
  };
  struct LiveAck {
    LiveTarget target;
    std::uint32_t seq = 0;
    VORO_RECORD(LiveAck) {
      v("target", target);
      v("seq", seq);
    }
  };
  struct LiveInput {
    LiveTarget target;
    ::proto::LiveInput input;
    VORO_RECORD(LiveInput) {
      v("target", target);
      v("input", input);
    }
  };
  struct ServiceCall {
    std::uint64_t request = 0;
    // Optional, unlike the agent of BrowserCall, so a service call can be made on no agent's
    // behalf.
    std::optional<SessionId> agent;
    ::proto::ServiceCall call;
    VORO_RECORD(ServiceCall) {
      v("request", request);
      v("agent", agent);
      v("call", call);
    }
  };
  struct ListServices {
    bool follow = false;
    std::optional<SessionId> id;
    VORO_RECORD(ListServices) {
      v("follow", follow);
      v("id", id);
    }
  };
  struct SetOnScreen {
    std::optional<SessionId> id;
    VORO_RECORD(SetOnScreen) { v("id", id); }
  };
  struct AdmitPanel {
    std::string code;
    bool flag = false;
    VORO_RECORD(AdmitPanel) {
      v("code", code);
      v("flag", flag);
    }
  };
  struct SharePanel {
    // Independent of new_key: an absent `share` with new_key true is a valid request that says
    // nothing about sharing itself. Here too, absent and false have to be kept apart.
    std::optional<bool> share;
    bool new_key = false;
    VORO_RECORD(SharePanel) {
      v("share", share);
      v("new_key", new_key);
    }
  };
  struct ListMcpTools {
    std::optional<SessionId> agent;
    // Required even when `agent` is absent, so the request names a folder in both cases.
    // CallMcpTool follows the same pattern.
    std::filesystem::path cwd;
    VORO_RECORD(ListMcpTools) {
      v("agent", agent);
      v("cwd", cwd);
    }
  };
  struct CallMcpTool {  // arguments: JSON text
    std::optional<SessionId> agent;
    std::filesystem::path cwd;
    std::string name;
    // Decoded as plain text. The JSON is parsed by whoever carries out the call, so malformed
    // arguments pass this record and have to be handled there.
    std::string arguments;
    VORO_RECORD(CallMcpTool) {
      v("agent", agent);
      v("cwd", cwd);
      v("name", name);
      v("arguments", arguments);
    }
  };
  VORO_UNIT(ListMcpServers);
  struct AddMcpServer {
    McpServer server;
    VORO_RECORD(AddMcpServer) { v(server); }
  };
  struct RemoveMcpServer {
    std::string id;
    VORO_RECORD(RemoveMcpServer) { v("id", id); }
  };
  struct AnswerQuestion {
    std::string id;
    ask::Reply reply;
    VORO_RECORD(AnswerQuestion) {
      v("id", id);
      v("reply", reply);
    }
  };
  VORO_UNIT(ListSecrets);
  struct SetSecrets {
    std::filesystem::path project;
    // The value half is auth::Secret, but the name beside it is an ordinary string. A vector of
    // pairs keeps the sender's order and lets a name occur twice, which a map would not.
    // InstallStoreItem and InstallPlugin declare their settings with the same type.
    std::vector<std::pair<std::string, auth::Secret>> set;
    // The underscore is needed because delete is a C++ keyword; the field's given name stays
    // "delete". As it travels beside `set`, one request can express a rename: the old name here,
    // the new one there.
    std::vector<std::string> delete_;
    VORO_RECORD(SetSecrets) {
      v("project", project);
      v("set", set);
      v("delete", delete_);
    }
  };

  // Automation rules, pipelines, agent CLIs and devices.
  struct GetConflictDetail {
    std::uint64_t request = 0;
    SessionId id;
    std::optional<SessionId> other;
    VORO_RECORD(GetConflictDetail) {
      v("request", request);
      v("id", id);
      v("other", other);
    }
  };
  struct ActOnSignal {
    std::string key;
    // ActOnDuplicate has the same two fields, so the index, 88 here and 128 there, is what tells
    // which of the two a key belongs to.
    intel::SignalAct act;
    VORO_RECORD(ActOnSignal) {
      v("key", key);
      v("act", act);
    }
  };
  struct ForkSession {
    SessionId id;
    std::optional<std::string> point;
    // An AgentSpec, not the SessionId on whose behalf the request is made, which `agent` means in
    // most kinds. CliAction (an AgentKind) and FollowSubagent (a string) depart from that
    // convention too.
    AgentSpec agent;
    std::optional<std::string> prompt;
    VORO_RECORD(ForkSession) {
      v("id", id);
      v("point", point);
      v("agent", agent);
      v("prompt", prompt);
    }
  };
  struct KeepLine {
    SessionId id;
    VORO_RECORD(KeepLine) { v("id", id); }
  };
  struct Preflight {
    std::uint64_t request = 0;
    // Not to be confused with `request`, the echo number. One number covers the whole list, so the
    // reply is matched to the list and not to a single entry.
    std::vector<CreateRequest> requests;
    bool clarify = false;
    VORO_RECORD(Preflight) {
      v("request", request);
      v("requests", requests);
      v("clarify", clarify);
    }
  };
  struct ListAutomations {
    std::optional<std::filesystem::path> project;
    VORO_RECORD(ListAutomations) { v("project", project); }
  };
  struct PauseAutomation {
    std::filesystem::path project;
    // Text that refers to a rule; the field of the same name in SimulateRule is a whole
    // automation::Rule.
    std::string rule;
    bool paused = false;
    VORO_RECORD(PauseAutomation) {
      v("project", project);
      v("rule", rule);
      v("paused", paused);
    }
  };
  struct SimulateRule {
    std::filesystem::path project;
    // Sent complete rather than by name, so the request does not depend on the rule being stored
    // anywhere.
    automation::Rule rule;
    VORO_RECORD(SimulateRule) {
      v("project", project);
      v("rule", rule);
    }
  };
  struct AnswerAutomation {
    std::string firing;
    bool approve = false;
    VORO_RECORD(AnswerAutomation) {
      v("firing", firing);
      v("approve", approve);
    }
  };
  struct Emit {
    std::filesystem::path project;
    std::string signal;
    std::optional<SessionId> from;
    VORO_RECORD(Emit) {
      v("project", project);
      v("signal", signal);
      v("from", from);
    }
  };
  struct RunPipeline {
    std::filesystem::path project;
    std::string pipeline;
    std::string task;
    // A session here, whereas `follow` is a flag in GetChat, LiveOpen, ListServices and
    // FollowSubagent. `from` has the same type, so mixing up the two would compile.
    std::optional<SessionId> follow;
    bool queue = false;
    std::optional<SessionId> from;
    VORO_RECORD(RunPipeline) {
      v("project", project);
      v("pipeline", pipeline);
      v("task", task);
      v("follow", follow);
      v("queue", queue);
      v("from", from);
    }
  };
  VORO_UNIT(ListPipelineRuns);
  struct ControlPipeline {
    std::string run;
    pipeline::Control control;
    VORO_RECORD(ControlPipeline) {
      v("run", run);
      v("control", control);
    }
  };
  struct ListClis {
    bool look = false;
    VORO_RECORD(ListClis) { v("look", look); }
  };
  struct CliAction {
    AgentKind agent;
    // Has its own index after the agent kind: Install 0, Update 1, Pin 2, Unpin 3. Pin alone
    // brings a payload, the version, so the length of this request depends on the action.
    shipyard::Action action;
    VORO_RECORD(CliAction) {
      v("agent", agent);
      v("action", action);
    }
  };
  // DeviceCall, WindowCall and DebugCall share one frame: echo number, session, then an action
  // type from its own header. A new action is added to that type and leaves the indices of
  // ClientMsg as they are.
  struct DeviceCall {
    std::uint64_t request = 0;
    SessionId id;
    device::DeviceAction action;
    VORO_RECORD(DeviceCall) {
      v("request", request);
      v("id", id);
      v("action", action);
    }
  };
  struct Bench {
    bool refresh = false;
    // Absent when nothing is to be installed; `refresh` is independent of it, so both may be given
    // at once.
    std::optional<device::BenchInstall> install;
    VORO_RECORD(Bench) {
      v("refresh", refresh);
      v("install", install);
    }
  };

  // Memory, store, extensions, browser, windows, HTTP and pointing.
  struct ListMemories {
    std::optional<std::filesystem::path> project;
    VORO_RECORD(ListMemories) { v("project", project); }
  };
  struct EditMemory {
    std::filesystem::path project;
    memory::Edit edit;
    VORO_RECORD(EditMemory) {
      v("project", project);
      v("edit", edit);
    }
  };
  struct MemoryCards {
    std::filesystem::path project;
    std::string text;
    std::optional<central::ItemId> item;
    VORO_RECORD(MemoryCards) {
      v("project", project);
      v("text", text);
      v("item", item);
    }
  };
  struct BrowseStore {
    // The query and the project are independent: a request with neither, either or both decodes.
    std::optional<std::string> query;
    std::optional<std::filesystem::path> project;
    bool refresh = false;
    VORO_RECORD(BrowseStore) {
      v("query", query);
      v("project", project);
      v("refresh", refresh);
    }
  };
  struct InstallStoreItem {
    std::string id;
    std::optional<std::string> version;
    std::vector<std::pair<std::string, auth::Secret>> settings;
    std::vector<std::filesystem::path> projects;
    VORO_RECORD(InstallStoreItem) {
      v("id", id);
      v("version", version);
      v("settings", settings);
      v("projects", projects);
    }
  };
  struct RemoveStoreItem {
    std::string id;
    VORO_RECORD(RemoveStoreItem) { v("id", id); }
  };
  struct McpSignIn {
    std::string server;
    VORO_RECORD(McpSignIn) { v("server", server); }
  };
  struct ReviewPlugin {
    std::filesystem::path folder;
    bool dev = false;
    VORO_RECORD(ReviewPlugin) {
      v("folder", folder);
      v("dev", dev);
    }
  };
  struct InstallPlugin {
    // No folder travels here, unlike in ReviewPlugin, so the id and the digest have to tell which
    // extension is meant.
    std::string id;
    std::string digest;
    std::vector<std::pair<std::string, auth::Secret>> settings;
    VORO_RECORD(InstallPlugin) {
      v("id", id);
      v("digest", digest);
      v("settings", settings);
    }
  };
  struct EnablePlugin {
    std::string id;
    bool enabled = false;
    std::vector<std::filesystem::path> projects;
    VORO_RECORD(EnablePlugin) {
      v("id", id);
      v("enabled", enabled);
      v("projects", projects);
    }
  };
  // Laid out like RunPluginCommand, with `panel` where that has `command`; index 114 against 115
  // tells them apart. The agent and the project are independent optionals, so a handler can meet
  // four combinations of them.
  struct RenderPluginPanel {
    std::uint64_t request = 0;
    std::string plugin;
    std::string panel;
    std::optional<SessionId> agent;
    std::optional<std::filesystem::path> project;
    VORO_RECORD(RenderPluginPanel) {
      v("request", request);
      v("plugin", plugin);
      v("panel", panel);
      v("agent", agent);
      v("project", project);
    }
  };
  struct RunPluginCommand {
    std::uint64_t request = 0;
    std::string plugin;
    std::string command;
    std::optional<SessionId> agent;
    std::optional<std::filesystem::path> project;
    VORO_RECORD(RunPluginCommand) {
      v("request", request);
      v("plugin", plugin);
      v("command", command);
      v("agent", agent);
      v("project", project);
    }
  };
  struct BrowserSettings {
    std::filesystem::path project;
    // Absent, the request names a project and gives nothing to alter, so a handler has to test it
    // before applying a change.
    std::optional<BrowserChange> change;
    VORO_RECORD(BrowserSettings) {
      v("project", project);
      v("change", change);
    }
  };
  struct WindowCall {
    std::uint64_t request = 0;
    SessionId id;
    window::WindowAction action;
    VORO_RECORD(WindowCall) {
      v("request", request);
      v("id", id);
      v("action", action);
    }
  };
  struct HttpCall {
    std::uint64_t request = 0;
    SessionId id;
    // The member has the name of its namespace. This compiles because a name before :: is looked
    // up among namespaces and types, not data members; CreateOperation's `operation` relies on the
    // same rule.
    http::HttpRequest http;
    VORO_RECORD(HttpCall) {
      v("request", request);
      v("id", id);
      v("http", http);
    }
  };
  // Holds the same HttpRequest as HttpCall, but with a project and a name in place of the echo
  // number and the session. A change to HttpRequest affects both kinds.
  struct SaveHttpRequest {
    std::filesystem::path project;
    std::string name;
    http::HttpRequest http;
    VORO_RECORD(SaveHttpRequest) {
      v("project", project);
      v("name", name);
      v("http", http);
    }
  };
  struct PointAt {
    std::uint64_t request = 0;
    SessionId id;
    point::Area area;
    VORO_RECORD(PointAt) {
      v("request", request);
      v("id", id);
      v("area", area);
    }
  };
  struct SendPoint {
    std::uint64_t request = 0;
    SessionId id;
    // Chips are referred to by number and in the sender's order; the area itself travels in
    // PointAt.
    std::vector<std::uint64_t> chips;
    std::string text;
    std::optional<SessionId> to;
    VORO_RECORD(SendPoint) {
      v("request", request);
      v("id", id);
      v("chips", chips);
      v("text", text);
      v("to", to);
    }
  };
  struct RoutePrompt {
    std::uint64_t request = 0;
    std::string prompt;
    VORO_RECORD(RoutePrompt) {
      v("request", request);
      v("prompt", prompt);
    }
  };
  struct AddPilotTask {
    CreateRequest request;
    VORO_RECORD(AddPilotTask) { v(request); }
  };
  struct TogglePickCli {
    // Gives the wanted state instead of flipping the current one, whatever the record's name
    // suggests, so sending the request twice asks for the same thing as sending it once.
    // ToggleAutopilot does this for one project.
    bool on = false;
    VORO_RECORD(TogglePickCli) { v("on", on); }
  };
  struct ToggleAutopilot {
    std::filesystem::path project;
    bool on = false;
    VORO_RECORD(ToggleAutopilot) {
      v("project", project);
      v("on", on);
    }
  };
  VORO_UNIT(GetPilot);
  struct GetDomains {
    SessionId id;
    VORO_RECORD(GetDomains) { v("id", id); }
  };
  struct ActOnDuplicate {
    std::string key;
    intel::SignalAct act;
    VORO_RECORD(ActOnDuplicate) {
      v("key", key);
      v("act", act);
    }
  };
  struct DebugCall {
    std::uint64_t request = 0;
    SessionId id;
    debug::DebugAction action;
    VORO_RECORD(DebugCall) {
      v("request", request);
      v("id", id);
      v("action", action);
    }
  };

  // Fleet, stations, operations, moving sessions.
  VORO_UNIT(ListMachines);
  struct AddMachine {
    std::string target;
    std::optional<std::string> name;
    VORO_RECORD(AddMachine) {
      v("target", target);
      v("name", name);
    }
  };
  struct RemoveMachine {
    std::string machine;
    VORO_RECORD(RemoveMachine) { v("machine", machine); }
  };
  struct InstallMachine {
    std::string machine;
    VORO_RECORD(InstallMachine) { v("machine", machine); }
  };
  VORO_UNIT(ListSshHosts);
  struct OpenPort {
    std::string machine;
    // Sixteen bits hold the whole range of TCP ports, up to 65535. The default 0 is not a port one
    // can connect to, so it has to be set.
    std::uint16_t port = 0;
    VORO_RECORD(OpenPort) {
      v("machine", machine);
      v("port", port);
    }
  };
  struct FleetOp136 {
    std::string endpoint;
    std::string name;
    bool full = false;
    VORO_RECORD(FleetOp136) {
      v("endpoint", endpoint);
      v("name", name);
      v("full", full);
    }
  };
  struct AddPeer {
    // The key goes before the name here, but after it in FleetOp139. Both are strings, so filling
    // one kind in the order of the other compiles and sends the two exchanged.
    std::string key;
    std::string name;
    std::string kind;
    bool full = false;
    VORO_RECORD(AddPeer) {
      v("key", key);
      v("name", name);
      v("kind", kind);
      v("full", full);
    }
  };
  struct RemovePeer {
    std::string peer;
    VORO_RECORD(RemovePeer) { v("peer", peer); }
  };
  struct FleetOp139 {
    std::string name;
    std::string key;
    VORO_RECORD(FleetOp139) {
      v("name", name);
      v("key", key);
    }
  };
  struct ListStations {
    std::filesystem::path project;
    VORO_RECORD(ListStations) { v("project", project); }
  };
  struct SetStations {
    std::filesystem::path project;
    std::vector<postos::Posto> stations;
    VORO_RECORD(SetStations) {
      v("project", project);
      v("stations", stations);
    }
  };
  VORO_UNIT(ListStationRules);
  struct AddStationRule {
    postos::PostoRule rule;
    VORO_RECORD(AddStationRule) { v("rule", rule); }
  };
  struct RemoveStationRule {
    // The folder is what picks the rule to remove: the request has no separate rule id.
    std::filesystem::path folder;
    VORO_RECORD(RemoveStationRule) { v("folder", folder); }
  };
  struct SetCallerLabel {
    // The record has no field for the caller, so whose label this is has to be known from outside
    // the message.
    std::string label;
    VORO_RECORD(SetCallerLabel) { v("label", label); }
  };
  struct RunOnStation {
    std::uint64_t request = 0;
    std::filesystem::path folder;
    std::string command;
    std::uint32_t timeout = 0;
    VORO_RECORD(RunOnStation) {
      v("request", request);
      v("folder", folder);
      v("command", command);
      v("timeout", timeout);
    }
  };
  VORO_UNIT(ListOpenQuestions);
  VORO_UNIT(GetStats);
  VORO_UNIT(ListOperations);
  // Sends the whole Operation once. RunOperation, CancelOperation and UndoOperation are separate
  // requests that refer to one by a string id.
  struct CreateOperation {
    operation::Operation operation;
    VORO_RECORD(CreateOperation) { v("operation", operation); }
  };
  struct RunOperation {
    std::string id;
    VORO_RECORD(RunOperation) { v("id", id); }
  };
  struct CancelOperation {
    std::string id;
    VORO_RECORD(CancelOperation) { v("id", id); }
  };
  struct UndoOperation {
    std::string id;
    VORO_RECORD(UndoOperation) { v("id", id); }
  };
  struct ContinueOnMachine {
    SessionId id;
    std::string machine;
    std::optional<std::filesystem::path> folder;
    bool back = false;  // true brings the other machine's session here
    VORO_RECORD(ContinueOnMachine) {
      v("id", id);
      v("machine", machine);
      v("folder", folder);
      v("back", back);
    }
  };
  struct PackSession {
    SessionId id;
    VORO_RECORD(PackSession) { v("id", id); }
  };
  struct UnpackSession {
    // The package travels whole inside the request rather than as a path. `folder` may be absent,
    // and a handler has to settle the place itself then.
    handoff::Package package;
    std::optional<std::filesystem::path> folder;
    VORO_RECORD(UnpackSession) {
      v("package", package);
      v("folder", folder);
    }
  };

  // Phones, Orchestrator, artifacts, approvals and account.
  struct PairPhone {
    bool pair = false;
    VORO_RECORD(PairPhone) { v("pair", pair); }
  };
  struct RemovePhone {
    std::string phone;
    VORO_RECORD(RemovePhone) { v("phone", phone); }
  };
  struct FollowSubagent {
    SessionId id;
    // Names the sub-agent as text, while `id` is the session it belongs to; this is not a
    // SessionId.
    std::string agent;
    bool follow = false;
    VORO_RECORD(FollowSubagent) {
      v("id", id);
      v("agent", agent);
      v("follow", follow);
    }
  };
  struct ProjectFiles {
    std::filesystem::path cwd;
    std::string query;
    VORO_RECORD(ProjectFiles) {
      v("cwd", cwd);
      v("query", query);
    }
  };
  struct TellOrchestrator {
    std::filesystem::path project;
    std::string text;
    VORO_RECORD(TellOrchestrator) {
      v("project", project);
      v("text", text);
    }
  };
  struct GetOrchestrator {
    std::filesystem::path project;
    VORO_RECORD(GetOrchestrator) { v("project", project); }
  };
  // Has neither a session nor a project, and neither does OrchestratorPlan, so who speaks has to
  // be known from outside the message. TellOrchestrator and GetOrchestrator name the project.
  struct OrchestratorSay {
    std::string text;
    VORO_RECORD(OrchestratorSay) { v("text", text); }
  };
  struct OrchestratorPlan {
    // The same PlanStep as in SetPlan, so a change to it alters kinds 41 and 164 together.
    std::vector<PlanStep> steps;
    VORO_RECORD(OrchestratorPlan) { v("steps", steps); }
  };
  struct ArtifactCall {
    std::uint64_t request = 0;
    artifact::ArtifactCall call;
    VORO_RECORD(ArtifactCall) {
      v("request", request);
      v("call", call);
    }
  };
  VORO_UNIT(ListClientApprovals);
  // Claiming and answering are two requests about one approval id; the claim carries no verdict.
  struct ClaimClientApproval {
    std::string id;
    VORO_RECORD(ClaimClientApproval) { v("id", id); }
  };
  struct AnswerClientApproval {
    std::string id;
    bool allow = false;
    VORO_RECORD(AnswerClientApproval) {
      v("id", id);
      v("allow", allow);
    }
  };
  struct GetUsageDays {
    std::string since;  // the first day wanted, "YYYY-MM-DD"
    VORO_RECORD(GetUsageDays) { v("since", since); }
  };
  VORO_UNIT(ListAccountMachines);
  struct RenameAccountMachine {
    std::optional<std::string> machine;
    std::string name;
    VORO_RECORD(RenameAccountMachine) {
      v("machine", machine);
      v("name", name);
    }
  };
  struct JoinAccountFleet {
    // One kind serves both directions: false, the default, asks to join, and true asks to cancel.
    bool cancel = false;
    VORO_RECORD(JoinAccountFleet) { v("cancel", cancel); }
  };
  VORO_UNIT(GetCloudHandoff);
  // The position in this list is the wire index: Hello is 0, SetSecrets 86, GetConflictDetail 87
  // and GetCloudHandoff 173. A new kind belongs at the end, as 174, because an insertion would
  // shift the index of those after it. The asserted count below and the part sizes in
  // client_msg.cpp (87 + 87 = 174) then have to grow with it.
  VORO_VARIANTS(ClientMsg, Hello, ListSessions, CreateSession, Attach, Detach, Input, Resize, Kill, Remove, Rename,
                SetPinned, MarkRead, Restart, HookEvent, Capture, History, SetTheme, Shutdown, Ping, ListAgents,
                SetPhoneAccess, FocusApp, Pick, Search, Merge, RestoreTurn, Timeline, Review, SendText, Handoff,
                AddRoutine, RemoveRoutine, ListRoutines, Digest, SetQueue, Ship, ListWorktrees, CleanWorktrees,
                AnswerPermission, PostToBoard, ReadBoard, SetPlan, AskFleet, RunCheck, SyncSession, QueueTask,
                RemoveTask, ListTasks, GetChat, GetLimits, SetRoutinePaused, RunRoutine, CloudLogin, CloudLogout,
                GetCloudAccount, EndCloudDevice, GetAiCredential, CentralIndex, CentralOp58, CentralOp59,
                CentralDoc, CentralPlan, CentralApply, CentralVersions, CentralRestore, CentralUndo, CentralSearch,
                CentralOp67, CentralOp68, SetAwake, BrowserCall, LiveOpen, LiveAck, LiveInput, ServiceCall,
                ListServices, SetOnScreen, AdmitPanel, SharePanel, ListMcpTools, CallMcpTool, ListMcpServers,
                AddMcpServer, RemoveMcpServer, AnswerQuestion, ListSecrets, SetSecrets, GetConflictDetail,
                ActOnSignal, ForkSession, KeepLine, Preflight, ListAutomations, PauseAutomation, SimulateRule,
                AnswerAutomation, Emit, RunPipeline, ListPipelineRuns, ControlPipeline, ListClis, CliAction,
                DeviceCall, Bench, ListMemories, EditMemory, MemoryCards, BrowseStore, InstallStoreItem,
                RemoveStoreItem, McpSignIn, ReviewPlugin, InstallPlugin, EnablePlugin, RenderPluginPanel,
                RunPluginCommand, BrowserSettings, WindowCall, HttpCall, SaveHttpRequest, PointAt, SendPoint,
                RoutePrompt, AddPilotTask, TogglePickCli, ToggleAutopilot, GetPilot, GetDomains, ActOnDuplicate,
                DebugCall, ListMachines, AddMachine, RemoveMachine, InstallMachine, ListSshHosts, OpenPort,
                FleetOp136, AddPeer, RemovePeer, FleetOp139, ListStations, SetStations, ListStationRules,
                AddStationRule, RemoveStationRule, SetCallerLabel, RunOnStation, ListOpenQuestions, GetStats,
                ListOperations, CreateOperation, RunOperation, CancelOperation, UndoOperation, ContinueOnMachine,
                PackSession, UnpackSession, PairPhone, RemovePhone, FollowSubagent, ProjectFiles, TellOrchestrator,
                GetOrchestrator, OrchestratorSay, OrchestratorPlan, ArtifactCall, ListClientApprovals,
                ClaimClientApproval, AnswerClientApproval, GetUsageDays, ListAccountMachines, RenameAccountMachine,
                JoinAccountFleet, GetCloudHandoff);
};

// How many kinds ClientMsg has; the decoder refuses any index from here on.
inline constexpr std::size_t kClientMsgKinds = ClientMsg::Alternatives::count;
// Stops the build when a kind is added or dropped without this number being changed, as the part
// sizes depend on it too. It sees the count alone: swapping two kinds keeps 174 and passes, though
// it changes the wire format.
static_assert(kClientMsgKinds == 174);

}  // namespace proto

// Placed outside namespace proto, like the codec declarations of the other headers, hence the
// qualified name. It pairs with VORO_SPLIT_CODEC in client_msg.cpp, where smaller types use
// VORO_EXTERN_CODEC and VORO_CODEC.
VORO_SPLIT_EXTERN_CODEC(proto::ClientMsg);
