// core/proto/server_msg.h: ServerMsg, everything the daemon writes on a
// client connection: the answer to each request and the events it pushes,
// 120 kinds with wire indices 0 to 119, in the order below, which is the wire
// format (see core/proto/record.h for the encoding of enumerations with
// data). Each kind is a record nested here, its fields in wire order; a kind
// that carries one unnamed value wraps it (Sessions([...]) in debug texts).
//
// `req`, where it appears, is the number the client put in the request this
// message answers, copied unchanged; clients match such replies by it.
//
// Decoding refuses an index of 120 or more (DecodeRefused) and ignores bytes
// after the message. Encoding fails only on a path that is not valid UTF-8
// (EncodeRefused); the daemon must survive that. The debug text of a message
// (proto::debug_text) is its text form, as in "unexpected reply from the
// daemon: %{reply}"; records holding a credential mask it there. Payloads
// shown as Pending<"Name"> await their record's declaration
// (core/proto/pending.h) and cannot be sent yet.
//
// The codec is compiled in parts (server_msg_a.cpp, server_msg_b.cpp) so
// that no single file pays for all 120 kinds (core/proto/split.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/proto/activity.h"
#include "core/proto/approvals.h"
#include "core/proto/artifacts.h"
#include "core/proto/automation.h"
#include "core/proto/awake.h"
#include "core/proto/board.h"
#include "core/proto/browser.h"
#include "core/proto/central.h"
#include "core/proto/central_parts.h"
#include "core/proto/chat.h"
#include "core/proto/cloud.h"
#include "core/proto/conflicts.h"
#include "core/proto/debugger.h"
#include "core/proto/device.h"
#include "core/proto/handoff.h"
#include "core/proto/handshake.h"
#include "core/proto/http.h"
#include "core/proto/ids.h"
#include "core/proto/installer.h"
#include "core/proto/limits.h"
#include "core/proto/live.h"
#include "core/proto/live_target.h"
#include "core/proto/machines.h"
#include "core/proto/market.h"
#include "core/proto/mcp.h"
#include "core/proto/memory.h"
#include "core/proto/notice.h"
#include "core/proto/operation.h"
#include "core/proto/orchestrator.h"
#include "core/proto/pilot.h"
#include "core/proto/pipeline.h"
#include "core/proto/plugin.h"
#include "core/proto/point.h"
#include "core/proto/questions.h"
#include "core/proto/queue.h"
#include "core/proto/record.h"
#include "core/proto/router.h"
#include "core/proto/secrets.h"
#include "core/proto/services.h"
#include "core/proto/session.h"
#include "core/proto/session_parts.h"
#include "core/proto/split.h"
#include "core/proto/stations.h"
#include "core/proto/window.h"

namespace proto {

// Holds one kind at a time; a kind converts to ServerMsg by itself, as when invalid_message
// returns a ServerMsg::Error. Within a record the v calls run top to bottom and that sequence is
// the field order on the wire, so moving a call changes the format although the code still
// compiles. Daemon and clients must agree on it.
struct ServerMsg {
  // Handshake, sessions and their terminals.
  using Welcome = ::proto::Welcome;
  // Any number of sessions, none included, where Changed carries exactly one. Both hold
  // SessionInfo, so a new field in that record alters the two kinds on the wire together.
  struct Sessions {
    std::vector<SessionInfo> sessions;
    VORO_RECORD(Sessions) { v(sessions); }
  };
  // Brings the whole SessionInfo and not a difference, so a receiver can replace what it holds
  // without merging.
  struct Changed {
    SessionInfo session;
    VORO_RECORD(Changed) { v(session); }
  };
  // Same shape as Created: one id and nothing else. Only the wire index, 3 here and 4 there, tells
  // the two apart.
  struct Removed {
    SessionId id;
    VORO_RECORD(Removed) { v("id", id); }
  };
  struct Created {
    SessionId id;
    VORO_RECORD(Created) { v("id", id); }
  };
  struct Snapshot {  // data redraws the screen
    SessionId id;
    // Two neighbours of the same type: if their v calls were swapped, nothing would fail, and 80
    // by 24 would arrive as 24 by 80.
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    // Raw bytes, unlike the std::string in Captured, so nothing here has to be valid text.
    wire::Bytes data;
    bool live = false;
    VORO_RECORD(Snapshot) {
      v("id", id);
      v("cols", cols);
      v("rows", rows);
      v("data", data);
      v("live", live);
    }
  };
  // Carries neither a size nor a sequence number. A receiver can only apply the pieces for one id
  // in the order they arrive, on a screen whose size it knows from Snapshot or Resized.
  struct Output {
    SessionId id;
    wire::Bytes data;
    VORO_RECORD(Output) {
      v("id", id);
      v("data", data);
    }
  };
  // The id and size of a Snapshot without its bytes, so it cannot redraw anything by itself.
  struct Resized {
    SessionId id;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    VORO_RECORD(Resized) {
      v("id", id);
      v("cols", cols);
      v("rows", rows);
    }
  };
  struct Activity {
    SessionId id;
    ActivityEntry entry;
    VORO_RECORD(Activity) {
      v("id", id);
      v("entry", entry);
    }
  };
  // The same ActivityEntry as in Activity, many at once. The id travels even when entries is
  // empty, so a receiver still learns which session has none.
  struct History {
    SessionId id;
    std::vector<ActivityEntry> entries;
    VORO_RECORD(History) {
      v("id", id);
      v("entries", entries);
    }
  };
  struct Captured {
    SessionId id;
    std::string text;
    VORO_RECORD(Captured) {
      v("id", id);
      v("text", text);
    }
  };
  struct Notice {
    SessionId id;
    NoticeKind kind;
    std::string title;
    std::string body;
    VORO_RECORD(Notice) {
      v("id", id);
      v("kind", kind);
      v("title", title);
      v("body", body);
    }
  };
  // Names no session, so the origin of the text cannot be told from the message.
  struct Clipboard {
    std::string text;
    VORO_RECORD(Clipboard) { v("text", text); }
  };
  // Has no req, and for invalid_message it could not have one: a frame that did not decode yields
  // no request number to copy.
  struct Error {  // one translated sentence
    std::string message;
    VORO_RECORD(Error) { v("message", message); }
  };
  // No fields, so its index, 14, is all there is to send.
  VORO_UNIT(Pong);
  struct Agents {
    std::vector<AgentKind> installed;
    VORO_RECORD(Agents) { v("installed", installed); }
  };
  // Two independent optionals and no Outcome: the type also allows both or neither to be set, so a
  // reader must test each one. PanelShare has the same pair, and Shipped has it next to an id.
  struct Web {
    std::optional<std::string> url;
    std::optional<std::string> error;
    VORO_RECORD(Web) {
      v("url", url);
      v("error", error);
    }
  };
  // An absent id is a message of its own, saying that no session is named; it must not be read as
  // a default SessionId.
  struct Focus {
    std::optional<SessionId> id;
    VORO_RECORD(Focus) { v("id", id); }
  };

  // Working with several agents.
  struct Merged {
    std::vector<std::string> branches;
    std::string into;
    VORO_RECORD(Merged) {
      v("branches", branches);
      v("into", into);
    }
  };
  // Repeats the query because there is no req. A client that has since searched for something else
  // can compare the text and drop a late reply.
  struct SearchResults {
    std::string query;
    std::vector<SearchHit> hits;
    VORO_RECORD(SearchResults) {
      v("query", query);
      v("hits", hits);
    }
  };
  // Gives the number of files only; their paths are not part of the message.
  struct Restored {
    SessionId id;
    std::uint32_t files = 0;
    VORO_RECORD(Restored) {
      v("id", id);
      v("files", files);
    }
  };
  struct Timeline {
    std::vector<Lane> lanes;
    VORO_RECORD(Timeline) { v("lanes", lanes); }
  };
  // The list goes to v without a name, so the debug text reads Schedules([...]), while Timeline
  // names its field. Adding a name here would change that text.
  struct Schedules {
    std::vector<Schedule> schedules;
    VORO_RECORD(Schedules) { v(schedules); }
  };
  struct Tasks {
    std::vector<QueuedTask> tasks;
    VORO_RECORD(Tasks) { v(tasks); }
  };
  struct Chat {  // reset: the items replace everything shown so far
    SessionId id;
    std::vector<chat::ChatItem> items;
    // Left false, the items continue what is already shown. True with an empty list clears the
    // view and puts nothing in its place.
    bool reset = false;
    VORO_RECORD(Chat) {
      v("id", id);
      v("items", items);
      v("reset", reset);
    }
  };
  // Field for field the same as Notice, but a separate kind: 25 here, 11 there. A field added to
  // one does not reach the other.
  struct Post {
    SessionId id;
    NoticeKind kind;
    std::string title;
    std::string body;
    VORO_RECORD(Post) {
      v("id", id);
      v("kind", kind);
      v("title", title);
      v("body", body);
    }
  };
  struct Digest {
    std::string html;
    VORO_RECORD(Digest) { v("html", html); }
  };
  struct Shipped {
    SessionId id;
    std::optional<std::string> url;
    std::optional<std::string> error;
    VORO_RECORD(Shipped) {
      v("id", id);
      v("url", url);
      v("error", error);
    }
  };
  struct Worktrees {
    std::vector<WorktreeEntry> worktrees;
    VORO_RECORD(Worktrees) { v(worktrees); }
  };
  // Counts and errors travel side by side, so a partly successful run fits in one message: removed
  // can be 3 while errors holds one entry.
  struct Cleaned {
    std::uint32_t removed = 0;
    // 64 bits wide, since a 32-bit byte count would end just below 4 GiB.
    std::uint64_t bytes = 0;
    std::vector<std::string> kept_branches;
    std::vector<std::string> errors;
    VORO_RECORD(Cleaned) {
      v("removed", removed);
      v("bytes", bytes);
      v("kept_branches", kept_branches);
      v("errors", errors);
    }
  };
  // The project is a path, so one that is not valid UTF-8 makes the whole message impossible to
  // encode, posts included. The sender has to handle EncodeRefused here.
  struct Board {
    std::filesystem::path project;
    std::vector<BoardPost> posts;
    VORO_RECORD(Board) {
      v("project", project);
      v("posts", posts);
    }
  };
  // Both answer and error may be absent at once, a case the type allows and a reader has to
  // expect.
  struct Answered {
    std::string question;
    std::optional<std::string> answer;
    std::optional<std::string> error;
    VORO_RECORD(Answered) {
      v("question", question);
      v("answer", answer);
      v("error", error);
    }
  };
  // There is no success flag and no error field: a sync without conflicts is recognised by
  // conflicts being empty.
  struct Synced {
    SessionId id;
    std::string base;
    std::uint32_t commits = 0;
    std::vector<std::string> conflicts;
    VORO_RECORD(Synced) {
      v("id", id);
      v("base", base);
      v("commits", commits);
      v("conflicts", conflicts);
    }
  };

  // Limits, cloud account and the configuration catalogue.
  struct Limits {
    std::vector<ProviderLimits> limits;
    VORO_RECORD(Limits) { v(limits); }
  };
  struct Cloud {
    cloud::CloudAccount account;
    VORO_RECORD(Cloud) { v(account); }
  };
  // The cloud:: qualifier is required, because inside this struct the bare name AiCredential means
  // the struct itself. The payload's own record has to mask the credential in debug texts, so
  // another payload type put here would have to do the same.
  struct AiCredential {
    Outcome<cloud::AiCredential> credential;
    VORO_RECORD(AiCredential) { v(credential); }
  };
  struct CentralIndex {
    central::Index index;
    VORO_RECORD(CentralIndex) { v(index); }
  };
  // A change to an index the receiver already holds: entries in upsert are complete items, whereas
  // removed needs only their ids. Without an earlier CentralIndex there is nothing to apply it to.
  struct CentralChanged {
    std::vector<central::Item> upsert;
    std::vector<central::ItemId> removed;
    std::vector<central::Issue> issues;
    std::vector<central::ToolInfo> tools;
    std::vector<std::string> ignored;
    std::vector<central::FeedEntry> feed;
    VORO_RECORD(CentralChanged) {
      v("upsert", upsert);
      v("removed", removed);
      v("issues", issues);
      v("tools", tools);
      v("ignored", ignored);
      v("feed", feed);
    }
  };
  struct CentralDoc {
    central::Doc doc;
    VORO_RECORD(CentralDoc) { v(doc); }
  };
  struct CentralPlanned {
    central::Plan plan;
    VORO_RECORD(CentralPlanned) { v(plan); }
  };
  struct CentralApplied {
    // Ties the result to a plan, as the same field does in CentralConflict, so a client with
    // several plans can tell them apart.
    std::uint64_t plan = 0;
    std::string version;
    std::vector<central::ItemId> ids;
    VORO_RECORD(CentralApplied) {
      v("plan", plan);
      v("version", version);
      v("ids", ids);
    }
  };
  // The merged text and the clean flag are separate fields. Text can be present while clean is
  // false, so a reader has to look at both before using it.
  struct CentralConflict {
    std::uint64_t plan = 0;
    central::ItemId id;
    std::string theirs;
    std::optional<std::string> merged;
    bool clean = false;
    std::uint64_t fingerprint = 0;
    VORO_RECORD(CentralConflict) {
      v("plan", plan);
      v("id", id);
      v("theirs", theirs);
      v("merged", merged);
      v("clean", clean);
      v("fingerprint", fingerprint);
    }
  };
  struct CentralFailed {
    // Optional here, unlike in CentralApplied and CentralConflict, so a failure that belongs to no
    // plan can be sent. Absent is not the same as plan 0.
    std::optional<std::uint64_t> plan;
    std::string message;
    VORO_RECORD(CentralFailed) {
      v("plan", plan);
      v("message", message);
    }
  };
  struct CentralVersions {
    central::ItemId id;
    std::vector<central::Version> versions;
    VORO_RECORD(CentralVersions) {
      v("id", id);
      v("versions", versions);
    }
  };
  // The hits are central::SearchHit, a different type from the SearchHit in SearchResults. As
  // there, the repeated query stands in for a req.
  struct CentralResults {
    std::string query;
    std::vector<central::SearchHit> hits;
    VORO_RECORD(CentralResults) {
      v("query", query);
      v("hits", hits);
    }
  };

  // Keep-awake, live views, services, panels and tool servers.
  struct Awake {
    awake::AwakeState state;
    VORO_RECORD(Awake) { v(state); }
  };
  // Has no session id and no NoticeKind, so it cannot be handled as a Notice.
  struct AwakeNotice {
    std::string title;
    std::string body;
    VORO_RECORD(AwakeNotice) {
      v("title", title);
      v("body", body);
    }
  };
  struct BrowserResult {
    std::uint64_t req = 0;
    Outcome<BrowserOutput> result;
    VORO_RECORD(BrowserResult) {
      v("req", req);
      v("result", result);
    }
  };
  struct LiveFrame {
    LiveTarget target;
    // An unsigned 32-bit number: adding one to 4294967295 gives 0, so the larger of two values is
    // not always the later one.
    std::uint32_t seq = 0;
    wire::Bytes jpeg;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    // CSS sizes can be fractional, hence float beside the whole-number width and height. A point
    // in the image maps to the page by css_width / width: with 1280 and 640, x = 320 becomes 160.
    // All four sizes start at 0, so check width and height before dividing.
    float css_width = 0;
    float css_height = 0;
    VORO_RECORD(LiveFrame) {
      v("target", target);
      v("seq", seq);
      v("jpeg", jpeg);
      v("width", width);
      v("height", height);
      v("css_width", css_width);
      v("css_height", css_height);
    }
  };
  // Inside this struct the bare name LiveState means the struct itself, so the payload's type has
  // to be written as ::proto::LiveState. Dropping the qualifier would not compile.
  struct LiveState {
    LiveTarget target;
    ::proto::LiveState state;
    VORO_RECORD(LiveState) {
      v("target", target);
      v("state", state);
    }
  };
  // Wraps a list of PortalInfo, whose codec is built in services.cpp, as are those of the
  // ServiceOutput and LogLine used by the next two kinds.
  struct Services {
    std::vector<PortalInfo> portals;
    VORO_RECORD(Services) { v(portals); }
  };
  struct ServiceResult {
    std::uint64_t req = 0;
    Outcome<ServiceOutput> result;
    VORO_RECORD(ServiceResult) {
      v("req", req);
      v("result", result);
    }
  };
  // Without a req, the lines can be assigned only by the service's session id, unlike
  // ServiceResult, which answers one numbered request.
  struct ServiceLog {
    SessionId service;
    std::vector<LogLine> lines;
    VORO_RECORD(ServiceLog) {
      v("service", service);
      v("lines", lines);
    }
  };
  // Lists sessions by id; Merged is the kind that names branches.
  struct WorkMerged {
    std::vector<SessionId> ids;
    VORO_RECORD(WorkMerged) { v("ids", ids); }
  };
  // The code is the link to PanelPaired, which repeats nothing else, so a client has to remember
  // it to know which pairing was completed.
  struct PanelPairing {
    std::string code;
    std::string from;
    VORO_RECORD(PanelPairing) {
      v("code", code);
      v("from", from);
    }
  };
  struct PanelShare {
    std::optional<std::string> url;
    std::optional<std::string> error;
    VORO_RECORD(PanelShare) {
      v("url", url);
      v("error", error);
    }
  };
  struct PanelPaired {
    std::string code;
    VORO_RECORD(PanelPaired) { v("code", code); }
  };
  // The codec treats the JSON as plain text, so a message can decode without error and still hold
  // JSON that does not parse. The reader has to parse it and handle that failure; the same goes
  // for McpResult.
  struct McpTools {  // JSON text
    std::string tools;
    VORO_RECORD(McpTools) { v("tools", tools); }
  };
  struct McpResult {  // JSON text
    std::string result;
    VORO_RECORD(McpResult) { v("result", result); }
  };
  // Index 59, the last kind in server_msg_part_a. Questions, index 60, opens server_msg_part_b.
  struct McpServers {
    std::vector<McpServerView> servers;
    VORO_RECORD(McpServers) { v(servers); }
  };

  // Questions, secrets, forecasts and automations.
  struct Questions {
    std::vector<ask::Question> questions;
    VORO_RECORD(Questions) { v(questions); }
  };
  // A single ask::Question, the same record that Questions lists, so both kinds change when it
  // does.
  struct PostQuestion {
    ask::Question question;
    VORO_RECORD(PostQuestion) { v(question); }
  };
  // Each entry holds a project path, so a single path that is not valid UTF-8 stops the whole list
  // from being encoded.
  struct Secrets {
    std::vector<vault::ProjectSecrets> projects;
    VORO_RECORD(Secrets) { v(projects); }
  };
  struct Conflicts {
    std::vector<intel::Conflict> conflicts;
    VORO_RECORD(Conflicts) { v(conflicts); }
  };
  // An empty vector inside result is an answer with no files, which is different from a failed
  // request. Unlike Conflicts, it carries a req and belongs to one question.
  struct ConflictDetail {
    std::uint64_t req = 0;
    Outcome<std::vector<intel::ConflictFile>> result;
    VORO_RECORD(ConflictDetail) {
      v("req", req);
      v("result", result);
    }
  };
  // The report is not wrapped in an Outcome, unlike the result of ConflictDetail, so this kind has
  // no way to say that the check failed.
  struct Preflight {
    std::uint64_t req = 0;
    intel::PreflightReport report;
    VORO_RECORD(Preflight) {
      v("req", req);
      v("report", report);
    }
  };
  struct Suggestions {
    std::vector<intel::Suggestion> cards;
    bool invite = false;
    VORO_RECORD(Suggestions) {
      v("cards", cards);
      v("invite", invite);
    }
  };
  struct Automations {
    std::vector<automation::ProjectRules> projects;
    VORO_RECORD(Automations) { v(projects); }
  };
  struct Firing {
    std::string id;
    std::string title;
    std::string body;
    bool asks = false;
    VORO_RECORD(Firing) {
      v("id", id);
      v("title", title);
      v("body", body);
      v("asks", asks);
    }
  };
  // With no req, project and rule are what a client can match the text by.
  struct Simulated {
    std::filesystem::path project;
    std::string rule;
    std::string text;
    VORO_RECORD(Simulated) {
      v("project", project);
      v("rule", rule);
      v("text", text);
    }
  };

  // Pipelines, agent CLIs, devices, memory, store and extensions.
  struct PipelineRuns {
    std::vector<pipeline::Run> runs;
    VORO_RECORD(PipelineRuns) { v(runs); }
  };
  // An absent run says that none was started; there is no field for a reason.
  struct PipelineStarted {
    std::optional<std::string> run;
    VORO_RECORD(PipelineStarted) { v("run", run); }
  };
  struct Clis {
    std::vector<shipyard::CliState> clis;
    VORO_RECORD(Clis) { v(clis); }
  };
  // As in LiveState, the qualifier is needed: a bare DeviceState would mean this struct.
  // WindowState and DebugState do the same with their own namespaces.
  struct DeviceState {
    SessionId agent;
    device::DeviceState state;
    VORO_RECORD(DeviceState) {
      v("agent", agent);
      v("state", state);
    }
  };
  // Shares its payload type, BrowserOutput, with BrowserResult, so a change to that record changes
  // both kinds on the wire.
  struct DeviceResult {
    std::uint64_t req = 0;
    Outcome<BrowserOutput> result;
    VORO_RECORD(DeviceResult) {
      v("req", req);
      v("result", result);
    }
  };
  struct Bench {
    device::BenchInfo bench;
    VORO_RECORD(Bench) { v(bench); }
  };
  // The project is sent along so that an empty items still says whose list is empty.
  struct Memories {
    std::filesystem::path project;
    std::vector<memory::Memory> items;
    VORO_RECORD(Memories) {
      v("project", project);
      v("items", items);
    }
  };
  struct MemoryCards {
    std::vector<memory::Card> cards;
    VORO_RECORD(MemoryCards) { v(cards); }
  };
  struct HookContext {
    std::string text;
    VORO_RECORD(HookContext) { v("text", text); }
  };
  struct Market {
    market::Page page;
    VORO_RECORD(Market) { v(page); }
  };
  // The id separates several items in progress at once; each message replaces the state known for
  // its own id.
  struct MarketProgress {
    std::string id;
    market::Progress state;
    VORO_RECORD(MarketProgress) {
      v("id", id);
      v("state", state);
    }
  };
  struct Plugins {
    std::vector<plugin::PluginView> plugins;
    VORO_RECORD(Plugins) { v(plugins); }
  };
  struct PluginReview {
    Outcome<plugin::Review> review;
    VORO_RECORD(PluginReview) { v(review); }
  };
  // Besides req it repeats which panel was asked for. Since agent and project are both optional, a
  // panel can be tied to either, both or neither.
  struct PluginPanel {
    std::uint64_t req = 0;
    std::string plugin;
    std::string panel;
    std::optional<SessionId> agent;
    std::optional<std::filesystem::path> project;
    Outcome<plugin::View> result;
    VORO_RECORD(PluginPanel) {
      v("req", req);
      v("plugin", plugin);
      v("panel", panel);
      v("agent", agent);
      v("project", project);
      v("result", result);
    }
  };
  struct PluginOutcome {
    std::uint64_t req = 0;
    // Two unrelated types share a name here: the outer Outcome is the template used for replies
    // throughout, and plugin::Outcome is the value it carries.
    Outcome<plugin::Outcome> result;
    VORO_RECORD(PluginOutcome) {
      v("req", req);
      v("result", result);
    }
  };

  // Browser, windows, HTTP, pointing, routing, pilot and debugger.
  struct BrowserSettings {
    std::vector<ProjectBrowser> projects;
    VORO_RECORD(BrowserSettings) { v(projects); }
  };
  struct WindowState {
    SessionId agent;
    window::WindowState state;
    VORO_RECORD(WindowState) {
      v("agent", agent);
      v("state", state);
    }
  };
  struct WindowResult {
    std::uint64_t req = 0;
    Outcome<window::WindowReply> result;
    VORO_RECORD(WindowResult) {
      v("req", req);
      v("result", result);
    }
  };
  struct HttpResult {
    std::uint64_t req = 0;
    Outcome<http::HttpCall> result;
    VORO_RECORD(HttpResult) {
      v("req", req);
      v("result", result);
    }
  };
  // The chips sit inside result, so an empty list is a valid answer and not a failure.
  struct Pointed {
    std::uint64_t req = 0;
    Outcome<std::vector<point::Chip>> result;
    VORO_RECORD(Pointed) {
      v("req", req);
      v("result", result);
    }
  };
  struct PointSent {
    std::uint64_t req = 0;
    Outcome<point::Route> result;
    VORO_RECORD(PointSent) {
      v("req", req);
      v("result", result);
    }
  };
  // An empty pick is a normal answer meaning that nothing was chosen; no error text comes with it.
  struct Routed {
    std::uint64_t req = 0;
    std::optional<router::Pick> pick;
    VORO_RECORD(Routed) {
      v("req", req);
      v("pick", pick);
    }
  };
  struct Pilot {
    PilotState state;
    VORO_RECORD(Pilot) { v(state); }
  };
  struct Domains {
    AgentDomains domains;
    VORO_RECORD(Domains) { v(domains); }
  };
  struct DebugState {  // none: the debug session ended
    SessionId agent;
    std::optional<debug::DebugState> state;
    VORO_RECORD(DebugState) {
      v("agent", agent);
      v("state", state);
    }
  };
  struct DebugResult {
    std::uint64_t req = 0;
    Outcome<std::string> result;
    VORO_RECORD(DebugResult) {
      v("req", req);
      v("result", result);
    }
  };
  struct ChatDraft {
    SessionId id;
    std::string text;
    VORO_RECORD(ChatDraft) {
      v("id", id);
      v("text", text);
    }
  };

  // Fleet, stations, operations, moving sessions.
  struct Machines {
    std::vector<machines::MachineView> machines;
    VORO_RECORD(Machines) { v(machines); }
  };
  struct SshHosts {
    std::vector<std::string> hosts;
    VORO_RECORD(SshHosts) { v(hosts); }
  };
  // There is no req: id and port are what a client matches the reply by. Both numbers are 16-bit
  // ports, so take care not to mix up port and result.
  struct MachinePort {  // the local port
    std::string id;
    std::uint16_t port = 0;
    Outcome<std::uint16_t> result;
    VORO_RECORD(MachinePort) {
      v("id", id);
      v("port", port);
      v("result", result);
    }
  };
  struct Postos {
    postos::ProjectPostos stations;
    VORO_RECORD(Postos) { v(stations); }
  };
  struct PostoRules {
    std::vector<postos::PostoRule> rules;
    VORO_RECORD(PostoRules) { v(rules); }
  };
  struct RunResult {
    std::uint64_t req = 0;
    Outcome<postos::RunOutput> result;
    VORO_RECORD(RunResult) {
      v("req", req);
      v("result", result);
    }
  };
  struct Stats {
    machines::MachineStats stats;
    VORO_RECORD(Stats) { v(stats); }
  };
  struct Operations {
    std::vector<operation::Operation> operations;
    VORO_RECORD(Operations) { v(operations); }
  };
  // The id is a plain string, not the SessionId that Created carries, so the two cannot stand in
  // for each other.
  struct OperationCreated {
    std::string id;
    VORO_RECORD(OperationCreated) { v("id", id); }
  };
  // Matched by session id and not by a req, so two replies for the same session can only be told
  // apart by their order. Packed works the same way.
  struct Continued {
    SessionId id;
    Outcome<std::string> result;
    VORO_RECORD(Continued) {
      v("id", id);
      v("result", result);
    }
  };
  struct Packed {
    SessionId id;
    Outcome<handoff::Package> result;
    VORO_RECORD(Packed) {
      v("id", id);
      v("result", result);
    }
  };
  // The id exists only inside result, so a failed unpacking names no session. The folder is a path
  // and must be valid UTF-8 to be encoded.
  struct Unpacked {  // the new session and its folder
    Outcome<std::pair<SessionId, std::filesystem::path>> result;
    VORO_RECORD(Unpacked) { v("result", result); }
  };

  // Phones, Orchestrator, artifacts, approvals and account.
  struct Phones {
    // The list is separate from link and error, so it can still be sent, and shown, when error is
    // set.
    std::vector<PhoneView> phones;
    std::optional<std::string> link;
    std::optional<std::string> error;
    VORO_RECORD(Phones) {
      v("phones", phones);
      v("link", link);
      v("error", error);
    }
  };
  // A Chat with one more key: id alone is not enough here, because one session may have several
  // agents, each with its own items.
  struct SubagentChat {
    SessionId id;
    std::string agent;
    std::vector<chat::ChatItem> items;
    bool reset = false;
    VORO_RECORD(SubagentChat) {
      v("id", id);
      v("agent", agent);
      v("items", items);
      v("reset", reset);
    }
  };
  // With no req, cwd and query together show which lookup this answers, so a client can drop a
  // list for text that has since changed.
  struct ProjectFiles {
    std::filesystem::path cwd;
    std::string query;
    std::vector<std::string> files;
    VORO_RECORD(ProjectFiles) {
      v("cwd", cwd);
      v("query", query);
      v("files", files);
    }
  };
  struct Orchestrator {
    std::filesystem::path project;
    OrchestratorState state;
    VORO_RECORD(Orchestrator) {
      v("project", project);
      v("state", state);
    }
  };
  struct ArtifactResult {
    std::uint64_t req = 0;
    Outcome<artifact::ArtifactReply> result;
    VORO_RECORD(ArtifactResult) {
      v("req", req);
      v("result", result);
    }
  };
  // Brings a number and no content, so a receiver that wants the artifact itself has to ask for
  // it.
  struct ArtifactChanged {
    std::string id;
    std::uint32_t latest = 0;
    VORO_RECORD(ArtifactChanged) {
      v("id", id);
      v("latest", latest);
    }
  };
  struct ClientApprovals {
    std::vector<ClientApproval> approvals;
    VORO_RECORD(ClientApprovals) { v("approvals", approvals); }
  };
  struct UsageDays {
    std::vector<stats::UsageDay> days;
    VORO_RECORD(UsageDays) { v("days", days); }
  };
  struct AccountMachines {  // here: this machine's network identity
    std::optional<std::string> here;
    std::vector<account::Machine> machines;
    VORO_RECORD(AccountMachines) {
      v("here", here);
      v("machines", machines);
    }
  };
  struct FleetJoin {  // none: nothing under way
    std::optional<FleetJoinView> join;
    VORO_RECORD(FleetJoin) { v(join); }
  };
  struct CloudLink {
    Outcome<std::string> result;
    VORO_RECORD(CloudLink) { v("result", result); }
  };
  // A kind's position in this list is its wire index: Welcome is 0, Pong 14, Questions 60,
  // CloudLink 119. Inserting or moving a name shifts the ones after it, and the other side would
  // then read them as the wrong kind. A kind added after CloudLink gets 120 and leaves the others
  // as they are.
  VORO_VARIANTS(ServerMsg, Welcome, Sessions, Changed, Removed, Created, Snapshot, Output, Resized, Activity,
                History, Captured, Notice, Clipboard, Error, Pong, Agents, Web, Focus, Merged, SearchResults,
                Restored, Timeline, Schedules, Tasks, Chat, Post, Digest, Shipped, Worktrees, Cleaned, Board,
                Answered, Synced, Limits, Cloud, AiCredential, CentralIndex, CentralChanged, CentralDoc,
                CentralPlanned, CentralApplied, CentralConflict, CentralFailed, CentralVersions, CentralResults,
                Awake, AwakeNotice, BrowserResult, LiveFrame, LiveState, Services, ServiceResult, ServiceLog,
                WorkMerged, PanelPairing, PanelShare, PanelPaired, McpTools, McpResult, McpServers, Questions,
                PostQuestion, Secrets, Conflicts, ConflictDetail, Preflight, Suggestions, Automations, Firing,
                Simulated, PipelineRuns, PipelineStarted, Clis, DeviceState, DeviceResult, Bench, Memories,
                MemoryCards, HookContext, Market, MarketProgress, Plugins, PluginReview, PluginPanel, PluginOutcome,
                BrowserSettings, WindowState, WindowResult, HttpResult, Pointed, PointSent, Routed, Pilot, Domains,
                DebugState, DebugResult, ChatDraft, Machines, SshHosts, MachinePort, Postos, PostoRules, RunResult,
                Stats, Operations, OperationCreated, Continued, Packed, Unpacked, Phones, SubagentChat,
                ProjectFiles, Orchestrator, ArtifactResult, ArtifactChanged, ClientApprovals, UsageDays,
                AccountMachines, FleetJoin, CloudLink);
};

// How many kinds ServerMsg has; the decoder refuses any index from here on.
inline constexpr std::size_t kServerMsgKinds = ServerMsg::Alternatives::count;
// Stops the build when a kind is added or dropped without changing this number. The 60 and 60
// given to VORO_SPLIT_CODEC in server_msg.cpp add up to the same 120 and have to change with it.
static_assert(kServerMsgKinds == 120);

// The Error reply to a frame that did not decode, `error` being the decoder's
// text: "invalid message (protocol v66): <error>" in the current language.
ServerMsg invalid_message(std::string_view error);

// The text form of what reading one frame gave: "None" when the connection
// ended before any message, else "Some(" and the message's debug text ")"
// ("Some(Pong)"), as "unexpected reply from the daemon: %{reply}" shows it.
std::string reply_text(const std::optional<ServerMsg>& reply);

}  // namespace proto

// Counterpart of VORO_SPLIT_CODEC in server_msg.cpp, where the codec is put together for the files
// that include this header. It stands outside the namespace and so uses the qualified name.
VORO_SPLIT_EXTERN_CODEC(proto::ServerMsg);
