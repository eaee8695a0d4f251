// What requests do to one session, the timeline, the limits on agents that
// start agents, and the event bus's record of what caused a turn.
#include "cli/daemon/session/session_ops.h"

#include <poll.h>

#include "cli/daemon/runtime/events.h"
#include "cli/daemon/session/session_create.h"
#include "cli/daemon/session/session_lists.h"
#include "cli/tests/daemon/session_support.h"
#include "core/paths.h"

namespace {

using proto::ServerMsg;
using proto::Status;
using session_test::Rig;

TEST(SessionOps, RenameAndQueueTrimAndDropBlanks) {
  Rig rig;
  vorod::rename(rig.session, *rig.state, std::string("  Login fix "));
  EXPECT_EQ("Login fix", rig.session->info().name.value_or(""));
  // A name that trims to nothing clears the old one instead of storing an empty string.
  vorod::rename(rig.session, *rig.state, std::string("   "));
  EXPECT_FALSE(rig.session->info().name);

  vorod::set_queue(rig.session, *rig.state, {" first ", "", "  ", "second"});
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), rig.session->info().queue);
  vorod::set_queue(rig.session, *rig.state, {" "});
  EXPECT_TRUE(rig.session->info().queue.empty());
  // Two renames and two queue edits make four broadcasts; clearing a value is a change like
  // setting one.
  EXPECT_EQ(4u, rig.sent_of<ServerMsg::Changed>().size());
}

TEST(SessionOps, MarkReadOfASessionAlreadyReadSendsNothing) {
  Rig rig;
  vorod::mark_read(rig.session, *rig.state);
  EXPECT_TRUE(rig.sent().empty());
  // Set straight on the record, which broadcasts nothing, so the one Changed counted below comes
  // from mark_read.
  rig.session->lock()->info.unread = true;
  vorod::mark_read(rig.session, *rig.state);
  EXPECT_FALSE(rig.session->info().unread);
  EXPECT_EQ(1u, rig.sent_of<ServerMsg::Changed>().size());
}

TEST(SessionOps, AnAgentDoesNotAnswerForTheUser) {
  Rig rig(proto::AgentKind::Amp, Status::NeedsInput);
  rig.session->lock()->info.name = "Builder";
  // The refusal depends on both sides: the session is in NeedsInput and the caller is an agent.
  // The user passes the same check further down.
  auto refused = vorod::agent_may_type(rig.session, caller::Caller::agent(proto::SessionId::random()));
  ASSERT_FALSE(refused);
  EXPECT_EQ("Builder is waiting for an answer from the user, and an agent does not answer for them. Use voro_queue "
            "to send it after the turn ends.",
            refused.error().text());
  EXPECT_TRUE(vorod::agent_may_type(rig.session, caller::Caller::user()));
  // A caller with no terminal is told what it is, not that it is an agent.
  refused = vorod::agent_may_type(rig.session, caller::Caller::unknown());
  // The refusal also names a different way out: the voro queue command here, the voro_queue tool
  // for an agent.
  ASSERT_FALSE(refused);
  EXPECT_EQ("Builder is waiting for an answer from the user, and this did not come from a terminal of yours. Queue the "
            "text with voro queue to send it after the turn ends.",
            refused.error().text());
}

TEST(SessionOps, TheUsersEnterMarksThePromptAsTheirsUnlessTheAgentWaits) {
  Rig rig;
  // The carriage return is the Enter key. It sets user_typed, which push_activity later spends to
  // name the user as the typist of the next prompt.
  vorod::client_input(rig.session, rig.state, caller::Caller::user(), "ls\r");
  EXPECT_TRUE(rig.session->lock()->user_typed);
  EXPECT_NE(0u, rig.session->lock()->last_input_at);

  Rig waiting(proto::AgentKind::Amp, Status::NeedsInput);
  vorod::client_input(waiting.session, waiting.state, caller::Caller::user(), "\r");
  // Enter in NeedsInput answers the agent's question and starts no prompt. Setting the flag here
  // would credit the user with some later prompt.
  EXPECT_FALSE(waiting.session->lock()->user_typed);

  Rig agent;
  // An agent caller need not say which session it is; the time is stamped all the same.
  vorod::client_input(agent.session, agent.state, caller::Caller::agent(std::nullopt), "x");
  EXPECT_NE(0u, agent.session->info().agent_typed_at);
}

TEST(SessionOps, AttachSendsTheScreenAndLaterOutputAndSizes) {
  Rig rig;
  rig.link();
  rig.feed("hello");
  auto viewer = std::make_shared<vorod::FrameQueue>();
  // 9 is the viewer's number, which detach takes again below; 50 by 12 is the size of its window.
  vorod::attach(rig.session, *rig.state, 9, vorod::FrameSender(viewer), 50, 12);
  // Takes a frame only if one is already queued, without waiting. The encoded message starts after
  // the frame's first four bytes.
  auto next = [&]() -> std::optional<ServerMsg> {
    auto frame = viewer->try_recv();
    if (!frame) return std::nullopt;
    auto msg = wire::decode<ServerMsg>(std::span(**frame).subspan(4));
    return msg ? std::optional(*msg) : std::nullopt;
  };
  auto snapshot = next();
  ASSERT_TRUE(snapshot && snapshot->is<ServerMsg::Snapshot>());
  const auto& s = *snapshot->get_if<ServerMsg::Snapshot>();
  // The snapshot already has the viewer's own size, so the session is resized before the screen is
  // drawn for it.
  EXPECT_EQ(50, s.cols);
  EXPECT_EQ(12, s.rows);
  EXPECT_TRUE(s.live);
  EXPECT_EQ(0u, std::string(s.data.begin(), s.data.end()).find("hello"));
  // The order is fixed: the screen first, then the history, and only then live output.
  auto history = next();
  ASSERT_TRUE(history && history->is<ServerMsg::History>());

  rig.feed("!");
  auto output = next();
  ASSERT_TRUE(output && output->is<ServerMsg::Output>());
  vorod::resize_session(rig.session, 60, 20);
  auto resized = next();
  ASSERT_TRUE(resized && resized->is<ServerMsg::Resized>());
  EXPECT_EQ(60, resized->get_if<ServerMsg::Resized>()->cols);

  // Too small or unchanged: nothing.
  vorod::resize_session(rig.session, 1, 20);
  vorod::resize_session(rig.session, 60, 20);
  EXPECT_FALSE(next());

  vorod::detach(rig.session, 9);
  rig.feed("?");
  EXPECT_FALSE(next());
}

// Status changes at 100 and 300 are asked for from several starting times, to show how the lane is
// cut at its left edge.
TEST(SessionTimeline, StartsAtSinceWithTheStatusThenAndLeavesOutEndedSessions) {
  Rig rig;
  {
    auto core = rig.session->lock();
    core->set_status(Status::Working, 100);
    core->set_status(Status::Idle, 300);
  }
  // 200 falls inside the Working stretch that began at 100, so the first entry is moved up to 200
  // and keeps that status.
  auto lane = vorod::timeline_lane(rig.session, 200);
  ASSERT_TRUE(lane);
  EXPECT_EQ((std::vector<std::pair<std::uint64_t, Status>>{{200, Status::Working}, {300, Status::Idle}}),
            lane->states);
  // With no change after the start, the lane is still not empty: it holds the status in force,
  // stamped with the start itself.
  lane = vorod::timeline_lane(rig.session, 1000);
  ASSERT_TRUE(lane);
  EXPECT_EQ((std::vector<std::pair<std::uint64_t, Status>>{{1000, Status::Idle}}), lane->states);

  // A session that ended at 400 has nothing to show from 1000 on, so it gets no lane, but a view
  // from 0 still includes it.
  rig.session->lock()->set_status(Status::Exited, 400);
  EXPECT_FALSE(vorod::timeline_lane(rig.session, 1000));
  EXPECT_TRUE(vorod::timeline_lane(rig.session, 0));
}

TEST(SessionRemove, ForgetsTheSessionDeletesItsFolderAndTellsEveryone) {
  Rig rig;
  vorod::insert_session(*rig.state, rig.session);
  // set_status appends to status.jsonl in the session's folder, so there is something on disk for
  // the removal to delete.
  rig.session->lock()->set_status(Status::Working, 5);
  const auto id = rig.session->id();
  ASSERT_TRUE(std::filesystem::exists(paths::session_dir(id.text())));
  ASSERT_TRUE(vorod::remove_session(rig.state, id, vorod::RemoveMode::Kept));
  EXPECT_EQ(0u, vorod::session_count(*rig.state));
  EXPECT_FALSE(std::filesystem::exists(paths::session_dir(id.text())));
  EXPECT_EQ(1u, rig.sent_of<ServerMsg::Removed>().size());
  EXPECT_TRUE(vorod::remove_session(rig.state, id, vorod::RemoveMode::Kept));  // twice: nothing more
}

TEST(SessionCreate, LimitsHowDeepAndHowManyAgentsStartAgents) {
  Rig rig;
  auto add = [&](std::optional<proto::SessionId> parent, Status status = Status::Working) {
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.parent = parent;
    info.status = status;
    vorod::insert_session(*rig.state, std::make_shared<vorod::Session>(info));
    return info.id;
  };
  // The user's session u starts a chain: a is at level 1, b at 2 and c at 3. A child of b would be
  // at level 3 and is allowed; a child of c would be at level 4 and is refused.
  auto u = add(std::nullopt), a = add(u), b = add(a), c = add(b);
  EXPECT_TRUE(vorod::check_spawn_limits(*rig.state, u));
  EXPECT_TRUE(vorod::check_spawn_limits(*rig.state, b));
  auto refused = vorod::check_spawn_limits(*rig.state, c);
  ASSERT_FALSE(refused);
  EXPECT_EQ("Limit of 3 levels of agents created by agents reached", refused.error().text());
  // A parent that is not in the list adds no levels, so the request passes.
  EXPECT_TRUE(vorod::check_spawn_limits(*rig.state, proto::SessionId::random()));

  for (int i = 0; i < 12; ++i) add(u);  // 15 live agent-made sessions with a, b, c
  // An ended session does not count towards the limit: there are still 15 live ones, so one more
  // may start.
  add(u, Status::Exited);
  EXPECT_TRUE(vorod::check_spawn_limits(*rig.state, u));
  // This is the sixteenth live one, so the next is refused. The check runs before a session is
  // added and compares what already exists.
  add(u);
  refused = vorod::check_spawn_limits(*rig.state, u);
  ASSERT_FALSE(refused);
  EXPECT_EQ("There are already 16 agents created by other agents running; end some before creating more",
            refused.error().text());
}

TEST(SessionCreate, AShellKeepsTheUsersOwnAgentClis) {
  test_support::TempHome home;
  const std::string bin = (paths::clis_dir() / "bin").string();
  // The folder of installed clis is dropped wherever it stands, also when written with a trailing
  // slash; the other entries keep their order.
  EXPECT_EQ("/usr/bin:/bin", vorod::shell_path(bin + ":/usr/bin:" + bin + "/:/bin"));
  EXPECT_EQ("", vorod::shell_path(""));
}

// The cause of a turn started by an automation rule. Only the depth varies, so the tests tell
// entries apart by it.
proto::Provenance rule(std::uint8_t depth) {
  proto::Provenance p;
  p.by = proto::ProvenanceKind{proto::ProvenanceKind::Rule{"/p", "r"}};
  p.depth = depth;
  return p;
}

TEST(Events, TheDeepestCauseOfTheCurrentTurnNamesTheSubject) {
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.turns = 4;
  EXPECT_FALSE(events::notify_session(info).origin);

  // The message is queued and delivered while the session has finished 4 turns, so the turn it
  // causes is number 5.
  events::dispatch_pending(info.id, rule(1), "go", 4, false);
  events::mark_delivered(info.id, "go", 4);
  info.turns = 5;
  info.origin = rule(1);
  auto subject = events::notify_session(info);
  ASSERT_TRUE(subject.origin);
  EXPECT_TRUE(subject.origin->by.is<proto::ProvenanceKind::Rule>());
  // The session's own origin now has depth 2 against 1 in the bus's record, and the deeper one
  // wins.
  info.origin = rule(2);
  EXPECT_EQ(2, events::notify_session(info).origin->depth);
  // No message was delivered for turn 6 and the session has no origin of its own, so the cause of
  // turn 5 must not carry over.
  info.turns = 6;
  info.origin.reset();
  EXPECT_FALSE(events::notify_session(info).origin);
  // The bus keeps its entries by session id, apart from the session, so the test clears what it
  // added.
  events::forget_session(info.id);
}

TEST(Events, KeepsEightMessagesAndStampsTheOldestWaitingOneFirst) {
  const auto id = proto::SessionId::random();
  events::dispatch_pending(id, rule(1), "same", 0, false);
  // Both entries have the same text, so only their depths, 1 and 3, show which one a delivery was
  // matched to.
  events::dispatch_pending(id, rule(3), "same", 0, false);
  events::mark_delivered(id, "same", 2);  // the older one starts turn 3
  proto::SessionInfo info;
  info.id = id;
  info.turns = 3;
  EXPECT_EQ(1, events::notify_session(info).origin->depth);

  // Ten messages have now been queued and eight are kept, so the two oldest fall out, the
  // delivered one among them.
  for (int i = 0; i < 8; ++i) events::dispatch_pending(id, rule(7), "other", 0, false);
  EXPECT_FALSE(events::notify_session(info).origin);  // both "same" entries are gone
  events::forget_session(id);
}

TEST(Events, EventsQueuedBeforeTheStartArriveInOrderAndASecondStartDoesNothing) {
  // The consumer holds a share of the channel because nothing here stops it, and it may outlive
  // this test.
  auto seen = std::make_shared<Channel<automation::Trigger>>();
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  events::enqueue(events::session_event(automation::Trigger::AgentLost, info));
  events::enqueue(events::session_event(automation::Trigger::TurnDone, info));
  ASSERT_TRUE(events::start([seen](automation::Event&& e) { seen->send(e.when); }));
  // The second start still reports success, but its callback is dropped and the first consumer
  // goes on receiving.
  ASSERT_TRUE(events::start([](automation::Event&&) { ADD_FAILURE() << "a second consumer"; }));
  EXPECT_EQ(automation::Trigger::AgentLost, seen->recv_for(std::chrono::seconds(5)));
  EXPECT_EQ(automation::Trigger::TurnDone, seen->recv_for(std::chrono::seconds(5)));
}

}  // namespace

namespace {

// Adds a session built from the given fields to the state. By default it has no ports and sits in
// the root folder.
vorod::SessionHandle listed(vorod::DaemonState& state, proto::AgentKind kind, Status status,
                            std::vector<std::uint16_t> ports = {}, std::filesystem::path cwd = "/") {
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.agent.kind = kind;
  info.status = status;
  info.ports = std::move(ports);
  info.cwd = std::move(cwd);
  auto s = std::make_shared<vorod::Session>(info);
  vorod::insert_session(state, s);
  return s;
}

TEST(SessionLists, CountsLiveSessionsOfTheNamedClisOnce) {
  vorod::DaemonState state;
  listed(state, proto::AgentKind::Claude, Status::Working);
  listed(state, proto::AgentKind::Claude, Status::Idle);
  listed(state, proto::AgentKind::Claude, Status::Exited);
  listed(state, proto::AgentKind::Cursor, Status::Working);
  listed(state, proto::AgentKind::Shell, Status::Working);
  // These numbers select agent kinds: 0 matches the Claude sessions and 3 the Cursor one.
  const std::uint8_t claude[] = {0}, twice[] = {0, 0}, cursor[] = {3}, none[] = {6, 7};
  EXPECT_EQ(2u, vorod::live_session_count(state, claude));
  EXPECT_EQ(2u, vorod::live_session_count(state, twice));
  EXPECT_EQ(1u, vorod::live_session_count(state, cursor));
  EXPECT_EQ(0u, vorod::live_session_count(state, none));
  EXPECT_EQ(0u, vorod::live_session_count(state, {}));
  // Numbers this large are accepted and simply match no session.
  const std::uint8_t beyond[] = {10, 200, 255};
  EXPECT_EQ(0u, vorod::live_session_count(state, beyond));
  // The count starts from the second argument: 5 plus the two live Claude sessions gives 7.
  EXPECT_EQ(7u, vorod::count_live_kinds(vorod::sessions(state), 5, claude));
}

TEST(SessionLists, GivesTheResolvedFoldersOfSessionsWithPorts) {
  test_support::TempDir dir;
  vorod::DaemonState state;
  listed(state, proto::AgentKind::Claude, Status::Working);
  auto with = listed(state, proto::AgentKind::Codex, Status::Working, {3000, 5173}, dir.path() / "gone" / "app");
  auto folders = vorod::session_folders(vorod::sessions(state));
  ASSERT_EQ(1u, folders.size());
  EXPECT_EQ(with->id(), folders[0].id);
  // The folder does not exist, so only the part that does is resolved and the missing "gone/app"
  // is added back to it.
  EXPECT_EQ(std::filesystem::canonical(dir.path()) / "gone" / "app", folders[0].folder);
  EXPECT_EQ((std::vector<std::uint16_t>{3000, 5173}), folders[0].ports);
}

}  // namespace
