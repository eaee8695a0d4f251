// Images a program prints in its terminal: the kitty command answered on the
// program's input, the image sent to the viewers as a stream sequence, linked
// cells on the screen, and none of the image's bytes in what is journaled.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/session/session_ops.h"
#include "cli/tests/daemon/session_support.h"
#include "core/base64.h"
#include "core/graphics/graphics.h"

namespace {

using proto::ServerMsg;
using session_test::Rig;

std::string be(std::uint32_t v) {
  std::string out;
  for (int i = 3; i >= 0; --i) out += static_cast<char>(v >> (8 * i) & 0xFF);
  return out;
}
// A PNG header is all the reader looks at.
std::string png(std::uint32_t w, std::uint32_t h) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + be(13) + "IHDR" + be(w) + be(h) + std::string("\x08\x06\0\0\0", 5) +
         "crc!" + std::string(64, 'P');
}

struct Viewer {
  std::shared_ptr<vorod::FrameQueue> queue = std::make_shared<vorod::FrameQueue>();
  // The bytes of the Output messages received so far.
  std::string output() {
    std::string out;
    while (auto frame = queue->try_recv()) {
      auto msg = wire::decode<ServerMsg>(std::span(**frame).subspan(4));
      if (!msg) continue;
      if (auto* o = msg->get_if<ServerMsg::Output>()) out.append(o->data.begin(), o->data.end());
    }
    return out;
  }
};

// A viewer attached to the rig's session, its snapshot taken away.
void attach(Rig& rig, Viewer& viewer) {
  vorod::attach(rig.session, *rig.state, 9, vorod::FrameSender(viewer.queue), 40, 10);
  (void)viewer.output();
}

// The links of the screen's cells to images.
std::vector<std::string> image_links(Rig& rig) {
  std::vector<std::string> out;
  auto core = rig.session->lock();
  for (std::uint32_t id = 1; id < core->terminal.link_count(); ++id) {
    const std::string& uri = core->terminal.link(id).uri;
    if (uri.starts_with("voro-img:")) out.push_back(uri);
  }
  return out;
}

TEST(SessionImages, KittyImageIsAnsweredSentAndDrawn) {
  Rig rig;
  rig.link();
  Viewer viewer;
  attach(rig, viewer);
  const std::string image = png(64, 68);
  const std::string key = graphics::content_key(image);
  const std::string text = "before ";
  ASSERT_FALSE(rig.feed(text + "\x1b_Ga=T,f=100,i=5;" + base64::encode(image) + "\x1b\\ after"));

  EXPECT_NE(rig.typed_until("\x1b_Gi=5;OK\x1b\\").find("\x1b_Gi=5;OK\x1b\\"), std::string::npos);
  const std::string out = viewer.output();
  const std::size_t sequence = out.find("\x1b_Voro;img=" + key + ";f=png;" + base64::encode(image) + "\x1b\\");
  ASSERT_NE(sequence, std::string::npos);
  EXPECT_EQ(out.find("before "), 0u);
  EXPECT_NE(out.find(" after"), std::string::npos);
  EXPECT_EQ(out.find("\x1b_G"), std::string::npos);

  // 64 x 68 pixels are 4 x 2 cells.
  EXPECT_EQ(image_links(rig), (std::vector<std::string>{"voro-img:" + key + "/0/4x2", "voro-img:" + key + "/1/4x2"}));
  auto core = rig.session->lock();
  ASSERT_TRUE(core->images.contains(key));
  EXPECT_EQ(*core->images[key].bytes, image);
  // Only the text is journaled: none of the image's bytes.
  EXPECT_LT(core->journal_fed, 100u);
  EXPECT_EQ(core->terminal.line_text(0).substr(0, 6), "before");
}

TEST(SessionImages, QuietCommandsAndDeletes) {
  Rig rig;
  rig.link();
  Viewer viewer;
  attach(rig, viewer);
  const std::string image = png(16, 34);
  rig.feed("\x1b_Ga=T,f=100,i=1,q=1;" + base64::encode(image) + "\x1b\\");
  // The quiet one answers nothing: the first answer read is the later query's.
  rig.feed("\x1b_Ga=q,f=100,i=2;" + base64::encode(image) + "\x1b\\");
  const std::string typed = rig.typed_until("\x1b_Gi=2;OK\x1b\\");
  EXPECT_EQ(typed.find("\x1b_G"), typed.find("\x1b_Gi=2;OK\x1b\\"));
  EXPECT_EQ(typed.find("i=1"), std::string::npos);
  rig.feed("\x1b_Ga=d,d=i,i=1\x1b\\");
  const std::string out = viewer.output();
  EXPECT_NE(out.find("\x1b_Voro;del=" + graphics::content_key(image) + "\x1b\\"), std::string::npos);
  EXPECT_TRUE(rig.session->lock()->images.empty());
}

TEST(SessionImages, OwnImageSequencesOfAProgramAreDropped) {
  Rig rig;
  Viewer viewer;
  attach(rig, viewer);
  rig.feed("a\x1b_Voro;img=0000000000000000;f=png;QUFB\x1b\\b");
  EXPECT_EQ(viewer.output(), "ab");
  EXPECT_TRUE(rig.session->lock()->images.empty());
}

}  // namespace
