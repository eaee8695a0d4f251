// Attaching a client to a session: the inline images its screen shows come
// first in the snapshot, then the screen, then the history; the terminal is
// fitted to the client only when that makes sense; and one connection is one
// viewer however often it attaches.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/session/session_ops.h"
#include "cli/daemon/term/snapshot.h"
#include "cli/tests/daemon/session_support.h"
#include "core/base64.h"
#include "core/frame.h"
#include "core/graphics/image.h"

namespace {

using proto::ServerMsg;
using session_test::Rig;

// Cells of one line linked to the image `name` (the block's row 1 of 2x3).
std::string linked(const std::string& name, const std::string& text = "  ") {
  // The first OSC 8 sequence opens the link, the cells of `text` carry it, and the second, with an
  // empty address, closes it so that later text stays unlinked. By default two blank cells are
  // linked.
  return "\x1b]8;;voro-img:" + name + "/1/2x3\x1b\\" + text + "\x1b]8;;\x1b\\";
}

const graphics::ImageEncoding kPng{graphics::ImageKind::Png};

// Sets the image directly in the session's table under its lock. An empty `encoding` makes an
// entry that has bytes but no format.
void plant(Rig& rig, const std::string& name, std::optional<graphics::ImageEncoding> encoding, std::string bytes) {
  rig.session->lock()->images[name] = {encoding, std::make_shared<const std::string>(std::move(bytes))};
}

// The expected form of a replayed image: its name, its format and its bytes in Base64. The tests
// compare against this text byte for byte.
std::string escape(const std::string& name, const std::string& format, const std::string& bytes) {
  return "\x1b_Voro;img=" + name + ";f=" + format + ";" + base64::encode(bytes) + "\x1b\\";
}

// The receiving end of one attach. next() does not wait: it gives nothing when the queue is empty,
// and also when a frame does not decode.
struct Viewer {
  std::shared_ptr<vorod::FrameQueue> queue = std::make_shared<vorod::FrameQueue>();
  std::optional<ServerMsg> next() {
    auto frame = queue->try_recv();
    if (!frame) return std::nullopt;
    // The encoded message starts after the frame's first four bytes.
    auto msg = wire::decode<ServerMsg>(std::span(**frame).subspan(4));
    return msg ? std::optional(*msg) : std::nullopt;
  }
};

struct Attached {
  ServerMsg::Snapshot snapshot;
  std::string data;
  std::string screen;  // what the screen alone gives, taken right after
  std::optional<ServerMsg::History> history;
};

// Attaches and takes the first two frames, which must be a Snapshot and then a History. Later
// frames stay in the viewer's queue for the test to read.
Attached attach(Rig& rig, Viewer& viewer, vorod::ConnectionId connection, std::uint16_t cols, std::uint16_t rows) {
  vorod::attach(rig.session, *rig.state, connection, vorod::FrameSender(viewer.queue), cols, rows);
  Attached out;
  // Taken after the attach because that may have resized the terminal, and the screen must be the
  // one the snapshot was made from.
  out.screen = term::terminal_snapshot(rig.session->lock()->terminal);
  auto first = viewer.next();
  EXPECT_TRUE(first && first->is<ServerMsg::Snapshot>());
  if (first && first->is<ServerMsg::Snapshot>()) out.snapshot = *first->get_if<ServerMsg::Snapshot>();
  out.data.assign(out.snapshot.data.begin(), out.snapshot.data.end());
  auto second = viewer.next();
  EXPECT_TRUE(second && second->is<ServerMsg::History>());
  if (second && second->is<ServerMsg::History>()) out.history = *second->get_if<ServerMsg::History>();
  return out;
}

TEST(AttachReplay, ImagesOnScreenComeBeforeTheScreenThenTheHistory) {
  Rig rig;
  rig.feed("logo: " + linked("a") + "\r\n");
  plant(rig, "a", kPng, "\x89PNG fake bytes");
  {
    // The inner block releases the lock before attach() below locks the session again.
    auto core = rig.session->lock();
    vorod::push_activity(*core, *rig.state, proto::ActivityKind::Started{});
  }
  Viewer viewer;
  Attached got = attach(rig, viewer, 9, 40, 10);
  const std::string image = escape("a", "png", "\x89PNG fake bytes");
  EXPECT_EQ(0u, got.data.find("\x1b_Voro;img=a;f=png;"));
  // Equality of the whole data shows that nothing stands between the image and the screen or after
  // them.
  EXPECT_EQ(image + got.screen, got.data);
  ASSERT_TRUE(got.history);
  EXPECT_EQ(rig.session->id(), got.history->id);
  // The single entry is the Started pushed above.
  EXPECT_EQ(1u, got.history->entries.size());
  // This rig was never linked, so its session has no live terminal.
  EXPECT_FALSE(got.snapshot.live);
  EXPECT_FALSE(viewer.next());
}

TEST(AttachReplay, WhichImagesGoAndInWhatOrder) {
  struct Case {
    const char* what;
    std::string screen;
    std::string expected;  // image escapes before the screen
  };
  // The two escapes use different formats and bytes, so a wrong order or a mixed-up entry shows in
  // the comparison.
  const std::string a = escape("a", "png", "A-bytes");
  const std::string b = escape("b", "rgba2x1", "B-bytes");
  const std::vector<Case> cases = {
      {"no images", "plain text\r\n", ""},
      {"an image on ten lines goes once",
       [] {
         std::string s;
         for (int i = 0; i < 10; ++i) s += linked("a") + "\r\n";
         return s;
       }(),
       a},
      {"a line with two images sends its leftmost", "x" + linked("b") + linked("a") + "\r\n", b},
      {"in the order of the first line showing each", linked("b") + "\r\n" + linked("a") + "\r\n" + linked("b"), b + a},
      {"a name without an entry adds nothing", linked("missing") + "\r\n" + linked("a"), a},
      {"an entry without a format adds nothing", linked("raw") + "\r\n" + linked("a"), a},
      {"a link that is no image reference", "\x1b]8;;voro-img:a/1/2y3\x1b\\x\x1b]8;;\x1b\\", ""},
  };
  // Each case gets a fresh session with the same three entries, whether its screen names them or
  // not; an entry that no line shows must not be sent. Planting after the feed works because the
  // images are looked up at the attach.
  for (const Case& c : cases) {
    Rig rig;
    rig.feed(c.screen);
    plant(rig, "a", kPng, "A-bytes");
    // The size is part of the format here: Rgba with 2 and 1 is written "rgba2x1" in the escape.
    plant(rig, "b", graphics::ImageEncoding{graphics::ImageKind::Rgba, 2, 1}, "B-bytes");
    plant(rig, "raw", std::nullopt, "raw-bytes");
    Viewer viewer;
    Attached got = attach(rig, viewer, 9, 40, 10);
    EXPECT_EQ(c.expected + got.screen, got.data) << c.what;
  }
}

TEST(AttachReplay, ImagesInTheScrollbackCountToo) {
  Rig rig;
  // Coloured text before the leftmost image of a line, a line with two.
  rig.feed("\x1b[31mred\x1b[0m " + linked("b") + linked("a") + "\r\n");
  rig.feed(linked("a") + "\r\n");
  // These lines push the two image lines up into the scrollback.
  for (int i = 0; i < 30; ++i) rig.feed("line " + std::to_string(i) + "\r\n");
  plant(rig, "a", kPng, "A-bytes");
  plant(rig, "b", kPng, "B-bytes");
  Viewer viewer;
  Attached got = attach(rig, viewer, 9, 40, 10);
  // The first line gives b, its leftmost image, found behind the coloured text; a comes from the
  // second line.
  EXPECT_EQ(escape("b", "png", "B-bytes") + escape("a", "png", "A-bytes") + got.screen, got.data);
}

TEST(AttachReplay, ImagesBeyondTheReplayBudgetAreLeftOutButTheScreenGoes) {
  Rig rig;
  rig.feed(linked("big") + "\r\n" + linked("second") + "\r\nafter\r\n");
  const std::string big(25u << 20, 'x');  // 25 MiB: about 33 MiB of Base64 each
  // Either image fits the budget alone, but both together, about 67 MiB of Base64, do not.
  plant(rig, "big", kPng, big);
  plant(rig, "second", kPng, big);
  Viewer viewer;
  Attached got = attach(rig, viewer, 9, 40, 10);
  // The length is computed from the name, format and byte count, without building another copy of
  // the long escape.
  const std::size_t first = graphics::image_sequence_size("big", kPng, big.size());
  // This must stop the test on a mismatch: substr(first) below throws if the data is shorter than
  // `first`.
  ASSERT_EQ(first + got.screen.size(), got.data.size());
  EXPECT_EQ(0u, got.data.find("\x1b_Voro;img=big;f=png;"));
  EXPECT_EQ(got.screen, got.data.substr(first));
}

TEST(AttachReplay, ResizesOnlyALiveTerminalToAUsableNewSize) {
  struct Case {
    std::uint16_t cols, rows;
    bool resizes;
  };
  // In turn: a usable new size, too few columns, no rows, and the size the terminal already has.
  for (const Case& c : {Case{120, 40, true}, Case{1, 40, false}, Case{80, 0, false}, Case{80, 24, false}}) {
    Rig rig;
    rig.link();
    // Makes 80 x 24 the current size, so the last case asks for no change. The call to sent()
    // below drains what this resize sent, leaving `changed` with just what the attach causes.
    vorod::resize_session(rig.session, 80, 24);
    (void)rig.sent();
    Viewer viewer;
    Attached got = attach(rig, viewer, 9, c.cols, c.rows);
    std::vector<ServerMsg::Changed> changed = rig.sent_of<ServerMsg::Changed>();
    const std::string what = std::to_string(c.cols) + "x" + std::to_string(c.rows);
    EXPECT_TRUE(got.snapshot.live) << what;
    if (c.resizes) {
      ASSERT_EQ(1u, changed.size()) << what;
      EXPECT_EQ(120, changed[0].session.cols);
      EXPECT_EQ(40, changed[0].session.rows);
      // The snapshot already has the new size, so the terminal is resized before its screen is
      // taken.
      EXPECT_EQ(120, got.snapshot.cols);
      EXPECT_EQ(40, got.snapshot.rows);
    } else {
      EXPECT_TRUE(changed.empty()) << what;
      EXPECT_EQ(80, got.snapshot.cols) << what;
      EXPECT_EQ(24, got.snapshot.rows) << what;
    }
  }
  // Without its terminal a session keeps its size.
  Rig ended;
  Viewer viewer;
  // The size asked for is usable, so the missing terminal is what prevents the resize; 40 columns
  // is the width the session had.
  Attached got = attach(ended, viewer, 9, 120, 40);
  EXPECT_FALSE(got.snapshot.live);
  EXPECT_EQ(40, got.snapshot.cols);
  EXPECT_TRUE(ended.sent_of<ServerMsg::Changed>().empty());
}

TEST(AttachReplay, AttachingTwiceOnOneConnectionLeavesOneViewerAtTheEnd) {
  Rig rig;
  rig.link();
  // `first` and `again` attach on connection 9, `other` on connection 4.
  Viewer first, other, again;
  (void)attach(rig, first, 9, 40, 10);
  (void)attach(rig, other, 4, 40, 10);
  (void)attach(rig, again, 9, 40, 10);
  {
    auto core = rig.session->lock();
    // The third attach replaces the first one's entry and goes to the end: 9, then 9 and 4, then 4
    // and 9.
    ASSERT_EQ(2u, core->viewers.size());
    EXPECT_EQ(4u, core->viewers[0].connection);
    EXPECT_EQ(9u, core->viewers[1].connection);
  }
  rig.feed("once");
  // attach() has already taken the Snapshot and History, so the next frame must be the new output,
  // and it must come once.
  auto output = again.next();
  ASSERT_TRUE(output && output->is<ServerMsg::Output>());
  EXPECT_FALSE(again.next());
  EXPECT_FALSE(first.next());  // the handle the first attach left is gone
}

}  // namespace

// The snapshot's frame is written straight into its buffer: it must be the
// very bytes the codec gives for the same message, whatever length the data's
// count takes (one, two or three bytes) and whether the terminal is live.
TEST(AttachReplay, TheSnapshotFrameIsTheCodecsOwn) {
  struct Case {
    std::size_t image;  // bytes of the planted image, 0 for none
    bool live;
  };
  // In Base64, 100 bytes become 136 characters and 30000 become 40000, which moves the data's
  // length into the longer counts.
  for (const Case& c : {Case{0, false}, Case{0, true}, Case{100, false}, Case{30000, true}}) {
    Rig rig;
    if (c.live) rig.link();
    rig.feed("shown: " + linked("a") + "\r\n");
    // Without an entry the link on the screen adds nothing, so the data is the short screen alone.
    if (c.image > 0) plant(rig, "a", kPng, std::string(c.image, 'p'));
    Viewer viewer;
    // Attaches directly because the attach() helper above decodes the frames and drops their
    // bytes, which are needed here.
    vorod::attach(rig.session, *rig.state, 9, vorod::FrameSender(viewer.queue), 40, 10);
    const auto frame = viewer.queue->try_recv();
    ASSERT_TRUE(frame);
    auto msg = wire::decode<ServerMsg>(std::span(**frame).subspan(4));
    ASSERT_TRUE(msg && msg->is<ServerMsg::Snapshot>()) << c.image;
    EXPECT_EQ(c.live, msg->get_if<ServerMsg::Snapshot>()->live);
    // Base64 is longer than the bytes it encodes, so this shows the image was really included;
    // with no image it shows that the screen was not empty.
    EXPECT_GT(msg->get_if<ServerMsg::Snapshot>()->data.size(), c.image);
    Result<wire::Bytes> codec = frame::encode_frame(*msg);
    ASSERT_TRUE(codec);
    // The decoded message is encoded again and compared with the whole frame, including the four
    // bytes skipped for decoding.
    EXPECT_TRUE(*codec == **frame) << c.image << (c.live ? " live" : "");
  }
}
