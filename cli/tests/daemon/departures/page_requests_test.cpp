// The board page's sound requests over a real socket pair: the test plays
// the phone on one end, the loop serves the other on its own thread.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "cli/daemon/departures/page_requests.h"
#include "core/companion/frames.h"

namespace {

using departures::BoardEvent;

// Drives departures::page_requests over a socket pair, with the loop on its own thread and the
// test body writing frames as the phone and reading the replies. The fixture starts the loop in
// its constructor and ends it by closing the phone's end, or a test ends it earlier with a frame
// the loop stops on. The last test skips the fixture and feeds raw bytes straight to
// companion::read_frame.
class PageRequests : public ::testing::Test {
 protected:
  PageRequests() {
    int pair[2];
    EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    phone_ = UniqueFd(pair[0]);
    UniqueFd page(pair[1]);
    // The writer holds a duplicate, so it and the loop's own descriptor can be closed separately;
    // the phone reads end of stream only once both are gone.
    auto writer = std::make_shared<companion::SharedWriter>(UniqueFd(::dup(page.get())));
    loop_ = std::thread([page = std::move(page), writer, events = events_, this]() mutable {
      departures::page_requests(std::move(page), std::move(writer), std::move(events), sounds_);
    });
  }
  ~PageRequests() override {
    // The phone's end must close before the join: a loop blocked in a read wakes only when the
    // stream ends.
    phone_.reset();
    if (loop_.joinable()) loop_.join();
  }

  void send(std::uint8_t kind, std::string_view payload) {
    // The length is big-endian and counts the payload alone, not the kind byte after it.
    const std::uint32_t n = static_cast<std::uint32_t>(payload.size());
    std::string frame = {char(n >> 24), char(n >> 16), char(n >> 8), char(n), char(kind)};
    frame += payload;
    ASSERT_EQ(static_cast<ssize_t>(frame.size()), ::write(phone_.get(), frame.data(), frame.size()));
  }
  std::optional<companion::Frame> answer() {
    auto got = companion::read_frame(phone_.get());
    return got ? *got : std::nullopt;
  }
  // Ends the loop from the phone's side with a binary frame and waits for it.
  void end_with_binary() {
    send(1, std::string("\0\0\0\0", 4));
    loop_.join();
  }

  const std::vector<departures::Sound> sounds_ = {{"chime", {1, 2, 3}}, {"flap", {9}}};
  std::shared_ptr<Channel<BoardEvent>> events_ = std::make_shared<Channel<BoardEvent>>();
  UniqueFd phone_;
  std::thread loop_;
};

TEST_F(PageRequests, AKnownSoundGetsOneAnswerAndTheRestIsPassedOver) {
  send(0, "not json");
  send(0, R"({"t": "sound", "name": "Chime"})");
  send(0, R"({"t": "sound", "name": 3})");
  send(0, R"({"t": "Sound", "name": "chime"})");
  send(0, R"(["sound"])");
  send(0, R"({"name": "flap", "t": "sound", "extra": true})");
  send(0, R"({"t": "sound", "name": "flap"})");
  // Two of the seven requests match, the two spelling "sound" and "flap" exactly; an extra key or
  // another key order does no harm.
  for (int i = 0; i < 2; ++i) {
    auto got = answer();
    ASSERT_TRUE(got);
    EXPECT_EQ(1, got->kind);
    const std::string header = R"({"k":"sound","name":"flap"})";
    // The header is 27 bytes long, so the payload is 0, 0, 0, 27, the header, then flap's single
    // byte 9.
    std::vector<std::uint8_t> expected = {0, 0, 0, static_cast<std::uint8_t>(header.size())};
    expected.insert(expected.end(), header.begin(), header.end());
    expected.push_back(9);
    EXPECT_EQ(expected, got->payload);
  }
  end_with_binary();
  EXPECT_EQ(BoardEvent::PageClosed, events_->recv_for(std::chrono::seconds(5)));
  char byte;
  EXPECT_EQ(0, ::read(phone_.get(), &byte, 1)) << "the page's socket is closed";
}

TEST_F(PageRequests, AnOverlongFrameEndsTheLoopEvenWhenTheBoardIsGone) {
  events_->close();
  // Only the five head bytes are sent, so the loop has to refuse on the length; waiting for the
  // payload would hang the join.
  const std::uint32_t n = companion::kMaxPayload + 1;
  const char head[] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n), 0};
  ASSERT_EQ(5, ::write(phone_.get(), head, 5));
  loop_.join();
  char byte;
  EXPECT_EQ(0, ::read(phone_.get(), &byte, 1));
}

TEST(CompanionFrames, ReadsUpToTheLimitAndRefusesBrokenFrames) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
  };
  const Case cases[] = {
      {"empty text frame", std::string("\0\0\0\0\0", 5), true},
      {"cut inside the head", std::string("\0\0", 2), false},
      {"cut inside the payload", std::string("\0\0\0\x05\0ab", 7), false},
      {"unknown kind", std::string("\0\0\0\0\x02", 5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int pair[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    UniqueFd reader(pair[0]);
    {
      // The writer closes at the end of this scope, so a cut frame meets end of stream instead of
      // blocking the read.
      UniqueFd writer(pair[1]);
      ASSERT_EQ(static_cast<ssize_t>(c.bytes.size()), ::write(writer.get(), c.bytes.data(), c.bytes.size()));
    }
    auto got = companion::read_frame(reader.get());
    EXPECT_EQ(c.ok, static_cast<bool>(got) && got->has_value());
  }
}

}  // namespace
