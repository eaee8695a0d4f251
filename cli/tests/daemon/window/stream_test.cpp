// The window stream's reader: frames as the desktop helper writes them.
#include "cli/daemon/window/live.h"

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The frame is a four-byte big-endian length and then the body: frame(2, "ab") gives 00 00 00 02
// 61 62. The length is passed apart from the body so that a case can announce more bytes than it
// sends.
std::string frame(std::uint32_t length, const std::string& body) {
  std::string out;
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>((length >> shift) & 0xff));
  return out + body;
}

TEST(WindowStreamReader, RepeatsAreDroppedAndAnOversizedFrameEndsTheStream) {
  struct Case {
    const char* what;
    std::string stream;
    // Counts whole frames, repeats included, so the first case reads 3 frames yet delivers 2
    // pictures.
    std::size_t read;
    std::vector<std::string> pictures;
  };
  const std::vector<Case> cases = {
      {"two pictures and a repeat", frame(2, "ab") + frame(2, "ab") + frame(1, "c"), 3, {"ab", "c"}},
      {"a frame over 16 MiB", frame(1, "a") + frame((16u << 20) + 1, "x") + frame(1, "b"), 1, {"a"}},
      {"an empty frame", frame(0, "") + frame(1, "a"), 0, {}},
      {"a frame cut short", frame(4, "ab"), 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The cut-short case needs the write end closed, or the reader would wait for the two missing
    // bytes.
    std::thread writer([&] {
      (void)!::write(fds[1], c.stream.data(), c.stream.size());
      ::close(fds[1]);
    });
    std::vector<std::string> seen;
    const std::size_t read = windows::read_window_frames(fds[0], [&](std::shared_ptr<const wire::Bytes> jpeg) {
      seen.emplace_back(jpeg->begin(), jpeg->end());
    });
    // Joined before the read end closes, since writing to a pipe without a reader raises SIGPIPE.
    writer.join();
    ::close(fds[0]);
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(seen, c.pictures);
  }
}

}  // namespace
