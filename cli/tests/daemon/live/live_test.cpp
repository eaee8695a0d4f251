/*
 * Exercises the daemon's live pictures: sending one to a set of followers, holding back those that
 * have not acknowledged, resending a window's waiting picture and reading a JPEG's size from its
 * bytes. The tests fill in the viewers by hand around queues they read themselves, call the
 * functions directly, then check both the viewer's state and what was queued. Queued frames are
 * mostly decoded back into messages, so a comparison covers the encoding as well as the values.
 */
#include "cli/daemon/live/live.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <jpeglib.h>

#include <gtest/gtest.h>

#include "core/proto/server_msg.h"
#include "core/wire.h"

namespace {

using vorod::live::LiveViewer;
using vorod::live::LiveViewers;
using vorod::live::Pushed;

const proto::SessionId kId = proto::SessionId::parse("0b4d7f1e-9a2c-4e5f-8b6a-1c2d3e4f5a6b").value();
const proto::LiveTarget kTarget{proto::LiveTarget::Browser{kId}};
// Holds no frame header: enough for push_frame, which is told the size, while push_jpeg can read
// none from it.
const wire::Bytes kJpeg{0xFF, 0xD8, 0xFF, 0xD9};

// A follower over a queue the test reads, as a connection's writer would.
struct Follower {
  // Shared with the sender made in viewer(), so the test can receive from the queue or close it
  // while the viewer still points at it.
  std::shared_ptr<vorod::FrameQueue> queue = std::make_shared<vorod::FrameQueue>();
  LiveViewer viewer(vorod::ConnectionId client) const {
    LiveViewer v;
    v.queue = vorod::FrameSender(queue);
    v.client = client;
    return v;
  }
};

// The LiveFrame inside one queued frame.
proto::ServerMsg::LiveFrame decode(const vorod::SharedFrame& frame) {
  // The message starts after a four-byte prefix, so the frame must hold at least four bytes.
  wire::Bytes payload(frame->begin() + 4, frame->end());
  auto msg = wire::decode<proto::ServerMsg>(payload);
  if (!msg) {
    // ASSERT macros need a void function, so this records the failure and returns an empty frame
    // for the caller to compare.
    ADD_FAILURE() << msg.error().text();
    return {};
  }
  const auto* frame_msg = msg->get_if<proto::ServerMsg::LiveFrame>();
  if (!frame_msg) {
    ADD_FAILURE() << "not a LiveFrame";
    return {};
  }
  return *frame_msg;
}

TEST(LivePushFrame, SkipsTheFollowerWithAPictureInFlight) {
  Follower a, b;
  LiveViewers viewers;
  viewers.viewers = {a.viewer(1), b.viewer(2)};
  viewers.seq = 41;
  // Viewer 1 still holds picture 41, so the next push must take number 42 and reach viewer 2
  // alone.
  viewers.viewers[0].in_flight = true;
  viewers.viewers[0].seq = 41;

  EXPECT_EQ((Pushed{42, {2}}), vorod::live::push_frame(viewers, kTarget, kJpeg, 640, 480, 1280.f, 960.f));
  EXPECT_EQ(42u, viewers.seq);
  EXPECT_EQ(0u, a.queue->size());
  ASSERT_EQ(1u, b.queue->size());
  EXPECT_TRUE(viewers.viewers[1].in_flight);
  EXPECT_EQ(42u, viewers.viewers[1].seq);
  EXPECT_NE(0u, viewers.viewers[1].sent_at);
  EXPECT_EQ(41u, viewers.viewers[0].seq);
  const proto::ServerMsg::LiveFrame got = decode(*b.queue->try_recv());
  EXPECT_EQ((proto::ServerMsg::LiveFrame{kTarget, 42, kJpeg, 640, 480, 1280.f, 960.f}), got);

  // Now nobody is ready: nothing goes out and the counter stays.
  EXPECT_EQ(std::nullopt, vorod::live::push_frame(viewers, kTarget, kJpeg, 640, 480, 1280.f, 960.f));
  EXPECT_EQ(42u, viewers.seq);
}

TEST(LivePushFrame, EveryFollowerSharesOneEncodedFrame) {
  Follower a, b;
  LiveViewers viewers;
  viewers.viewers = {a.viewer(1), b.viewer(2)};
  EXPECT_EQ((Pushed{1, {1, 2}}), vorod::live::push_frame(viewers, kTarget, kJpeg, 1, 1, 1.f, 1.f));
  // Compares pointers, not bytes: both queues must hold the very same buffer.
  EXPECT_EQ(a.queue->try_recv()->get(), b.queue->try_recv()->get());
}

TEST(LivePushFrame, AFollowerWhoseConnectionIsGoneStaysReady) {
  Follower gone, alive;
  LiveViewers viewers;
  viewers.viewers = {gone.viewer(1), alive.viewer(2)};
  // Closed before the push, so sending to it fails: the viewer stays listed and ready, but its id
  // is missing from the result.
  gone.queue->close();
  EXPECT_EQ((Pushed{1, {2}}), vorod::live::push_frame(viewers, kTarget, kJpeg, 1, 1, 1.f, 1.f));
  ASSERT_EQ(2u, viewers.viewers.size());
  EXPECT_TRUE(viewers.viewers[0].ready());

  // Alone, it takes nothing: the picture counts as not sent.
  viewers.viewers.pop_back();
  EXPECT_EQ(std::nullopt, vorod::live::push_frame(viewers, kTarget, kJpeg, 1, 1, 1.f, 1.f));
}

TEST(LiveFlowControl, FourMissedAcknowledgementsStallUntilAnyAcknowledgement) {
  Follower f;
  LiveViewers viewers;
  viewers.viewers = {f.viewer(7)};
  std::uint64_t now = 0;
  for (int miss = 1; miss <= 4; ++miss) {
    auto pushed = vorod::live::push_frame(viewers, kTarget, kJpeg, 1, 1, 1.f, 1.f);
    ASSERT_TRUE(pushed) << miss;
    // The push stamps the time itself, so the test reads it back and counts the delay from there
    // instead of sleeping.
    now = viewers.viewers[0].sent_at;
    EXPECT_FALSE(vorod::live::release_late(viewers, now + 499));  // not late yet
    // The limit is inclusive: 499 is in time, 500 is late. A release adds a miss and frees the
    // viewer, which is why the next round can push at once, until the fourth miss stalls it.
    EXPECT_TRUE(vorod::live::release_late(viewers, now + 500));
    EXPECT_EQ(miss, viewers.viewers[0].misses);
  }
  EXPECT_TRUE(viewers.viewers[0].stalled());
  EXPECT_EQ(std::nullopt, vorod::live::push_frame(viewers, kTarget, kJpeg, 1, 1, 1.f, 1.f));
  // The four pushes took numbers 1 to 4 and the refused one took none, so the push after the
  // acknowledgement gets 5.
  EXPECT_EQ(4u, viewers.seq);

  // Any number will do for a stalled follower; the owner then resends.
  EXPECT_TRUE(vorod::live::acknowledge(viewers.viewers[0], 999));
  EXPECT_TRUE(viewers.viewers[0].ready());
  EXPECT_EQ((Pushed{5, {7}}), vorod::live::push_frame(viewers, kTarget, kJpeg, 1, 1, 1.f, 1.f));
}

TEST(LiveFlowControl, AnOldAcknowledgementOnlyClearsTheMisses) {
  LiveViewer v;
  v.in_flight = true;
  v.seq = 10;
  v.misses = 2;
  // Picture 10 is in flight, so 9 resets the misses from 2 to 0 but does not free the viewer; only
  // the matching 10 does.
  EXPECT_FALSE(vorod::live::acknowledge(v, 9));
  EXPECT_TRUE(v.in_flight);
  EXPECT_EQ(0, v.misses);
  EXPECT_FALSE(vorod::live::acknowledge(v, 10));
  EXPECT_FALSE(v.in_flight);
}

TEST(LiveResendWindowFrame, SendsThePendingPictureWithTheDefaultSurface) {
  Follower f;
  vorod::live::WindowLive window;
  window.viewers.viewers = {f.viewer(3)};
  window.viewers.viewers[0].in_flight = true;
  window.last = std::make_shared<const wire::Bytes>(kJpeg);
  window.width = 320;
  window.height = 200;
  window.pending = true;

  vorod::live::resend_window_frame(window, kId);  // nobody ready: it waits
  EXPECT_TRUE(window.pending);
  EXPECT_EQ(0u, f.queue->size());

  window.viewers.viewers[0].in_flight = false;
  vorod::live::resend_window_frame(window, kId);
  EXPECT_FALSE(window.pending);
  const proto::ServerMsg::LiveFrame got = decode(*f.queue->try_recv());
  // The number is 1 because the earlier resend, with nobody ready, used none up. The test sets no
  // surface, so 1280 by 800 are the defaults.
  EXPECT_EQ((proto::ServerMsg::LiveFrame{proto::LiveTarget{proto::LiveTarget::Window{kId}}, 1, kJpeg, 320, 200,
                                         1280.f, 800.f}),
            got);
}

// A grey picture encoded by libjpeg-turbo, baseline or progressive.
wire::Bytes encode_jpeg(int width, int height, bool progressive) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // Null and zero make jpeg_mem_dest allocate the buffer with malloc; the caller owns it, hence
  // std::free below.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  // Needs the input colour space set first, and must come before jpeg_simple_progression, whose
  // scan script it would reset.
  jpeg_set_defaults(&c);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(width), 128);
  // Each write advances next_scanline, so the same grey row serves for the whole height.
  while (c.next_scanline < c.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  // Flushes the last bytes and sets out and size to their final values, so the copy has to come
  // after it.
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  wire::Bytes bytes(out, out + size);
  std::free(out);
  return bytes;
}

TEST(LiveJpegSize, ReadsPicturesMadeByLibjpeg) {
  const wire::Bytes baseline = encode_jpeg(301, 17, false);
  const wire::Bytes progressive = encode_jpeg(64, 1000, true);
  const wire::Bytes sof2{0xFF, 0xC2};
  // Makes sure the encoder really wrote a progressive frame header, or the second size check would
  // only repeat the baseline case.
  ASSERT_NE(std::search(progressive.begin(), progressive.end(), sof2.begin(), sof2.end()), progressive.end());
  EXPECT_EQ((std::pair<std::uint16_t, std::uint16_t>{301, 17}), vorod::live::jpeg_size(baseline));
  EXPECT_EQ((std::pair<std::uint16_t, std::uint16_t>{64, 1000}), vorod::live::jpeg_size(progressive));
}

TEST(LiveJpegSize, CraftedSegments) {
  using Size = std::optional<std::pair<std::uint16_t, std::uint16_t>>;
  struct Case {
    const char* name;
    wire::Bytes bytes;
    Size want;
  };
  // Height comes before width in the bytes, so 00 02 00 03 gives {3, 2}. A segment's length counts
  // its own two bytes: the Huffman table at offset 2 has length 8, so the next marker is at 2 + 2
  // + 8 = 12, where 01 00 02 00 gives {512, 256}. Taken for a frame, the table would read as 9 by
  // 9.
  const Case cases[] = {
      {"a start-of-frame right away", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x02, 0x00, 0x03, 0x01},
       Size{{3, 2}}},
      {"the first segment lacks 0xFF", {0xFF, 0xD8, 0x00, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x02, 0x00, 0x03, 0x01},
       std::nullopt},
      {"a Huffman table is skipped",
       {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x08, 0x08, 0x00, 0x09, 0x00, 0x09, 0x00, 0xFF, 0xC2, 0x00, 0x11, 0x08, 0x01,
        0x00, 0x02, 0x00, 0x01},
       Size{{512, 256}}},
      {"an arithmetic table is skipped",
       {0xFF, 0xD8, 0xFF, 0xCC, 0x00, 0x08, 0x08, 0x00, 0x09, 0x00, 0x09, 0x00, 0xFF, 0xC1, 0x00, 0x11, 0x08, 0x00,
        0x05, 0x00, 0x06, 0x01},
       Size{{6, 5}}},
      {"too short to hold a frame", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x02}, std::nullopt},
      {"a segment length past the end",
       {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xF0, 0x08, 0x00, 0x02, 0x00, 0x03, 0x01, 0x00}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, vorod::live::jpeg_size(c.bytes));
  }
}

TEST(LivePushJpeg, AnUnreadablePictureGoesOutAsZeroByZero) {
  Follower f;
  LiveViewers viewers;
  viewers.viewers = {f.viewer(1)};
  const wire::Bytes picture = encode_jpeg(40, 30, false);
  EXPECT_TRUE(vorod::live::push_jpeg(viewers, kTarget, picture, 80.f, 60.f));
  EXPECT_EQ(40, decode(*f.queue->try_recv()).width);
  // Stands in for the acknowledgement; otherwise the second push would find nobody ready.
  viewers.viewers[0].in_flight = false;
  EXPECT_TRUE(vorod::live::push_jpeg(viewers, kTarget, kJpeg, 80.f, 60.f));
  const proto::ServerMsg::LiveFrame got = decode(*f.queue->try_recv());
  EXPECT_EQ(0, got.width);
  EXPECT_EQ(0, got.height);
}

}  // namespace
