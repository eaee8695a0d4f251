/*
 * Pins how a typed argument becomes one session: by "self", by id prefix, by name or part of a
 * name, or, when empty, by being the only candidate. The tables feed plain lists to pick_session
 * and compare either the id picked or the error sentence. The later tests cover the steps around
 * it: reading the session's own id from the environment, and resolve_session fetching the list
 * from a fake daemon before it picks. In these tables a live session wins over ended ones, except
 * where an id prefix clashes with another session's whole name.
 */
#include "cli/session_target.h"

#include <gtest/gtest.h>

#include "core/proto/server_msg.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/temp_home.h"

namespace {

using proto::SessionInfo;
using proto::Status;
using test_support::session_record;

constexpr const char* kApi = "3f2a0000-0000-4000-8000-000000000001";
constexpr const char* kApiOld = "3f2b0000-0000-4000-8000-000000000002";
constexpr const char* kWeb = "a1000000-0000-4000-8000-000000000003";

// The first two records share both the name "api" and the id prefix "3f2", and only the first of
// them is live. That lets one list serve the prefix, name and liveness cases.
std::vector<SessionInfo> fleet() {
  return {session_record(kApi, "api", Status::Working), session_record(kApiOld, "api", Status::Exited),
          session_record(kWeb, "Web front", Status::Idle)};
}

struct Pick {
  const char* name;
  std::vector<SessionInfo> sessions;
  std::string argument;
  // The id "self" and "." stand for. An empty string is a set value that equals no id, while
  // nullopt means the command runs outside a session.
  std::optional<std::string> own;
  std::string want;  // the picked id, or the error text
};

TEST(PickSession, NamesOneSessionOrSaysWhyNot) {
  // Same name and both live, so liveness cannot decide and the pick must fail.
  std::vector<SessionInfo> two_live = {session_record(kApi, "api", Status::Working),
                                       session_record(kApiOld, "api", Status::Idle)};
  // None of these is named exactly "api", so the match falls to parts of names; all three contain
  // it and the one live session is picked.
  std::vector<SessionInfo> contained = {session_record(kApi, "api server", Status::Exited),
                                        session_record(kApiOld, "old api", Status::Lost),
                                        session_record(kWeb, "api docs", Status::Working)};
  // The own id is compared as it stands, so upper case or the form without hyphens finds nothing,
  // though both work as a typed id. A prefix shared by several ids picks none of them: "3f2" fits
  // two sessions but is reported as no match, since no name contains it. With an empty argument
  // and two live sessions the error counts the whole list, hence 3 and not 2.
  const Pick cases[] = {
      {"self", fleet(), "self", kWeb, kWeb},
      {"dot", fleet(), ".", kApi, kApi},
      {"self outside a session", fleet(), "self", std::nullopt, "not inside a Voro session"},
      {"self with an id in upper case", fleet(), "self", "A1000000-0000-4000-8000-000000000003",
       "not inside a Voro session"},
      {"self with the simple form", fleet(), "self", "a1000000000040008000000000000003", "not inside a Voro session"},
      {"id prefix", fleet(), "a1", "", kWeb},
      {"id prefix in upper case", fleet(), "A1000000-0000", "", kWeb},
      {"the simple id", fleet(), "a1000000000040008000000000000003", "", kWeb},
      {"a shared prefix and no name", fleet(), "3f2", "", "no session matches \"3f2\""},
      {"an exact name, the live one wins", fleet(), "API", "", kApi},
      {"an exact name, both live", two_live, "api", "", "2 sessions match \"api\"; use the id"},
      {"part of three names, one live", contained, "api", "", kWeb},
      {"part of a name", fleet(), "front", "", kWeb},
      {"nothing", fleet(), "zzz", "", "no session matches \"zzz\""},
      {"empty, one session", {session_record(kApi, "x", Status::Exited)}, "", "", kApi},
      {"empty, two live", fleet(), "", "", "3 sessions match \"\"; use the id"},
  };
  for (const Pick& c : cases) {
    SCOPED_TRACE(c.name);
    Result<SessionInfo> got = cli::pick_session(c.sessions, c.argument, c.own);
    // On success the id is compared, on failure the sentence, so a wrong pick and a wrong refusal
    // both show up against the same field.
    EXPECT_EQ(c.want, got ? got->id.text() : got.error().text());
  }
}

// An id prefix of one session that is another's whole name names neither,
// however the sessions stand; nothing else an id prefix or a name picks
// changes.
TEST(PickSession, ANameNeverLosesToAnotherSessionsIdPrefix) {
  constexpr const char* kFirst = "3a000000-0000-4000-8000-000000000001";
  constexpr const char* kNamed = "b7000000-0000-4000-8000-000000000002";
  constexpr const char* kThird = "3a110000-0000-4000-8000-000000000003";
  constexpr const char* kFourth = "c4000000-0000-4000-8000-000000000004";
  // "3a" starts the id of the first session and is the whole name of the second, which is the
  // clash the cases vary.
  const std::vector<SessionInfo> pair = {session_record(kFirst, "first", Status::Idle),
                                         session_record(kNamed, "3a", Status::Idle)};
  // Every session that fits either way is counted once. One id prefix and two names make 3, as do
  // two prefixes and one name, while a session named after its own id counts as 1 and is picked.
  // Liveness does not settle a clash: it stays an error when either side has ended. Typing one
  // more digit, "3a00", leaves only the id; a name that merely contains "3a" does not compete with
  // it.
  const Pick cases[] = {
      {"the clash", pair, "3a", "", "2 sessions match \"3a\"; use the id"},
      {"the clash in upper case", pair, "3A", "", "2 sessions match \"3A\"; use the id"},
      {"the clash with the 32-digit form", {session_record(kFirst, "first"), session_record(kNamed, "3a000000")},
       "3a000000", "", "2 sessions match \"3a000000\"; use the id"},
      {"the clash, the id's session ended",
       {session_record(kFirst, "first", Status::Exited), session_record(kNamed, "3a", Status::Working)}, "3a", "",
       "2 sessions match \"3a\"; use the id"},
      {"the clash, the named session ended",
       {session_record(kFirst, "first", Status::Working), session_record(kNamed, "3a", Status::Lost)}, "3a", "",
       "2 sessions match \"3a\"; use the id"},
      {"two with the name", {session_record(kFirst, "first"), session_record(kNamed, "3a"), session_record(kFourth, "3A")},
       "3a", "", "3 sessions match \"3a\"; use the id"},
      {"two with the prefix", {session_record(kFirst, "first"), session_record(kThird, "third"), session_record(kNamed, "3a")},
       "3a", "", "3 sessions match \"3a\"; use the id"},
      {"one session, named after its own id", {session_record(kFirst, "3a"), session_record(kNamed, "web")}, "3a", "",
       kFirst},
      {"a longer prefix is one id", pair, "3a00", "", kFirst},
      {"the name's own id", pair, "b7", "", kNamed},
      {"the other name", pair, "first", "", kFirst},
      {"part of a name does not clash", {session_record(kFirst, "first"), session_record(kNamed, "3abc")}, "3a", "",
       kFirst},
  };
  for (const Pick& c : cases) {
    SCOPED_TRACE(c.name);
    Result<SessionInfo> got = cli::pick_session(c.sessions, c.argument, c.own);
    EXPECT_EQ(c.want, got ? got->id.text() : got.error().text());
    if (!got) {
      // Each refusal in this table is an ambiguity, so callers can tell it by its code without
      // reading the sentence.
      EXPECT_EQ(cli::kSeveralSessionsMatch, got.error().code());
    }
  }
}

TEST(PickSession, AnEmptyArgumentPrefersTheOnlyLiveSession) {
  // Both sessions fit an empty argument, but the first has exited, so the idle one is taken.
  std::vector<SessionInfo> list = {session_record(kApi, "a", Status::Exited), session_record(kWeb, "b", Status::Idle)};
  Result<SessionInfo> got = cli::pick_session(list, "", std::nullopt);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(kWeb, got->id.text());
}

TEST(SessionFromEnv, AcceptsEveryUuidForm) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> want;
  };
  // Upper case, no hyphens and braces all come back as the lower-case hyphenated text, which is
  // the form pick_session needs for "self". A value that is no UUID gives the same result as an
  // unset variable, not an error.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"nope", std::nullopt},
      {kWeb, kWeb},
      {"A1000000-0000-4000-8000-000000000003", kWeb},
      {"a1000000000040008000000000000003", kWeb},
      {"{a1000000-0000-4000-8000-000000000003}", kWeb},
  };
  for (const Case& c : cases) {
    test_support::ScopedEnv env("VORO_SESSION_ID", c.value);
    std::optional<proto::SessionId> id = cli::session_from_env();
    EXPECT_EQ(c.want, id ? std::optional<std::string>(id->text()) : std::nullopt) << c.value.value_or("(unset)");
  }
}

TEST(ResolveSession, FetchesTheListOnEveryCall) {
  test_support::TempHome home;
  test_support::FakeDaemon daemon;
  daemon.sessions(fleet());
  auto connection = client::Connection::open(proto::ClientKind::Cli);
  ASSERT_TRUE(connection) << connection.error().text();
  // "web" finds "Web front" as a part of its name. Two calls on one connection must leave two list
  // requests at the daemon, so the answer of the first is not reused.
  for (int i = 0; i < 2; ++i) {
    Result<SessionInfo> got = cli::resolve_session(*connection, "web");
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(kWeb, got->id.text());
  }
  EXPECT_EQ(2u, daemon.requests_of<proto::ClientMsg::ListSessions>().size());
}

TEST(ResolveSession, ReportsTheDaemonsRefusal) {
  test_support::TempHome home;
  test_support::FakeDaemon daemon;
  // The daemon answers the list request with an error, and its sentence must reach the caller
  // unchanged.
  daemon.on<proto::ClientMsg::ListSessions>({proto::ServerMsg::Error{"Not for you."}});
  auto connection = client::Connection::open(proto::ClientKind::Cli);
  ASSERT_TRUE(connection) << connection.error().text();
  Result<SessionInfo> got = cli::resolve_session(*connection, "web");
  ASSERT_FALSE(got);
  EXPECT_EQ("Not for you.", got.error().text());
}

}  // namespace
