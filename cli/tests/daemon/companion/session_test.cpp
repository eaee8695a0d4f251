// A phone's session: the relay of what the daemon sends, on its own
// connections, and the push key the phone is told on the hosted daemon.
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/daemon/companion/records.h"
#include "cli/daemon/companion/session.h"
#include "cli/tests/daemon/companion/hosted.h"
#include "cli/daemon/push/store.h"
#include "core/base64.h"
#include "core/frame.h"
#include "core/proto/server_msg.h"
#include "core/times.h"
#include "tests/support/webpush_phone.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using proto::ServerMsg;

// The key the fake cloud's configuration gives.
constexpr const char* kFakeCloudKey =
    "BDd3_hVL9fZi9Ybo2UUzA284WG5FZR30_95YeZJsiApwXKpNcF1rRPF3foIiBHXRdJI2Qhumhf6_LFTeZaNndIo";

const proto::SessionId kAgent = *proto::SessionId::parse("7d3b1f50-4c0a-4e7e-9a3c-0d9b8f1e2a61");

// A relay between a daemon side and a phone side, both the test's.
class Relay : public ::testing::Test {
 public:
  // Starts the relay on its own thread. phone[1] is closed right after the link is opened on it,
  // so the link has to work on a descriptor of its own, while daemon[1] is handed over by number
  // and belongs to the thread.
  Relay() {
    int daemon[2], phone[2];
    // Checked with EXPECT because gtest's ASSERT macros return from the function, which a
    // constructor does not allow.
    EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, daemon));
    EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, phone));
    daemon_.reset(daemon[0]);
    phone_.reset(phone[0]);
    auto link = companion::PhoneLink::open(phone[1]);
    ::close(phone[1]);
    EXPECT_TRUE(link);
    relay_ = std::thread([link = *link, fd = daemon[1]] { companion::relay(link, UniqueFd(fd)); });
  }
  // The order matters: the relay stops when the daemon's side closes, so joining first would hang.
  // The join itself cannot be left out, since destroying a running std::thread ends the process. A
  // test may have closed the side already; a second reset does nothing.
  ~Relay() override {
    daemon_.reset();
    relay_.join();
  }

  // A failed ASSERT returns from this helper alone, so the test is marked failed but carries on.
  void send(const ServerMsg& msg) { ASSERT_TRUE(frame::write_message(daemon_.get(), msg)); }
  // Waits for a frame and gives nothing both when the read fails and when the connection ends. A
  // test that has to tell the two apart reads from phone_ itself.
  std::optional<companion::Frame> next() {
    Result<std::optional<companion::Frame>> got = companion::read_frame(phone_.get());
    if (!got) return std::nullopt;
    return *got;
  }

  UniqueFd daemon_, phone_;
  std::thread relay_;
};

// A frame of kind 1 is binary and one of kind 0 holds JSON text. The picture must be the very
// first frame, unlike terminal output, which the language record precedes.
TEST_F(Relay, ABrowserFrameGoesOutBinaryWithNoLanguageBeforeIt) {
  const wire::Bytes jpeg = {0xff, 0xd8, 0xff, 0xe0, 1, 2, 3};
  send(ServerMsg{ServerMsg::LiveFrame{proto::LiveTarget{proto::LiveTarget::Browser{kAgent}}, 7, jpeg, 390, 844,
                                      390.0f, 844.0f}});
  std::optional<companion::Frame> got = next();
  ASSERT_TRUE(got);
  ASSERT_EQ(1, got->kind);
  const std::string header =
      json::dump(companion::frame_header(kAgent, 7, 390, 844, 390.0f, 844.0f), json::Layout::Compact);
  // Built with the same header and packing functions as the program has, so this checks which
  // values the relay passes to them, not the packed layout itself.
  const std::vector<std::uint8_t> expected =
      companion::pack_with_header(header, std::span<const std::uint8_t>(jpeg.data(), jpeg.size()));
  EXPECT_EQ(expected, got->payload);
}

TEST_F(Relay, TheDaemonConnectionsEndClosesThePhone) {
  daemon_.reset();
  // Read without next(), since a clean end, a good result with no frame, must not be confused with
  // an error.
  Result<std::optional<companion::Frame>> got = companion::read_frame(phone_.get());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_FALSE(*got) << "the phone's connection ends with the daemon's";
}

// The phone's records of what the relay was sent, "t" and all, until one
// whose "t" is `last`.
std::vector<Json> records_until(Relay& relay, std::string_view last) {
  // The record named `last` is included. If the connection ends before it comes, the list holds
  // what was read so far, so callers check its size. Binary frames are skipped.
  std::vector<Json> out;
  while (std::optional<companion::Frame> f = relay.next()) {
    if (f->kind != 0) continue;
    out.push_back(Json::parse(std::string(f->payload.begin(), f->payload.end())));
    if (out.back().value("t", std::string()) == last) break;
  }
  return out;
}

// Joins the decoded data of the output records, so it does not matter how the relay spread the
// text over them. Other records, and data that does not decode, add nothing.
std::string output_text(const std::vector<Json>& records) {
  std::string text;
  for (const Json& r : records) {
    if (r.value("t", std::string()) != "output") continue;
    Result<std::string> bytes = base64::decode(r.value("data", std::string()));
    if (bytes) text += *bytes;
  }
  return text;
}

wire::Bytes bytes_of(std::string_view text) { return wire::Bytes(text.begin(), text.end()); }

TEST_F(Relay, TheFirstSessionsCarriesTheLanguageLastAndNoLanguageRecordPrecedesIt) {
  send(ServerMsg{ServerMsg::Sessions{}});
  std::vector<Json> got = records_until(*this, "sessions");
  ASSERT_EQ(1u, got.size());
  std::string last;
  // ordered_json keeps the keys in the order they were parsed, so the key left after the loop is
  // the last one in the text sent.
  for (const auto& item : got[0].items()) last = item.key();
  EXPECT_EQ("lang", last) << got[0].dump();
  EXPECT_EQ("en", got[0]["lang"]);
  send(ServerMsg{ServerMsg::Output{kAgent, bytes_of("x")}});
  got = records_until(*this, "output");
  ASSERT_EQ(1u, got.size()) << "no language record once it was told";
}

// The first two outputs hold one picture between them and leave "a" and "b". The third leaves "c"
// and begins another picture, which the snapshot cuts off, so the "QUJD" after it is plain text
// and has to come through with its ending bytes.
TEST_F(Relay, AnInlinePictureCutAcrossOutputsIsRemovedWholeAndASnapshotStartsAfresh) {
  send(ServerMsg{ServerMsg::Output{kAgent, bytes_of("a\x1b_Ga=T;QU")}});
  send(ServerMsg{ServerMsg::Output{kAgent, bytes_of("JD\x1b\\b")}});
  send(ServerMsg{ServerMsg::Output{kAgent, bytes_of("c\x1b_Ga=T;")}});
  send(ServerMsg{ServerMsg::Snapshot{kAgent, 80, 24, bytes_of("screen"), false}});
  send(ServerMsg{ServerMsg::Output{kAgent, bytes_of("QUJD\x1b\\d")}});
  send(ServerMsg{ServerMsg::Output{kAgent, bytes_of("!")}});
  std::vector<Json> got;
  // records_until stops at the first output record, so it is called until the closing "!" has
  // come. An empty list means the connection ended, and the test stops instead of looping on.
  while (output_text(got).find('!') == std::string::npos) {
    std::vector<Json> more = records_until(*this, "output");
    ASSERT_FALSE(more.empty());
    got.insert(got.end(), more.begin(), more.end());
  }
  EXPECT_EQ("abcQUJD\x1b\\d!", output_text(got));
}

TEST(PhoneSession, ThePhoneIsToldThePushKey) {
  companion_test::HostedDaemon::get();
  test_support::PhoneClient p = companion_test::phone();
  ASSERT_TRUE(p.identify(companion_test::kPixel, "Pixel"));
  ASSERT_TRUE(p.hello());
  // The phone does not ask for the key: the record follows its greeting.
  std::optional<Json> push = p.wait_for("push", test_support::kPatience);
  ASSERT_TRUE(push);
  // The whole record is compared, so an extra field fails as well as a wrong key.
  EXPECT_EQ((Json{{"t", "push"}, {"key", kFakeCloudKey}}), *push);
}

// The push state is read directly from this process, which works because the hosted daemon shares
// it. The client lives in the inner block alone, and its end there is what the last check waits
// for.
TEST(PhoneSession, ThePhonesNoticeRequestsReachThePushStore) {
  companion_test::HostedDaemon& daemon = companion_test::HostedDaemon::get();
  {
    test_support::PhoneClient p = companion_test::phone();
    ASSERT_TRUE(p.identify(companion_test::kPixel, "Pixel"));
    ASSERT_TRUE(p.hello());
    ASSERT_TRUE(p.send_json(Json{{"t", "push-sub"},
                                 {"endpoint", "https://push.example/p"},
                                 {"p256dh", test_support::kPhoneP256dh},
                                 {"auth", test_support::kPhoneAuth}}));
    ASSERT_TRUE(p.send_json(Json{{"t", "here"}}));
    // Requests are handled on the daemon's side after send_json returns, so their effects are
    // waited for and not checked at once.
    EXPECT_TRUE(test_support::wait_until([] { return push::any_in_foreground(times::now_ms()); }));
    const std::filesystem::path store = daemon.home().path() / "net" / "push.json";
    ASSERT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(store); }));
    EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
              std::filesystem::status(store).permissions());
  }
  // The phone's leaving takes its connection out of the front.
  EXPECT_TRUE(test_support::wait_until([] { return !push::any_in_foreground(times::now_ms()); }));
}

}  // namespace
