/*
 * Checks the reader that turns a byte stream with Content-Length headers into JSON messages, and
 * the loop that passes them on to a channel. The first tests read from memory in tiny pieces and
 * look at the result of a single read: a message, an error, or an empty value at a clean end. The
 * later ones run the loop to its end on the test's own thread and then look at the queued events.
 * The last one does the same over a real pipe.
 */
#include "core/debug/dap_input.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

// An input over `bytes`, handed out at most `chunk` bytes per read so that
// lines and bodies cross buffer refills.
dap::Input input(std::string bytes, std::size_t chunk = 3) {
  // Text and position are shared pointers because the reader outlives this function and has to
  // keep its place between reads.
  auto data = std::make_shared<std::string>(std::move(bytes));
  auto pos = std::make_shared<std::size_t>(0);
  return dap::Input(
      [data, pos, chunk](char* buffer, std::size_t n) -> ssize_t {
        // At the end of the data this is 0, which the reader takes as end of file, as with
        // read(2).
        std::size_t take = std::min({n, chunk, data->size() - *pos});
        std::memcpy(buffer, data->data() + *pos, take);
        *pos += take;
        return static_cast<ssize_t>(take);
      },
      4);
}

TEST(DapInput, ReadsFramedMessages) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* json;
  };
  // The body {"command":"abc"} is 17 bytes long, and a plus sign before the number is allowed.
  // Lines may end in a bare line feed. With two lengths the last one counts: 9 would run past the
  // end, 4 reads "true".
  const Case cases[] = {
      {"plain", "Content-Length: 2\r\n\r\n{}", "{}"},
      {"mixed case and plus", "cOnTeNt-LeNgTh: +17\n\n{\"command\":\"abc\"}", R"({"command":"abc"})"},
      {"other headers ignored", "Content-Type: json\r\nContent-Length: 1\r\nno colon\r\n\r\n5", "5"},
      {"last length wins", "Content-Length: 9\r\nContent-Length: 4\r\n\r\ntrue", "true"},
      {"empty lines first", "\r\n\n\r\nContent-Length: 1\r\n\r\n7", "7"},
      {"spaces around", "  Content-Length  :   3  \r\n\r\n[1]", "[1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dap::Input in = input(c.bytes);
    auto message = dap::read_message(in);
    ASSERT_TRUE(message) << message.error().text();
    // The outer check rules out an error, this one a clean end without a message.
    ASSERT_TRUE(*message);
    EXPECT_EQ(c.json, (*message)->dump());
  }
}

TEST(DapInput, RefusesBadFraming) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  // The limit is 67108864 bytes, 64 MiB, and one more is refused before any body is read. A number
  // too big even for 64 bits is still reported as too large, not as invalid. Input that ends
  // within the headers gives another error than a body that is cut short.
  const Case cases[] = {
      {"negative", "Content-Length: -1\r\n\r\n", "Invalid Content-Length: -1"},
      {"not a number", "Content-Length: abc\r\n\r\n", "Invalid Content-Length: abc"},
      {"just a plus", "Content-Length: +\r\n\r\n", "Invalid Content-Length: +"},
      {"too large", "Content-Length: 67108865\r\n\r\n", "message too large"},
      {"far too large", "Content-Length: 99999999999999999999999\r\n\r\n", "message too large"},
      {"ends after the headers", "Content-Length: 2\r\n", "unexpected end of file"},
      {"short body", "Content-Length: 5\r\n\r\n{}", "failed to fill whole buffer"},
      {"bad utf-8 header", "Content-Length: 2\xff\r\n\r\n{}", "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dap::Input in = input(c.bytes);
    auto message = dap::read_message(in);
    ASSERT_FALSE(message);
    EXPECT_EQ(c.error, message.error().text());
  }
}

TEST(DapInput, LargestLengthIsAccepted) {
  // The length passes the limit; what fails is only the body that never came.
  dap::Input in = input("Content-Length: 67108864\r\n\r\n{}");
  auto message = dap::read_message(in);
  ASSERT_FALSE(message);
  EXPECT_EQ("failed to fill whole buffer", message.error().text());
}

TEST(DapInput, BodyThatIsNotJsonFails) {
  // A length of 0 passes as framing, but an empty body is no JSON value.
  for (const char* bytes : {"Content-Length: 0\r\n\r\n", "Content-Length: 3\r\n\r\n{x}"}) {
    dap::Input in = input(bytes);
    EXPECT_FALSE(dap::read_message(in)) << bytes;
  }
}

TEST(DapInput, CleanEndBetweenMessages) {
  // The second header follows the first body directly, so bytes already buffered must be kept for
  // the next read. The blank line at the end starts no message and still counts as a clean end.
  dap::Input in = input("Content-Length: 1\r\n\r\n1Content-Length: 1\r\n\r\n2\r\n");
  EXPECT_EQ(1, dap::read_message(in)->value());
  EXPECT_EQ(2, dap::read_message(in)->value());
  auto end = dap::read_message(in);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

std::vector<dap::InputEvent> run_thread(std::string bytes) {
  dap::Input in = input(std::move(bytes));
  auto events = std::make_shared<Channel<dap::InputEvent>>();
  // Called directly, not on a thread of its own, so it has returned and queued its events before
  // they are drained without waiting.
  dap::input_thread(in, events);
  std::vector<dap::InputEvent> out;
  while (auto e = events->try_recv()) out.push_back(std::move(*e));
  return out;
}

TEST(DapInputThread, SendsMessagesThenClosedOnce) {
  auto events = run_thread("Content-Length: 1\r\n\r\n1Content-Length: 1\r\n\r\n2");
  ASSERT_EQ(3u, events.size());
  EXPECT_EQ(1, std::get<nlohmann::json>(events[0]));
  EXPECT_EQ(2, std::get<nlohmann::json>(events[1]));
  EXPECT_TRUE(std::holds_alternative<dap::InputClosed>(events[2]));
}

TEST(DapInputThread, BadFramingEndsTheInput) {
  // After a bad header the start of the next message is unknown, so reading stops and the valid
  // third message is not sent.
  auto events = run_thread("Content-Length: 1\r\n\r\n1Content-Length: x\r\n\r\nContent-Length: 1\r\n\r\n3");
  ASSERT_EQ(2u, events.size());
  EXPECT_TRUE(std::holds_alternative<dap::InputClosed>(events[1]));
}

TEST(DapInputThread, StopsWhenTheMainLoopIsGone) {
  dap::Input in = input("Content-Length: 1\r\n\r\n1");
  auto events = std::make_shared<Channel<dap::InputEvent>>();
  events->close();
  dap::input_thread(in, events);
  // Not even the closing event is queued once the channel is closed.
  EXPECT_EQ(0u, events->size());
}

TEST(DapInputThread, ReadsAPipe) {
  int fds[2];
  ASSERT_EQ(0, ::pipe(fds));
  std::string bytes = "Content-Length: 15\r\n\r\n{\"seq\":1,\"a\":0}";
  // The few bytes fit into the pipe's buffer, so the write does not wait for a reader. The write
  // end is then closed before reading, or the loop would wait for more input and not return.
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(fds[1], bytes.data(), bytes.size()));
  ::close(fds[1]);
  dap::Input in = dap::Input::from_fd(fds[0]);
  auto events = std::make_shared<Channel<dap::InputEvent>>();
  dap::input_thread(in, events);
  ::close(fds[0]);
  auto first = events->try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(1, std::get<nlohmann::json>(*first)["seq"]);
  EXPECT_TRUE(std::holds_alternative<dap::InputClosed>(*events->try_recv()));
}

}  // namespace
