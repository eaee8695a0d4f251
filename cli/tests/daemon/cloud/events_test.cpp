// The cloud's event stream in one process: what each event leads to, the
// reading of server-sent events, and the loop against the fake cloud on the
// test's clock (its pauses, the token renewal after a 401, the refills on
// every connection, a stream broken off).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/daemon/cloud/account/account.h"
#include "cli/daemon/cloud/account/session.h"
#include "cli/daemon/cloud/events/events.h"
#include "cli/tests/daemon/cloud/signing_in.h"
#include "core/http/client.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using test_support::FakeCloud;
using test_support::HttpServer;

// Every action as a line: "account", "drop", "directory", "requests",
// "request <id>", "revoked <endpoint>", "artifact <id> <latest>".
struct Recorder {
  // Guards `lines`, because the loop's thread adds to them while the test's thread reads.
  std::mutex mu;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> taken() {
    std::lock_guard<std::mutex> lock(mu);
    // Takes the lines and empties the list under one lock, so no line is lost or handed out twice.
    return std::exchange(lines, {});
  }
  // Leaves the lines in place, so it can be polled while the loop runs.
  std::size_t count(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu);
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
  // The callbacks keep a pointer to this recorder, so it must outlive every use of them. With
  // `real_drop` the access token is really dropped as well, which makes the loop fetch a new one;
  // without it the action is only recorded.
  cloud::EventActions actions(bool real_drop = false) {
    cloud::EventActions act;
    act.refresh_account = [this] { add("account"); };
    act.drop_token = [this, real_drop] {
      add("drop");
      if (real_drop) cloud::drop_access_token();
    };
    act.refresh_directory = [this] { add("directory"); };
    act.refresh_requests = [this] { add("requests"); };
    act.request_changed = [this](const std::string& id) { add("request " + id); };
    act.client_revoked = [this](const std::string& e) { add("revoked " + e); };
    act.artifact_changed = [this](const std::string& id, std::uint32_t latest) {
      add("artifact " + id + " " + std::to_string(latest));
    };
    return act;
  }
};

TEST(CloudEvents, EachEventLeadsToItsWork) {
  // Exactly 22 characters, lower-case letters and digits. The cases below break this by one
  // character too few or by a capital letter.
  const std::string id22 = "abcdefghij0123456789kl";
  struct Case {
    std::string name, data;
    std::vector<std::string> done;
  };
  // An empty list means the event is ignored. Names must match in full and in case, so "Plan",
  // "plans" and "pla" do nothing. The same goes for a negative version, an unknown state, data
  // that is not JSON, and an endpoint that is a number.
  const Case cases[] = {
      {"plan", "", {"account"}},
      {"wallet", "{}", {"account"}},
      {"revoked", "", {"drop", "account"}},
      {"machines", "", {"directory"}},
      {"Plan", "", {}},
      {"plans", "", {}},
      {"pla", "", {}},
      {"artifact", R"({"id":")" + id22 + R"(","latest":3})", {"artifact " + id22 + " 3"}},
      {"artifact", R"({"id":")" + id22.substr(1) + R"(","latest":3})", {}},
      {"artifact", R"({"id":"Abcdefghij0123456789kl","latest":3})", {}},
      {"artifact", R"({"id":")" + id22 + R"(","latest":-1})", {}},
      {"client_request", R"({"id":"r1","state":"claimed"})", {"request r1"}},
      {"client_request", R"({"id":"r1","state":"Claimed"})", {}},
      {"client_request", "not json", {}},
      {"client_revoked", R"({"endpoint":"e1"})", {"revoked e1"}},
      {"client_revoked", R"({"endpoint":1})", {}},
  };
  Recorder seen;
  const cloud::EventActions act = seen.actions();
  for (const Case& c : cases) {
    cloud::dispatch_event(c.name, c.data, act);
    // `taken` empties the recorder, so each case is compared with its own lines only.
    EXPECT_EQ(seen.taken(), c.done) << c.name << " " << c.data;
  }
}

TEST(CloudEvents, LinesMakeEventsAsTheStreamSaysThem) {
  HttpServer server;
  HttpServer::Response r;
  // The pieces mix both kinds of line ending and split one event over two chunks. Its two data
  // lines are trimmed and joined with nothing between them, so `{"id":` and
  // `"r1","state":"waiting"}` become one JSON object.
  r.chunks = {": a comment\r\nevent:   plan  \r\n\r\n",
              "id: 7\nretry: 100\nevent: client_request\ndata: {\"id\":\n",
              "data:   \"r1\",\"state\":\"waiting\"}  \n\n",
              "event: machines\n\n",
              "event: wallet\ndata: {}\n"};  // no empty line: never dispatched
  server.push(r);
  Result<http_client::Answer> answer =
      http_client::request(http_client::agent(std::chrono::seconds(20), std::nullopt), "GET", server.url("/v1/events"),
                           {}, std::nullopt);
  ASSERT_TRUE(answer);
  std::vector<std::string> events;
  ASSERT_TRUE(cloud::read_events(answer->body, [&](std::string_view name, std::string_view data) {
    // Name and data arrive as views, so they are copied into a string that outlives the callback.
    events.push_back(std::string(name) + "|" + std::string(data));
  }));
  // The comment, `id` and `retry` lines leave no trace, and an event without data is still
  // delivered, with an empty string.
  EXPECT_EQ(events, (std::vector<std::string>{"plan|", R"(client_request|{"id":"r1","state":"waiting"})", "machines|"}));
}

TEST(CloudEvents, FailuresPauseLongerUpToAMinuteAndAnEndedStreamResets) {
  std::uint64_t backoff = cloud::kFirstBackoff;
  std::vector<std::uint64_t> pauses;
  for (bool failed : {true, true, true, true, true, true, false, true}) {
    // Each result feeds the next step: failures double the pause through 4, 8, 16 and 32, then 64
    // is cut to 60. A stream that ended without failure sets it back to 2, and the next failure
    // doubles that to 4.
    backoff = cloud::next_backoff(backoff, failed);
    pauses.push_back(backoff);
  }
  EXPECT_EQ(pauses, (std::vector<std::uint64_t>{4, 8, 16, 32, 60, 60, 2, 4}));
}

class EventsLoop : public ::testing::Test {
 protected:
  void SetUp() override { cloud::load(nullptr); }
  void TearDown() override {
    // Set before any stream is ended, so the loop's next pause returns false and the loop does not
    // connect again.
    stopping = true;
    // A stream may open just after an end: end them until the loop is over.
    while (loop.joinable() && !finished) {
      fake.end_streams();
      (void)test_support::wait_until([&] { return finished.load(); }, std::chrono::milliseconds(200));
    }
    // Must come before the cloud state is reset, which the loop still uses, and before the fixture
    // goes, since destroying a joinable thread ends the program.
    if (loop.joinable()) loop.join();
    cloud::replace_pending(nullptr);
    cloud::reset_for_tests();
  }

  void sign_in() { cloud_test::sign_in(fake.base()); }

  // Runs the loop on its own thread; its clock passes at once and the loop
  // stops at the `stop_after`th pause.
  void run(std::size_t stop_after) {
    // The actions are built on the test's thread and moved into the new one as a capture.
    loop = std::thread([this, stop_after, act = seen.actions(true)] {
      cloud::events_loop(act, [this, stop_after](std::uint64_t seconds) {
        std::lock_guard<std::mutex> lock(mu);
        pauses.push_back(seconds);
        // The pause is recorded before the limit is checked, so the last one, at which the loop
        // stops, is in the list too.
        return !stopping && pauses.size() < stop_after;
      });
      // Set only once `events_loop` has returned; the waits in the test and in teardown rely on
      // this.
      finished = true;
    });
  }

  std::vector<std::uint64_t> taken_pauses() {
    std::lock_guard<std::mutex> lock(mu);
    return pauses;
  }

  test_support::TempHome home;
  test_support::ScopedEnv no_browser{"VORO_NO_BROWSER", "1"};
  test_support::ScopedEnv no_env_cloud{"VORO_CLOUD", std::nullopt};
  FakeCloud fake;
  Recorder seen;
  std::mutex mu;
  std::vector<std::uint64_t> pauses;
  // Atomic because both threads use them without holding `mu`.
  std::atomic<bool> stopping{false}, finished{false};
  std::thread loop;
};

TEST_F(EventsLoop, RenewsAfterA401PausesOnFailuresAndRefillsOnEveryConnection) {
  sign_in();
  // Faults are used up in order: one 401, then two server errors.
  fake.fault("/v1/events", FakeCloud::Fault::Unauthorized);
  fake.fault("/v1/events", FakeCloud::Fault::JsonInternal, 2);
  // Five pauses: three failed attempts, one cut stream and one clean end.
  run(5);
  // After the three failures the fourth connection holds: an event, then a cut.
  ASSERT_TRUE(test_support::wait_until([&] { return fake.streams_open() == 1; }));
  // Three attempts failed, but only the 401 leads to a token renewal.
  EXPECT_EQ(fake.count("/v1/auth/refresh"), 1u);
  fake.push_event("plan", "{}");
  // The event must have arrived before the cut, or it could be lost with the stream.
  ASSERT_TRUE(test_support::wait_until([&] { return seen.count("account") == 1; }));
  fake.cut_streams();
  // The next connection is ended by the cloud, cleanly.
  ASSERT_TRUE(test_support::wait_until([&] { return fake.streams_opened() == 2 && fake.streams_open() == 1; }));
  fake.end_streams();
  ASSERT_TRUE(test_support::wait_until([&] { return finished.load(); }));
  // The three failures give 4, 8 and 16. The cut stream counts as a fourth failure and gives 32,
  // even though it had connected and delivered an event. Only the clean end brings the pause back
  // to 2.
  EXPECT_EQ(taken_pauses(), (std::vector<std::uint64_t>{4, 8, 16, 32, 2}));
  EXPECT_EQ(seen.count("drop"), 1u);
  // Once for each of the two streams that opened; the failed attempts refill nothing.
  EXPECT_EQ(seen.count("requests"), 2u);
  EXPECT_EQ(seen.count("directory"), 2u);
  EXPECT_EQ(fake.count("/v1/auth/refresh"), 1u);
  // Kept as a named copy, because `last` refers into it.
  const std::vector<HttpServer::Request> all = fake.requests();
  const HttpServer::Request& last = all.back();
  EXPECT_EQ(last.target, "/v1/events");
  EXPECT_EQ(last.header("Accept"), "text/event-stream");
  EXPECT_EQ(last.header("X-Voro-Client"), "linux/1.0.0");
}

}  // namespace
