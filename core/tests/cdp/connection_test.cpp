/*
 * Drives the DevTools client against a scripted fake browser on a Unix socket, and in the last
 * test against one end of a bare socket pair. Client connects and starts the reader, whose handler
 * appends events under a mutex to a record that the test thread copies out. The tests send
 * commands through cdp_request, cdp_call or cdp_send, then compare results, error texts and codes,
 * the exact bytes written and the count of pending replies. A fake is declared before its Client,
 * which connects in its constructor and shuts the connection down before the fake is destroyed.
 */
#include "core/cdp/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/cdp/frames.h"
#include "core/unique_fd.h"
#include "tests/support/fake_devtools.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using cdp::Json;
using test_support::FakeDevtools;

// A limit no call in these tests reaches: a call that ends does so for
// another reason than its time limit.
constexpr auto kNever = std::chrono::minutes(10);

// A client connected to a fake browser, with its reader running; the
// events it gets are kept (where the reader can still reach them after the
// client is gone).
struct Client {
  // Holds its own copies, because the handler is given string views and a reference that need not
  // outlive its call.
  struct Event {
    std::string method;
    std::string session_id;
    Json params;
  };
  struct Seen {
    std::mutex mutex;
    std::vector<Event> events;  // guarded by mutex
  };

  // Throws on failure, since a constructor has no result to return and gtest's ASSERT macros
  // cannot be used in one. The destructor does not run after a throw, so cdp_shutdown is never
  // handed a connection that was not made.
  explicit Client(FakeDevtools& fake) {
    auto made = cdp::cdp_connect(fake.socket_path());
    if (!made) throw std::runtime_error(made.error().text());
    connection = *made;
    // The init-capture copies the shared pointer; naming the member alone in the body would need
    // `this` and tie the handler to the client's lifetime.
    Status started = cdp::cdp_start_reader(
        connection, "cdp-test", [seen = seen](std::string_view method, std::string_view session, const Json& params) {
          std::lock_guard<std::mutex> lock(seen->mutex);
          seen->events.push_back({std::string(method), std::string(session), params});
        });
    if (!started) throw std::runtime_error(started.error().text());
  }
  ~Client() { cdp::cdp_shutdown(*connection); }

  // Returns a copy taken under the lock, so a test can index into it while the reader goes on
  // appending.
  std::vector<Event> events_seen() {
    std::lock_guard<std::mutex> lock(seen->mutex);
    return seen->events;
  }

  std::shared_ptr<cdp::Connection> connection;
  // This initializer runs before the constructor's body, so the handler captures a pointer that is
  // already set.
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
};

// An error's text is the method, a colon and the cause. Message "No node" with data "x" gives "No
// node (x)"; data that is not a string is shown as JSON, and an error without a message is shown
// whole. Time limits are cut to whole seconds, so 1500 ms reads "1 s". The rows with 2 s and 1500
// ms really wait that long.
TEST(CdpConnection, FailuresNameTheMethodAndTheCause) {
  struct Case {
    const char* name;
    FakeDevtools::Answer answer;
    const char* method;
    std::chrono::nanoseconds limit;
    const char* error;
    int code;
  };
  const Case cases[] = {
      {"an error with data", FakeDevtools::error(R"({"code":-32000,"message":"No node","data":"x"})"),
       "DOM.describeNode", kNever, "DOM.describeNode: No node (x)", cdp::kRpcError},
      {"an error without data", FakeDevtools::error(R"({"code":-32601,"message":"'Foo.bar' wasn't found"})"),
       "Foo.bar", kNever, "Foo.bar: 'Foo.bar' wasn't found", cdp::kRpcError},
      {"data that is no text", FakeDevtools::error(R"({"code":1,"message":"m","data":{"a":[1]}})"), "A.b", kNever,
       R"(A.b: m ({"a":[1]}))", cdp::kRpcError},
      {"an error without a message", FakeDevtools::error(R"({"code":7})"), "A.b", kNever, R"(A.b: {"code":7})",
       cdp::kRpcError},
      {"silence", FakeDevtools::silence(), "Page.navigate", 2s,
       "Page.navigate: the browser did not respond in 2 s", cdp::kTimedOut},
      {"silence, whole seconds", FakeDevtools::silence(), "Page.reload", 1500ms,
       "Page.reload: the browser did not respond in 1 s", cdp::kTimedOut},
      {"no time at all", FakeDevtools::silence(), "Page.stopLoading", 0s,
       "Page.stopLoading: the browser did not respond in 0 s", cdp::kTimedOut},
      {"closed in the middle of the call", FakeDevtools::close(), "Runtime.evaluate", kNever,
       "Runtime.evaluate: the browser closed", cdp::kClosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake and client for each row, because the last one closes its connection.
    FakeDevtools fake([&](const FakeDevtools::Command&) { return c.answer; });
    Client client(fake);
    Result<Json> got = cdp::cdp_request(client.connection, "S", c.method, Json::object(), c.limit);
    ASSERT_FALSE(got);
    EXPECT_EQ(c.error, got.error().text());
    EXPECT_EQ(c.code, got.error().code());
    // Whatever ended the call, a timeout included, its entry must be gone; otherwise calls that
    // were given up would pile up in the connection.
    EXPECT_EQ(0u, client.connection->pending_replies());
  }
}

TEST(CdpConnection, RepliesGiveTheirResult) {
  FakeDevtools fake([](const FakeDevtools::Command& c) {
    if (c.method == "Browser.getVersion") return FakeDevtools::result(R"({"product":"Chrome/1"})");
    if (c.method == "Odd.text") return FakeDevtools::result(R"({"v":"\ud800!","w":"\\ud800"})");
    // A result need not be an object; an array has to come through unchanged too.
    return FakeDevtools::result(R"([1,2])");
  });
  Client client(fake);
  Result<Json> version = cdp::cdp_request(client.connection, "", "Browser.getVersion", Json(), kNever);
  ASSERT_TRUE(version) << version.error().text();
  EXPECT_EQ(R"({"product":"Chrome/1"})", version->dump());
  // A page's lone surrogate comes out as U+FFFD instead of losing the reply.
  Result<Json> odd = cdp::cdp_request(client.connection, "", "Odd.text", Json(), kNever);
  ASSERT_TRUE(odd) << odd.error().text();
  EXPECT_EQ("\xEF\xBF\xBD!", (*odd)["v"]);
  EXPECT_EQ("\\ud800", (*odd)["w"]);
  Result<Json> other = cdp::cdp_request(client.connection, "S1", "Any.thing", Json(), kNever);
  ASSERT_TRUE(other) << other.error().text();
  EXPECT_EQ("[1,2]", other->dump());
}

// Compares the exact text on the wire. Null params go out as {}, an empty session leaves sessionId
// out, and keys keep the order they were added in.
TEST(CdpConnection, CommandsAreWrittenAsTheBrowserReadsThem) {
  Json ordered = Json::object();
  ordered["z"] = 1;
  ordered["a"] = Json::object({{"y", true}, {"b", nullptr}});
  Json numbers = Json::object();
  // JSON has no way to write NaN or infinity, so both are expected as null, while 0.5 beside them
  // is kept.
  numbers["nan"] = std::nan("");
  numbers["inf"] = std::numeric_limits<double>::infinity();
  numbers["half"] = 0.5;
  struct Case {
    const char* name;
    std::string session;
    const char* method;
    Json params;
    const char* text;  // with the id left out
  };
  const Case cases[] = {
      {"no session, no params", "", "Page.enable", Json(), R"("method":"Page.enable","params":{}})"},
      {"a session", "S1", "Page.enable", Json::object(), R"("method":"Page.enable","params":{},"sessionId":"S1"})"},
      {"key order kept", "", "A.b", ordered, R"("method":"A.b","params":{"z":1,"a":{"y":true,"b":null}}})"},
      {"no finite number", "", "A.b", numbers, R"("method":"A.b","params":{"nan":null,"inf":null,"half":0.5}})"},
      {"bad bytes", "S\"2", "A.b", Json::object({{"t", "a\xFF"}}),
       "\"method\":\"A.b\",\"params\":{\"t\":\"a\xEF\xBF\xBD\"},\"sessionId\":\"S\\\"2\"}"},
  };
  FakeDevtools fake;
  Client client(fake);
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    // Rows alternate between the two ways to send: ids 1, 3 and 5 go through cdp_send, 2 and 4
    // through cdp_request. Both must draw from one counter, or the id check below fails.
    if (id % 2) {
      ASSERT_TRUE(cdp::cdp_send(*client.connection, c.session, c.method, c.params));
    } else {
      ASSERT_TRUE(cdp::cdp_request(client.connection, c.session, c.method, c.params, kNever));
    }
    // cdp_send does not wait for a reply, so the fake may not have read the command yet; without
    // this wait, back() could give the previous row's command.
    ASSERT_TRUE(fake.wait_commands(id));
    const FakeDevtools::Command got = fake.commands().back();
    EXPECT_EQ(id, got.id);  // ids count from 1, whichever way a command goes
    EXPECT_EQ("{\"id\":" + std::to_string(id) + "," + c.text, got.text);
    EXPECT_EQ(c.session.empty(), !got.session_id.has_value());
  }
}

// A reply that begins as the browser writes one goes to its call unread and
// is read there; one in another form is read whole first. Either way it
// reaches its call, and one that cannot be read fails its call at once.
TEST(CdpConnection, RepliesInEveryFormReachTheirCalls) {
  struct Case {
    const char* name;
    const char* reply;  // %ID% stands for the call's id
    // No value here means that the call must fail with the error text below; otherwise that text
    // is not looked at.
    std::optional<const char*> result;
    const char* error;
  };
  const Case cases[] = {
      {"the browser's form", R"({"id":%ID%,"result":{"a":1},"sessionId":"S"})", R"({"a":1})", ""},
      {"the id last", R"({"result":{"b":2},"id":%ID%})", R"({"b":2})", ""},
      {"blanks around the id", R"({"id": %ID% ,"result":{"c":3}})", R"({"c":3})", ""},
      {"no result", R"({"id":%ID%})", "{}", ""},
      {"an error", R"({"id":%ID%,"error":{"code":1,"message":"no"}})", std::nullopt, "A.b: no"},
      {"cut short", R"({"id":%ID%,"result":{"d":[)", std::nullopt, "A.b: an unreadable reply"},
  };
  // The fake stays silent so that the only reply is the raw text sent below, which can be written
  // only once the slot's id is known.
  FakeDevtools fake([](const FakeDevtools::Command&) { return FakeDevtools::silence(); });
  Client client(fake);
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cdp::ReplySlot slot = cdp::cdp_call(client.connection, "S", "A.b", Json::object());
    ASSERT_TRUE(fake.wait_commands(++sent));
    std::string reply = c.reply;
    reply.replace(reply.find("%ID%"), 4, std::to_string(slot.id()));
    ASSERT_TRUE(fake.send(reply));
    Result<Json> got = cdp::cdp_reply_within(slot, std::chrono::seconds(60));
    if (c.result) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*c.result, got->dump());
    } else {
      ASSERT_FALSE(got);
      // A slot's error does not name the method, so it is put in front here: "no" becomes "A.b:
      // no". cdp_request gives texts that already have it.
      EXPECT_EQ(c.error, got.error().context("A.b").text());
      // A reply that cannot be read carries the same code as an error sent by the browser.
      EXPECT_EQ(cdp::kRpcError, got.error().code());
    }
  }
  EXPECT_EQ(0u, client.connection->pending_replies());
}

TEST(CdpConnection, ALateReplyIsDropped) {
  FakeDevtools fake([](const FakeDevtools::Command& c) {
    if (c.method == "Slow.one") return FakeDevtools::silence();
    return FakeDevtools::result(R"({"mine":)" + std::to_string(c.id) + "}");
  });
  Client client(fake);
  // The limit of 100 ms is cut to whole seconds, hence "0 s" in the text below.
  Result<Json> slow = cdp::cdp_request(client.connection, "", "Slow.one", Json(), 100ms);
  ASSERT_FALSE(slow);
  EXPECT_EQ("Slow.one: the browser did not respond in 0 s", slow.error().text());
  EXPECT_EQ(0u, client.connection->pending_replies());

  // The slow call had id 1 and the next gets id 2. The late reply is written first on the same
  // stream, so once reply 2 has arrived the reader has already passed over it, and the checks
  // below see its effect, if any.
  ASSERT_TRUE(fake.send(R"({"id":1,"result":{"late":true}})"));
  Result<Json> next = cdp::cdp_request(client.connection, "", "Fast.two", Json(), kNever);
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(R"({"mine":2})", next->dump());
  EXPECT_EQ(0u, client.connection->pending_replies());
  EXPECT_FALSE(client.connection->closed());
}

TEST(CdpConnection, AnEndedConnectionFailsEveryWaitingCallAtOnce) {
  struct Case {
    const char* name;
    std::function<void(FakeDevtools&, cdp::Connection&)> end;
  };
  const Case cases[] = {
      {"the browser goes", [](FakeDevtools& fake, cdp::Connection&) { fake.drop_client(); }},
      {"the owner shuts it", [](FakeDevtools&, cdp::Connection& c) { cdp::cdp_shutdown(c); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevtools fake([](const FakeDevtools::Command&) { return FakeDevtools::silence(); });
    Client client(fake);
    // These three calls are sent without being waited for; with the thread's blocking one, four
    // commands are under way when the connection ends.
    std::vector<cdp::ReplySlot> slots;
    for (const char* method : {"A.one", "A.two", "A.three"}) {
      slots.push_back(cdp::cdp_call(client.connection, "S", method, Json::object()));
    }
    // A placeholder, since a Result needs a value or an error; its text would show up below if the
    // thread never stored an answer.
    Result<Json> waiting = Error("not done");
    std::thread waiter([&] { waiting = cdp::cdp_request(client.connection, "", "Runtime.evaluate", Json(), kNever); });
    // Kept in a variable and asserted only after the join: a failed ASSERT returns from the test,
    // and destroying a thread that was not joined ends the whole program.
    const bool all_sent = fake.wait_commands(4);
    c.end(fake, *client.connection);
    waiter.join();
    ASSERT_TRUE(all_sent);
    EXPECT_EQ("Runtime.evaluate: the browser closed", waiting.error().text());
    for (cdp::ReplySlot& slot : slots) {
      // The wait starts only after the connection has ended, and must still return the failure at
      // once instead of using up its limit.
      Result<Json> got = cdp::cdp_reply_within(slot, kNever);
      ASSERT_FALSE(got);
      EXPECT_EQ("the browser closed", got.error().text());
      EXPECT_EQ(cdp::kClosed, got.error().code());
    }
    EXPECT_TRUE(client.connection->closed());
    EXPECT_EQ(0u, client.connection->pending_replies());
    // Later calls fail the same way, without waiting.
    EXPECT_EQ("Page.navigate: the browser closed",
              cdp::cdp_request(client.connection, "", "Page.navigate", Json(), kNever).error().text());
    // cdp_send reports the bare cause, while cdp_request above puts the method in front.
    EXPECT_EQ("the browser closed", cdp::cdp_send(*client.connection, "", "Page.stop", Json()).error().text());
  }
}

// Of the seven messages sent, four are events. The text that is not JSON, the reply with an
// unknown id and the object without a method must be skipped without closing the connection or
// reaching the handler.
TEST(CdpConnection, EventsGoToTheHandlerInOrder) {
  FakeDevtools fake;
  Client client(fake);
  // A first call makes sure the fake has its client before it sends.
  ASSERT_TRUE(cdp::cdp_request(client.connection, "", "Target.setDiscoverTargets", Json::object(), kNever));
  for (const char* message : {
           R"({"method":"Target.targetCreated","params":{"targetInfo":{"targetId":"T1"}}})",
           "not json at all",
           R"({"id":99,"result":{}})",  // a reply nobody waits for
           R"({"method":"Page.loadEventFired","params":{"timestamp":1.5},"sessionId":"S1"})",
           R"({"method":"Inspector.detached"})",
           R"({"no":"method"})",
           R"({"method":"Runtime.consoleAPICalled","params":{"args":[{"type":"string","value":"\udc00"}]}})",
       }) {
    ASSERT_TRUE(fake.send(message));
  }
  // The last message sent is itself an event, so when the fourth has arrived the skipped ones have
  // been handled too, and the exact count below would show one that slipped through.
  ASSERT_TRUE(test_support::wait_until([&] { return client.events_seen().size() >= 4; }, test_support::kPatience));
  const std::vector<Client::Event> events = client.events_seen();
  ASSERT_EQ(4u, events.size());
  EXPECT_EQ("Target.targetCreated", events[0].method);
  EXPECT_EQ("", events[0].session_id);
  EXPECT_EQ("T1", events[0].params["targetInfo"]["targetId"]);
  EXPECT_EQ("Page.loadEventFired", events[1].method);
  EXPECT_EQ("S1", events[1].session_id);
  EXPECT_EQ(1.5, events[1].params["timestamp"]);
  EXPECT_EQ("Inspector.detached", events[2].method);
  // An event without params reaches the handler as null, not as an empty object.
  EXPECT_TRUE(events[2].params.is_null());
  EXPECT_EQ("\xEF\xBF\xBD", events[3].params["args"][0]["value"]);
  EXPECT_FALSE(client.connection->closed());
}

TEST(CdpConnection, ConnectingFailsWithTheCause) {
  // The folder exists but nothing is created in it, so the system's error is that the file is
  // missing, and the text has to carry both the path and that cause.
  test_support::TempDir dir("voro-cdp");
  const auto missing = dir.path() / "devtools.sock";
  auto got = cdp::cdp_connect(missing);
  ASSERT_FALSE(got);
  EXPECT_EQ("could not talk to the browser: " + missing.string() + ": No such file or directory", got.error().text());
}

TEST(CdpConnection, ASocketPathLongerThanAnAddressStillConnects) {
  test_support::TempDir dir("voro-cdp");
  std::filesystem::path folder = dir.path();
  // Four nested names of 40 letters add 164 characters with their slashes, and the socket's name
  // 14 more, so the path passes 108 bytes, the room a Unix socket address has on Linux, wherever
  // the temporary folder lies.
  for (int i = 0; i < 4; ++i) folder /= std::string(40, char('a' + i));
  std::filesystem::create_directories(folder);
  const auto socket = folder / "devtools.sock";
  ASSERT_GT(socket.native().size(), 108u);
  FakeDevtools fake({}, socket);
  Client client(fake);
  EXPECT_TRUE(cdp::cdp_request(client.connection, "", "Browser.getVersion", Json(), kNever));
}

}  // namespace

namespace {

// Commands from many threads at once, some larger than the socket takes in
// one write: each arrives whole, and each thread's in the order it sent them.
TEST(CdpConnection, SendersAtOnceNeverMixOrReorderTheirCommands) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  UniqueFd browser(ends[1]);
  // No reader is started: the test only sends through this end and reads the raw bytes at the
  // other.
  Result<std::shared_ptr<cdp::Connection>> wrapped = cdp::cdp_wrap_socket(UniqueFd(ends[0]));
  ASSERT_TRUE(wrapped);
  std::shared_ptr<cdp::Connection> connection = *wrapped;
  constexpr int kThreads = 4, kEach = 150;
  const std::string big(600 * 1024, 'x');
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        Json params = Json::object({{"thread", t}, {"n", i}});
        // True for n = 0, 25, 50, 75, 100 and 125, so each thread sends six large commands among
        // its 150, with small ones from all threads competing around them.
        if (i % 25 == 0) params["pad"] = big;
        ASSERT_TRUE(cdp::cdp_send(*connection, "", "Test.order", params));
      }
    });
  }
  cdp::FrameBuffer buffer;
  // The n expected next from each thread. Threads may interleave freely, but after n = 7 from
  // thread 2 the next one from thread 2 must be 8.
  std::vector<int> next(kThreads, 0);
  int got = 0;
  char chunk[64 * 1024];
  // Reads while the threads are still sending and joins them only afterwards, since the large
  // commands do not fit into the socket in one write.
  while (got < kThreads * kEach) {
    const ssize_t n = ::read(browser.get(), chunk, sizeof chunk);
    ASSERT_GT(n, 0);
    buffer.append(std::string_view(chunk, static_cast<std::size_t>(n)));
    // A read can end inside a command or hold several, so the buffer keeps the unfinished rest and
    // this loop takes out all the whole ones before reading again.
    while (std::optional<std::string> message = buffer.next()) {
      std::optional<Json> value = cdp::parse_message(*message);
      // Bytes of two commands mixed together would no longer parse; only the first 80 characters
      // are printed, as a command may be 600 KiB long.
      ASSERT_TRUE(value) << message->substr(0, 80);
      const Json& params = (*value)["params"];
      const int t = params["thread"].get<int>();
      EXPECT_EQ(params["n"].get<int>(), next[t]) << "thread " << t;
      // Set from the number received, not counted up, so one gap is reported once and not again
      // for all later commands of that thread.
      next[t] = params["n"].get<int>() + 1;
      if (params["n"].get<int>() % 25 == 0) EXPECT_EQ(params["pad"].get<std::string>().size(), big.size());
      ++got;
    }
  }
  for (std::thread& s : senders) s.join();
  cdp::cdp_shutdown(*connection);
}

}  // namespace
