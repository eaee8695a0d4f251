// Following an agent's device screen in-process: the stream's zoom, the
// framing of the helper's video, and the viewers' pacing of the pictures.
#include "cli/daemon/devices/stream.h"

#include <unistd.h>

#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "core/proto/server_msg.h"
#include "core/wire.h"
#include "tests/support/temp_home.h"

namespace {

// Nothing clears the shared table between these tests, so each test uses values of n of its own:
// 1, then 2 and 3, 4 and 5, and 6.
proto::SessionId agent(std::uint8_t n) {
  proto::SessionId id;
  id.bytes[14] = 0x5c;
  id.bytes[15] = n;
  return id;
}

// Runs change with t.mu held, and makes the entry if there is none. The callback must not lock the
// table again, for example through read_entry, because the mutex is not recursive.
void edit(const proto::SessionId& id, const std::function<void(devices::DeviceEntry&)>& change) {
  devices::DeviceTable& t = devices::table();
  std::lock_guard<std::mutex> lock(t.mu);
  change(devices::entry(t, id));
}

// The result is used after the lock is gone, so T has to be a value and not a pointer or reference
// into the entry. T is written out at each call because it cannot be deduced from a lambda.
template <typename T>
T read_entry(const proto::SessionId& id, const std::function<T(devices::DeviceEntry&)>& look) {
  devices::DeviceTable& t = devices::table();
  std::lock_guard<std::mutex> lock(t.mu);
  return look(devices::entry(t, id));
}

// A client connection as its writer thread would see it.
struct Client {
  vorod::ConnectionId id;
  // Shared with the sender handed to follow, so the test can read here what the device code queued
  // there.
  std::shared_ptr<vorod::FrameQueue> queue = std::make_shared<vorod::FrameQueue>();
  vorod::FrameSender sender() const { return vorod::FrameSender(queue); }
  // The messages queued so far.
  std::vector<proto::ServerMsg> taken() {
    // Empties the queue without blocking, so a message is seen once. The first four bytes of a
    // queued frame are not part of the encoded message and are skipped; a payload that does not
    // decode is dropped.
    std::vector<proto::ServerMsg> out;
    while (auto frame = queue->try_recv()) {
      wire::Bytes payload((*frame)->begin() + 4, (*frame)->end());
      auto msg = wire::decode<proto::ServerMsg>(payload);
      if (msg) out.push_back(std::move(*msg));
    }
    return out;
  }
  // Drains the queue like taken(), so messages of other kinds are lost. A test that wants the
  // DeviceState has to call taken() first.
  std::vector<proto::ServerMsg::LiveFrame> frames() {
    std::vector<proto::ServerMsg::LiveFrame> out;
    for (auto& m : taken()) {
      if (auto* f = m.get_if<proto::ServerMsg::LiveFrame>()) out.push_back(*f);
    }
    return out;
  }
};

// Makes just enough of a JPEG for its size to be read; there is no image data. The mark goes into
// a comment segment, so two pictures of one size can differ in bytes. The segment's length counts
// its own two bytes ("one" gives 5), and with the high byte fixed at 0 a mark can have at most 253
// characters. Height comes before width, high byte first.
std::string jpeg_of(unsigned w, unsigned h, const std::string& mark) {
  std::string j = "\xFF\xD8\xFF\xFE";
  j += static_cast<char>(0);
  j += static_cast<char>(mark.size() + 2);
  j += mark;
  const unsigned char sof[] = {0xFF, 0xC0, 0x00, 0x0B, 0x08, static_cast<unsigned char>(h >> 8),
                               static_cast<unsigned char>(h), static_cast<unsigned char>(w >> 8),
                               static_cast<unsigned char>(w), 0x01, 0x01, 0x11, 0x00};
  j.append(reinterpret_cast<const char*>(sof), sizeof sof);
  return j + "\xFF\xD9";
}

// The display is divided by the screen's pixels on each side, the smaller ratio is rounded up to a
// step of 0.05, and the result is kept within 0.1 and 1. For 402x874 on a 3x phone that is 402 /
// 1206 = 0.333, so 0.35. For 400x100 at scale 1 the ratios are 1 and 0.114, so 0.15. An unknown
// size on either side gives 1.
TEST(DeviceStream, FactorIsTheNextTwentiethThatCoversTheLargestDisplay) {
  struct Case {
    std::uint16_t w, h;
    float pw, ph, scale;
    float want;
  } cases[] = {
      {402, 874, 402, 874, 3.0F, 0.35F},   // a third of a 3x screen rounds up
      {2000, 3000, 402, 874, 3.0F, 1.0F},  // never above 1
      {10, 10, 402, 874, 3.0F, 0.1F},      // never below 0.1
      {0, 0, 402, 874, 3.0F, 1.0F},        // no size known
      {140, 2000, 400, 874, 1.0F, 0.35F},  // an exact fit stays on its step
      {300, 874, 400, 874, 1.0F, 0.75F},   // the narrower side decides
      {400, 100, 400, 874, 1.0F, 0.15F},   // ... whichever it is
      {400, 874, 0, 874, 3.0F, 1.0F},      // a screen without size
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(c.want, devices::stream_factor(c.w, c.h, c.pw, c.ph, c.scale)) << c.w << "x" << c.h;
  }
  // Two decimals, trailing zeros included: this is the form the video helper gets after --scale.
  EXPECT_EQ("0.35", devices::factor_text(0.35F));
  EXPECT_EQ("1.00", devices::factor_text(1.0F));
  EXPECT_EQ("0.10", devices::factor_text(0.1F));
}

TEST(DeviceStream, FramesAreReadUntilAnEndALimitOrABreak) {
  int p[2];
  ASSERT_EQ(0, ::pipe(p));
  const std::string a = "abc", b(10, 'x');
  std::string data;
  // Writes the length as four bytes, high byte first: 10 becomes 00 00 00 0a.
  auto put = [&](std::uint32_t n) {
    data += static_cast<char>(n >> 24);
    data += static_cast<char>(n >> 16);
    data += static_cast<char>(n >> 8);
    data += static_cast<char>(n);
  };
  put(3);
  data += a;
  // Exactly the limit of 10 passed below, which is still accepted; a length of 11 is not.
  put(10);
  data += b;
  put(11);  // above the limit: nothing of it is read
  data += std::string(11, 'y');
  // The three records come to 36 bytes, far less than a pipe holds, so this write cannot block
  // although nobody reads yet.
  ASSERT_EQ(static_cast<ssize_t>(data.size()), ::write(p[1], data.data(), data.size()));
  std::string got;
  ASSERT_TRUE(devices::read_framed(p[0], got, 10));
  EXPECT_EQ(a, got);
  ASSERT_TRUE(devices::read_framed(p[0], got, 10));
  EXPECT_EQ(b, got);
  EXPECT_FALSE(devices::read_framed(p[0], got, 10));
  // A zero length ends it, and so does a cut record.
  std::string zero(4, '\0');
  ASSERT_EQ(4, ::write(p[1], zero.data(), 4));
  EXPECT_FALSE(devices::read_framed(p[0], got, 10));
  data.clear();
  put(5);
  data += "ab";
  ASSERT_EQ(static_cast<ssize_t>(data.size()), ::write(p[1], data.data(), data.size()));
  ::close(p[1]);
  EXPECT_FALSE(devices::read_framed(p[0], got, 10));
  ::close(p[0]);
}

TEST(DeviceStream, ARepeatedPictureGoesOutOnceAndEachWaitsForTheAcknowledgement) {
  test_support::TempHome home;
  const proto::SessionId id = agent(1);
  Client c{101};
  devices::follow(nullptr, c.id, c.sender(), id, true, 402, 874);
  // A new viewer first gets the device's state. Taking it here leaves the queue empty for the
  // pictures.
  std::vector<proto::ServerMsg> first = c.taken();
  ASSERT_EQ(1u, first.size());
  ASSERT_TRUE(first[0].is<proto::ServerMsg::DeviceState>());

  // No picture is in flight, so this one goes out at once. Its width and height come from the
  // JPEG's header, not from the size the viewer asked for.
  devices::set_frame(id, jpeg_of(402, 874, "one"));
  std::vector<proto::ServerMsg::LiveFrame> got = c.frames();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(402, got[0].width);
  EXPECT_EQ(874, got[0].height);
  EXPECT_TRUE(got[0].target.is<proto::LiveTarget::Device>());
  // Unacknowledged: the next picture waits, and is kept for the viewer.
  devices::set_frame(id, jpeg_of(402, 874, "two"));
  EXPECT_TRUE(c.frames().empty());
  // The acknowledgement frees the viewer's slot, and that alone sends the picture kept back; no
  // further set_frame is needed.
  devices::acknowledge(id, c.id, got[0].seq);
  got = c.frames();
  ASSERT_EQ(1u, got.size());
  // Frees the slot again, so that the silence after the next set_frame can only come from the
  // picture being the same.
  devices::acknowledge(id, c.id, got[0].seq);
  // The same picture again costs nothing.
  devices::set_frame(id, jpeg_of(402, 874, "two"));
  EXPECT_TRUE(c.frames().empty());
  // The repeat is not kept for later either.
  EXPECT_FALSE(read_entry<bool>(id, [](devices::DeviceEntry& e) { return e.resend_frame; }));
  // A PNG is sized from its header.
  std::string png = "\x89PNG\r\n\x1a\n";
  // The length is given because the literal contains zero bytes, which would end it early. The
  // last eight bytes are the width, 0x04b0 = 1200, and the height, 0x0a38 = 2616.
  png += std::string("\0\0\0\x0dIHDR\0\0\x04\xb0\0\0\x0a\x38", 16);
  devices::set_frame(id, png);
  got = c.frames();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(1200, got[0].width);
  EXPECT_EQ(2616, got[0].height);
}

TEST(DeviceStream, OpeningAgainKeepsOneViewerAndAClosedConnectionLeavesEveryDevice) {
  test_support::TempHome home;
  const proto::SessionId a = agent(2), b = agent(3);
  Client c{202}, other{203};
  devices::follow(nullptr, c.id, c.sender(), a, true, 400, 800);
  // The second opening replaces the first one's size and keeps its place in the list: client 202
  // stays first, now with 600.
  devices::follow(nullptr, c.id, c.sender(), a, true, 600, 900);
  devices::follow(nullptr, other.id, other.sender(), a, true, 100, 100);
  devices::follow(nullptr, c.id, c.sender(), b, true, 400, 800);
  auto viewers = [](const proto::SessionId& id) {
    return read_entry<std::vector<std::pair<vorod::ConnectionId, std::uint16_t>>>(id, [](devices::DeviceEntry& e) {
      std::vector<std::pair<vorod::ConnectionId, std::uint16_t>> out;
      for (const auto& v : e.viewers.viewers) out.emplace_back(v.client, v.max_width);
      return out;
    });
  };
  EXPECT_EQ((std::vector<std::pair<vorod::ConnectionId, std::uint16_t>>{{202, 600}, {203, 100}}), viewers(a));
  // One call takes the connection off both devices; the other client's view of a stays.
  devices::drop_viewers(c.id);
  EXPECT_EQ((std::vector<std::pair<vorod::ConnectionId, std::uint16_t>>{{203, 100}}), viewers(a));
  EXPECT_TRUE(viewers(b).empty());
  // Closing a view never opened sends nothing.
  Client none{204};
  devices::follow(nullptr, none.id, none.sender(), b, false, 0, 0);
  EXPECT_TRUE(none.taken().empty());
}

TEST(DeviceStream, AParkedDeviceShowsItsLastPictureAtOnce) {
  test_support::TempHome home;
  const proto::SessionId id = agent(4);
  edit(id, [](devices::DeviceEntry& e) { e.phase = proto::LivePhase::Parked; });
  std::filesystem::create_directories(devices::dir(id));
  // The stream is a temporary, so the file is closed and complete at the end of this statement,
  // before follow looks for it.
  std::ofstream(devices::dir(id) / "park.jpg", std::ios::binary) << jpeg_of(402, 874, "parked");
  Client c{301};
  devices::follow(nullptr, c.id, c.sender(), id, true, 402, 874);
  std::vector<proto::ServerMsg::LiveFrame> got = c.frames();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(402, got[0].width);
  // Without park.jpg nothing is shown.
  const proto::SessionId bare = agent(5);
  edit(bare, [](devices::DeviceEntry& e) { e.phase = proto::LivePhase::Parked; });
  Client d{302};
  devices::follow(nullptr, d.id, d.sender(), bare, true, 402, 874);
  EXPECT_TRUE(d.frames().empty());
}

TEST(DeviceStream, TheStreamStopsWhenNobodyWatchesOrTheDeviceStops) {
  test_support::TempHome home;
  const proto::SessionId id = agent(6);
  Client c{401};
  devices::follow(nullptr, c.id, c.sender(), id, true, 402, 874);
  // The copy put into the entry shares its stop flag with this one, which is how the test sees the
  // stream being told to stop.
  devices::StreamHandle running;
  edit(id, [&](devices::DeviceEntry& e) {
    e.phase = proto::LivePhase::Live;
    e.device_id = "A0B1C2D3-0000-4000-8000-000000000009";
    e.stream = running;
    // The zoom that fits a 402x874 viewer, so the update finds nothing to change and leaves the
    // stream running.
    e.stream_factor = 0.35F;
    devices::update_android(e, id);  // the same zoom: kept
  });
  EXPECT_FALSE(running.stop->load());
  devices::set_frame(id, jpeg_of(402, 874, "seen"));
  // Four pictures unacknowledged past their time make the viewer stale.
  for (int i = 0; i < 4; ++i) {
    edit(id, [&](devices::DeviceEntry& e) {
      // A sent_at of 0 against a clock of 10,000 makes the picture overdue at each tick. A tick
      // counts one miss and frees the slot, so in_flight is set anew each round until the fourth
      // miss.
      for (auto& v : e.viewers.viewers) v.in_flight = true, v.sent_at = 0;
      devices::tick_viewers(e, id, 10'000);
    });
  }
  EXPECT_TRUE(running.stop->load());
  EXPECT_FALSE(read_entry<bool>(id, [](devices::DeviceEntry& e) { return e.stream.has_value(); }));
  // A device that is not running has no stream, whatever its viewers.
  devices::StreamHandle parked;
  edit(id, [&](devices::DeviceEntry& e) {
    // Makes the viewer count as watching again, which leaves the parked phase as the only reason
    // for the stop.
    for (auto& v : e.viewers.viewers) v.misses = 0;
    e.phase = proto::LivePhase::Parked;
    e.stream = parked;
    devices::update_android(e, id);
  });
  EXPECT_TRUE(parked.stop->load());
}

}  // namespace
