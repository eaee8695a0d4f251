// The hourly upload of usage rows to the fake cloud, in one process: the
// job's clock is the test's, so no test waits the 90 s or the hour out.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/cloud/account/account.h"
#include "cli/daemon/cloud/account/session.h"
#include "cli/daemon/machines/machines.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/usage/scan.h"
#include "cli/daemon/usage/upload.h"
#include "cli/tests/daemon/cloud/signing_in.h"
#include "core/http/client.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "net/identity.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using test_support::FakeCloud;
using test_support::HttpServer;
using Json = nlohmann::json;

// The tests expect this id before the colon in the account's entries of usage-sent.json, so it has
// to match the account that the sign-in helper signs in.
constexpr std::string_view kAccount = "0b5e2a8c-1f3d-4b6a-9c7e-2d4f6a8b0c1e";

// Builds one transcript line. The time is 10:00 UTC and the fixture sets TZ to UTC, so the reply
// counts for exactly the day given. Replies in one transcript need different ids, because the scan
// counts an id once.
std::string reply(const std::string& id, const std::string& day) {
  return R"({"type":"assistant","timestamp":")" + day + R"(T10:00:00.000Z","cwd":"/nonexistent-voro/app","message":{"id":")" +
         id + R"(","model":"claude-sonnet-4","usage":{"input_tokens":3,"output_tokens":5}}})" + "\n";
}

// Client and model are the same in each row, so only day and project tell rows apart and decide
// their order in the batch tests.
stats::UsageDay row(std::string day, std::string project) {
  stats::UsageDay d;
  d.day = std::move(day);
  d.cli = "claude";
  d.model = "m";
  d.project = std::move(project);
  d.turns = 1;
  return d;
}

// Counts back from today: day(0) is today and day(89) is the first day of a ninety-day window that
// includes today.
std::string day(std::int64_t back) { return usage::format_day(usage::today() - back); }

class UsageUpload : public ::testing::Test {
 protected:
  void SetUp() override { cloud::load(nullptr); }
  // The account state is reached through free functions, not through a member, so it would outlive
  // the fixture. Clearing it keeps one test's sign-in from reaching the next.
  void TearDown() override {
    cloud::replace_pending(nullptr);
    cloud::reset_for_tests();
  }

  void sign_in() { cloud_test::sign_in(fake.base()); }

  // The bodies of the POSTs to /v1/stats, in order.
  std::vector<Json> posted() {
    std::vector<Json> out;
    // Other requests reach the fake cloud too, so tests that count uploads use this filter rather
    // than the plain request count. A POST the fake was told to fail is still in the list.
    for (const HttpServer::Request& r : fake.requests()) {
      if (r.method == "POST" && r.target == "/v1/stats") out.push_back(Json::parse(r.body));
    }
    return out;
  }

  // Gives one entry per row in the order sent, without merging equal days, so a comparison checks
  // the order and the number of rows together.
  static std::vector<std::string> days_of(const Json& body) {
    std::vector<std::string> out;
    for (const Json& d : body["days"]) out.push_back(d["day"]);
    return out;
  }

  std::string sent_file() { return home.read("usage-sent.json"); }

  // The order of these members matters: HOME is set from user_home's path, so that folder must be
  // built first. Destruction runs in reverse, so the fake cloud goes before the variables are
  // restored and the folders removed.
  test_support::TempHome home;
  test_support::TempDir user_home{"voro-user"};
  test_support::ScopedEnv home_variable{"HOME", user_home.path().string()};
  test_support::ScopedEnv tz{"TZ", "UTC"};
  test_support::ScopedEnv claude_dir{"CLAUDE_CONFIG_DIR", ""};
  test_support::ScopedEnv codex_home{"CODEX_HOME", std::nullopt};
  test_support::ScopedEnv no_browser{"VORO_NO_BROWSER", "1"};
  test_support::ScopedEnv no_env_cloud{"VORO_CLOUD", std::nullopt};
  FakeCloud fake;
};

TEST_F(UsageUpload, BackfillsNinetyDaysAtNinetySecondsThenSendsFromYesterdayEveryHour) {
  // The four replies lie on both sides of the window's edge. The one 90 days back is a day too old
  // and must not go up, while the one 89 days back is the oldest that does.
  user_home.write(".claude/projects/-app/a.jsonl",
                  reply("old", day(90)) + reply("first", day(89)) + reply("y", day(1)) + reply("t", day(0)));
  sign_in();
  const std::size_t before = fake.requests().size();

  // The job's clock: each wait adds its seconds; the third wait ends it.
  std::vector<std::uint64_t> clock;
  std::vector<std::size_t> posts_at_wait;
  std::uint64_t now = 0;
  // The callback stands in for the wait and returns false to end the loop. The waits are 90, 3600
  // and 3600 seconds, so the clock reads 90, 3690 and 7290. The third call ends the job before a
  // third run, which leaves two runs.
  usage::upload_loop([&](std::uint64_t seconds) {
    posts_at_wait.push_back(posted().size());
    now += seconds;
    clock.push_back(now);
    return clock.size() < 3;
  });
  EXPECT_EQ(clock, (std::vector<std::uint64_t>{90, 3690, 7290}));
  // Nothing before the first 90 s, one POST in each of the two runs.
  EXPECT_EQ(posts_at_wait, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_GT(fake.requests().size(), before);

  const Result<std::string> id = net::machine_id();
  ASSERT_TRUE(id);
  const std::vector<Json> bodies = posted();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["machine"], *id);
  EXPECT_EQ(days_of(bodies[0]), (std::vector<std::string>{day(89), day(1), day(0)}));
  // The first run marked this account and machine as backfilled, so the second starts from
  // yesterday and leaves out the row of 89 days back.
  EXPECT_EQ(days_of(bodies[1]), (std::vector<std::string>{day(1), day(0)}));
  // Each row holds the eleven keys in the record's order.
  const std::string text = fake.requests().back().body;
  EXPECT_TRUE(text.starts_with(R"({"machine":")" + *id + R"(","days":[{"day":")")) << text;
  // Each search starts where the last key was found, so a key out of order is reported as missing.
  // The raw text is searched because parsed JSON objects sort their keys and would hide the order
  // sent. The closing quote keeps "day" from matching "days".
  std::size_t at = 0;
  for (const char* key : {"\"day\"", "\"cli\"", "\"model\"", "\"project\"", "\"sessions\"", "\"turns\"",
                          "\"active_minutes\"", "\"input_tokens\"", "\"output_tokens\"", "\"cache_read_tokens\"",
                          "\"cache_write_tokens\""}) {
    const std::size_t next = text.find(key, at);
    ASSERT_NE(next, std::string::npos) << key << " in " << text;
    at = next;
  }
  EXPECT_EQ(bodies[1]["days"][0]["output_tokens"], 5);

  EXPECT_EQ(sent_file(), "{\n  \"backfilled\": [\n    \"" + std::string(kAccount) + ":" + *id + "\"\n  ]\n}");
  struct stat st{};
  ASSERT_EQ(::stat((home.path() / "usage-sent.json").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UsageUpload, SignedOutARunAsksNothing) {
  const std::size_t before = fake.requests().size();
  // An empty result means no error, so being signed out counts as nothing to do rather than as a
  // failure.
  EXPECT_EQ(usage::upload_all(), std::nullopt);
  EXPECT_EQ(fake.requests().size(), before);
  EXPECT_FALSE(fs::exists(home.path() / "usage-sent.json"));
}

TEST_F(UsageUpload, SwitchedOffTheAccountsEntriesLeaveAndNothingIsPosted) {
  user_home.write(".claude/projects/-app/a.jsonl", reply("t", day(0)));
  sign_in();
  fake.usage_stats(false);
  const std::string mine = std::string(kAccount) + ":";
  // Two entries of the signed-in account surround one of another account. Both must go and the
  // other must stay, which shows that entries are matched by the account before the colon. Once
  // they are gone, a later run with the switch on backfills again.
  home.write("usage-sent.json", R"({"backfilled":[")" + mine + R"(aa","other:bb",")" + mine + R"(cc"]})");
  EXPECT_EQ(usage::upload_all(), std::nullopt);
  EXPECT_TRUE(posted().empty());
  EXPECT_EQ(sent_file(), "{\n  \"backfilled\": [\n    \"other:bb\"\n  ]\n}");

  // With no entry of the account the file is left as it is.
  home.write("usage-sent.json", R"({"backfilled":["other:bb"]})");
  EXPECT_EQ(usage::upload_all(), std::nullopt);
  // A rewrite would have produced the indented form seen above, so finding the compact text again
  // proves that the file was not written.
  EXPECT_EQ(sent_file(), R"({"backfilled":["other:bb"]})");

  // A missing key counts as on.
  fake.usage_stats(std::nullopt);
  EXPECT_EQ(usage::upload_all(), std::nullopt);
  EXPECT_EQ(posted().size(), 1u);
}

TEST_F(UsageUpload, AFailedPostLeavesThePairUnmarkedAndTheNextRunBackfillsAgain) {
  user_home.write(".claude/projects/-app/a.jsonl", reply("first", day(89)) + reply("t", day(0)));
  sign_in();
  // The argument picks which POST fails, here the first, so the second run's goes through.
  fake.fail_stats_post(1);
  // A failed POST does not show in the result of upload_all. What tells it apart is that
  // usage-sent.json is not created.
  EXPECT_EQ(usage::upload_all(), std::nullopt);
  EXPECT_FALSE(fs::exists(home.path() / "usage-sent.json"));
  EXPECT_EQ(usage::upload_all(), std::nullopt);
  const std::vector<Json> bodies = posted();
  ASSERT_EQ(bodies.size(), 2u);
  // The refused body is recorded as well, so index 1 is the retry. It reaches back to day 89 again
  // because no mark was left.
  EXPECT_EQ(days_of(bodies[1]), (std::vector<std::string>{day(89), day(0)}));
  EXPECT_NE(sent_file().find(std::string(kAccount) + ":"), std::string::npos);
}

// Each online fleet machine with a network identity is asked for its own
// rows, which go up under that identity; a machine answering an error is
// logged and the next still goes; an offline one is not asked.
TEST_F(UsageUpload, EachOnlineFleetMachinesRowsGoUpUnderItsOwnIdentity) {
  sign_in();
  fs::create_directories(home.path() / "machines");
  fs::permissions(home.path() / "machines", fs::perms::owner_all);
  machines::StateHandle state = std::make_shared<vorod::DaemonState>();
  std::vector<std::unique_ptr<test_support::FakeDaemon>> daemons;
  // Registers a machine and starts a fake daemon at the path kept for that machine. The endpoint,
  // 64 copies of one letter, is the identity its rows go up under. The daemons are held by
  // unique_ptr, so the returned pointers stay valid when the vector grows.
  const auto machine = [&](const std::string& id, char key, bool online) {
    machines::Machine m;
    m.id = id;
    m.name = "Machine " + id;
    m.added_at = daemons.size() + 1;
    m.endpoint = std::string(64, key);
    (void)machines::register_machine(m);
    daemons.push_back(std::make_unique<test_support::FakeDaemon>(paths::remote_machine(id)));
    if (online) machines::set_link(*state, id, machines::Link{machines::Link::Online{0}});
    return daemons.back().get();
  };
  test_support::FakeDaemon* refusing = machine("a", 'a', true);
  test_support::FakeDaemon* counting = machine("b", 'b', true);
  test_support::FakeDaemon* offline = machine("c", 'c', false);
  refusing->on<proto::ClientMsg::GetUsageDays>({proto::ServerMsg::Error{"the scan failed"}});
  // The row is dated with the day the request asks from, so the posted day shows how far back this
  // machine was asked.
  counting->respond<proto::ClientMsg::GetUsageDays>([](const proto::ClientMsg::GetUsageDays& m) {
    return std::vector<proto::ServerMsg>{proto::ServerMsg::UsageDays{{row(m.since, "/b/app")}}};
  });

  testing::internal::CaptureStderr();
  EXPECT_EQ(usage::upload_all(), std::nullopt);
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("usage statistics of Machine a: the scan failed"), std::string::npos) << logged;
  EXPECT_TRUE(offline->requests().empty());
  const std::vector<Json> bodies = posted();
  ASSERT_EQ(bodies.size(), 1u);  // this machine has no rows: nothing of its own is posted
  EXPECT_EQ(bodies[0]["machine"], std::string(64, 'b'));
  EXPECT_EQ(days_of(bodies[0]), std::vector<std::string>{day(89)});
  EXPECT_EQ(bodies[0]["days"][0]["project"], "/b/app");
  // B's backfill went; A's did not, so the next run asks A from 89 days back again and B from yesterday.
  EXPECT_NE(sent_file().find(std::string(kAccount) + ":" + std::string(64, 'b')), std::string::npos);
  EXPECT_EQ(sent_file().find(std::string(kAccount) + ":" + std::string(64, 'a')), std::string::npos);
  EXPECT_EQ(usage::upload_all(), std::nullopt);
  const std::vector<proto::ClientMsg::GetUsageDays> asked = counting->requests_of<proto::ClientMsg::GetUsageDays>();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].since, day(1));
  ASSERT_EQ(refusing->requests_of<proto::ClientMsg::GetUsageDays>().size(), 2u);
  EXPECT_EQ(refusing->requests_of<proto::ClientMsg::GetUsageDays>()[1].since, day(89));
  // The machines were registered through free functions, so they are taken out again here rather
  // than left for the fixture to drop.
  for (const machines::MachineView& v : machines::current()) machines::unregister(v.machine.id);
}

TEST_F(UsageUpload, BatchesHoldWholeDaysAndTheFirstFailureStopsThePosting) {
  struct Case {
    std::vector<std::size_t> per_day;
    std::vector<std::size_t> batch_sizes;
  };
  // A batch takes whole days up to 5000 rows. 2000 and 3000 fill one exactly, so the next day
  // starts another; 3000 and 3000 would make 6000 and are split; a day of 5001 is over the limit
  // by itself and still goes uncut.
  const Case cases[] = {
      {{5001, 10}, {5001, 10}},
      {{3000, 3000}, {3000, 3000}},
      {{2000, 3000, 1}, {5000, 1}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<stats::UsageDay> rows;
    // Written newest day first and out of project order: the batches sort.
    for (std::size_t d = c.per_day.size(); d-- > 0;) {
      // Index 0 is the oldest day, ten days back, and both loops count down, so the input is the
      // reverse of the order expected by day.
      for (std::size_t i = c.per_day[d]; i-- > 0;) rows.push_back(row(day(10 - static_cast<std::int64_t>(d)), std::to_string(i)));
    }
    std::vector<std::size_t> sizes;
    std::string last;
    for (const std::vector<stats::UsageDay>& b : usage::batches(rows)) {
      sizes.push_back(b.size());
      for (const stats::UsageDay& r : b) {
        // Projects compare as text, so "10" comes before "2". The last key is carried over from
        // batch to batch, so the strict comparison also checks the order across batch borders and
        // catches a row sent twice.
        const std::string key = r.day + "\x01" + r.project;
        EXPECT_LT(last, key);
        last = key;
      }
    }
    EXPECT_EQ(sizes, c.batch_sizes);
  }

  sign_in();
  std::vector<stats::UsageDay> rows;
  for (std::size_t i = 0; i < 5001; ++i) rows.push_back(row(day(3), std::to_string(i)));
  for (std::size_t i = 0; i < 10; ++i) rows.push_back(row(day(2), std::to_string(i)));
  rows.push_back(row(day(1), "x"));
  fake.fail_stats_post(2);
  // 5001 rows alone, then 10 + 1 in the second batch, which fails.
  const std::optional<std::string> failed = usage::post_days("m", rows);
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, "Something went wrong on our side. Try again.");
  const std::vector<Json> bodies = posted();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["days"].size(), 5001u);
  EXPECT_EQ(bodies[1]["days"].size(), 11u);
  // An empty list of rows sends no request and is no error, so the count of POSTs stays at two.
  EXPECT_EQ(usage::post_days("m", {}), std::nullopt);
  EXPECT_EQ(posted().size(), 2u);
}

TEST(UsageSent, ReadingAndFirstDays) {
  struct Case {
    std::string text;
    std::optional<std::vector<std::string>> read;
  };
  // Unknown keys are passed over, and a plain array is read by position, its first element being
  // the list. A repeated key, a missing one or a value that is not a list makes the whole text
  // unreadable.
  const Case cases[] = {
      {R"({"backfilled":["a:b"]})", std::vector<std::string>{"a:b"}},
      {R"({"other":1,"backfilled":[]})", std::vector<std::string>{}},
      {R"([["a:b","c:d"]])", std::vector<std::string>{"a:b", "c:d"}},
      {R"({"backfilled":["a:b"],"backfilled":[]})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"backfilled":"a:b"})", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<usage::Sent> got = usage::parse_sent(c.text);
    EXPECT_EQ(static_cast<bool>(got), c.read.has_value()) << c.text;
    if (got && c.read) EXPECT_EQ(got->backfilled, *c.read) << c.text;
  }
  EXPECT_EQ(usage::sent_text({}), "{\n  \"backfilled\": []\n}");

  // The second entry is longer than "acc:m2" by one letter, so it shows that the pair must match
  // whole and not just as a prefix.
  const usage::Sent sent{{"acc:m1", "acc:m2x"}};
  const std::int64_t today = *usage::parse_day("2025-06-10");
  EXPECT_EQ(usage::since_day("acc:", "m1", sent, today), "2025-06-09");
  // With no matching entry the start is 89 days before 2025-06-10, which is 2025-03-13. A marked
  // pair starts one day back, on 2025-06-09.
  EXPECT_EQ(usage::since_day("acc:", "m2", sent, today), "2025-03-13");
  EXPECT_EQ(usage::since_day("other:", "m1", sent, today), "2025-03-13");

  test_support::TempHome home;
  usage::Sent marked;
  usage::mark_sent(marked, "acc:", "m1");
  // Marking the same pair twice keeps one entry. Marking also writes the file, which is why a
  // scratch home is set up first and read_sent finds the same list.
  usage::mark_sent(marked, "acc:", "m1");
  EXPECT_EQ(marked.backfilled, (std::vector<std::string>{"acc:m1"}));
  EXPECT_EQ(usage::read_sent().backfilled, marked.backfilled);
}

}  // namespace

namespace {

// A test home may shorten the job's waits to 1 to 90 s; any other value, or
// none, leaves the daemon's 90 s and hour.
TEST_F(UsageUpload, ATestHomeShortensTheWaitsToAtMostTheFirstDelay) {
  // Zero stands for no override. The whole text has to be a number in range, so "2s" is refused
  // rather than read as 2.
  const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> cases = {
      {std::nullopt, 0}, {"1", 1}, {"90", 90}, {"0", 0}, {"91", 0}, {"-3", 0}, {"2s", 0}, {"", 0}};
  for (const auto& [value, want] : cases) {
    test_support::ScopedEnv period("VORO_TEST_USAGE_PERIOD_S", value);
    EXPECT_EQ(usage::test_period_seconds(), want) << value.value_or("(unset)");
  }
  test_support::ScopedEnv period("VORO_TEST_USAGE_PERIOD_S", "2");
  std::vector<std::uint64_t> waits;
  // The override replaces the first delay and the hourly wait alike, so all three waits are 2
  // seconds. Nobody is signed in, so the two runs between them have nothing to send.
  usage::upload_loop([&](std::uint64_t seconds) {
    waits.push_back(seconds);
    return waits.size() < 3;
  });
  EXPECT_EQ(waits, (std::vector<std::uint64_t>{2, 2, 2}));
}

}  // namespace
