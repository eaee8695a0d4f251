// The WebSocket framing of the DevTools connection to Node's inspector, and
// the file URLs of local paths.
#include "core/cdp/websocket.h"

#include <gtest/gtest.h>

#include "core/file_url.h"

namespace {

// A server frame (unmasked) as Node sends it.
std::string server_frame(std::string_view payload, std::uint8_t opcode = 1, bool fin = true) {
  // The first byte holds the bit of a final fragment, 0x80, and the opcode: 1 is text, 0 a
  // continuation, 9 a ping.
  std::string out(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
  const std::uint64_t n = payload.size();
  // Lengths up to 125 fit in the second byte; 126 there announces two more bytes and 127 eight
  // more, high byte first. So 65536 is written as 127 and then 0 0 0 0 0 1 0 0.
  if (n < 126) {
    out += static_cast<char>(n);
  } else if (n <= 0xFFFF) {
    out += static_cast<char>(126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  }
  return out + std::string(payload);
}

TEST(CdpWebSocket, MessagesOfEveryLengthFormArriveWholeInPieces) {
  // The sizes stand on both sides of each limit between the length forms.
  for (std::size_t size : {0u, 125u, 126u, 65535u, 65536u, 300000u}) {
    const std::string payload(size, 'x');
    const std::string bytes = server_frame(payload) + server_frame("{}");
    cdp::WsFrameBuffer buffer;
    std::vector<std::string> got;
    // The largest case arrives in 43 pieces, and its last piece also holds the {} frame, so one
    // append may complete two messages.
    for (std::size_t at = 0; at < bytes.size(); at += 7000) {
      buffer.append(std::string_view(bytes).substr(at, 7000));
      while (auto m = buffer.next()) got.push_back(m->payload);
    }
    ASSERT_EQ(got.size(), 2u) << size;
    EXPECT_EQ(got[0], payload);
    EXPECT_EQ(got[1], "{}");
    EXPECT_FALSE(buffer.broken());
  }
}

TEST(CdpWebSocket, FragmentsJoinAroundAPingAndAStrayContinuationBreaks) {
  cdp::WsFrameBuffer buffer;
  // The ping stands between two fragments and comes out first, because the text is complete only
  // with the final continuation. The joined message has opcode 1 from its first fragment, not 0
  // from its last.
  buffer.append(server_frame("{\"id\":", 1, false) + server_frame("hi", 9) + server_frame("1}", 0, true));
  auto ping = buffer.next();
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->opcode, 9);
  EXPECT_EQ(ping->payload, "hi");
  auto whole = buffer.next();
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->opcode, 1);
  EXPECT_EQ(whole->payload, "{\"id\":1}");

  // next gives nothing both for a fault and for missing bytes; broken tells the two apart.
  cdp::WsFrameBuffer stray;
  stray.append(server_frame("x", 0, true));
  EXPECT_FALSE(stray.next());
  EXPECT_TRUE(stray.broken());
}

TEST(CdpWebSocket, ClientFramesAreMaskedAndReadBack) {
  const std::string payload(70000, 'q');
  const std::string frame = cdp::ws_client_frame(payload);
  // 0x81 is a final text frame. In the second byte 0x80 is the mask bit that clients must set, and
  // 127 stands for the eight-byte length, as 70000 is over 65535.
  EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0x81);
  EXPECT_EQ(static_cast<unsigned char>(frame[1]), 0x80 | 127);
  cdp::WsFrameBuffer buffer;  // masked frames unmask on reading too
  buffer.append(frame);
  auto m = buffer.next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->payload, payload);
}

TEST(FileUrl, PathsAndTheirUrls) {
  struct Case {
    const char* url;
    const char* path;
  };
  // Just an empty host or localhost names a local path; other text comes back unchanged. Escapes
  // decode to bytes, and the cut-off %2 stays as written.
  for (const Case& c : {Case{"file:///home/a/app.js", "/home/a/app.js"}, Case{"file://localhost/x/y%20z.js", "/x/y z.js"},
                        Case{"file:///a/%C3%A9.js", "/a/é.js"}, Case{"file://host/x.js", "file://host/x.js"},
                        Case{"node:internal/main", "node:internal/main"}, Case{"/plain/path.js", "/plain/path.js"},
                        Case{"file:relative.js", "file:relative.js"}, Case{"file:///a/b%2", "/a/b%2"}}) {
    EXPECT_EQ(file_url_to_path(c.url), c.path) << c.url;
  }
  // An unescaped # or ? would start a fragment or a query when the URL is read back.
  EXPECT_EQ(path_to_file_url("/tmp/my dir/a#b?.js"), "file:///tmp/my%20dir/a%23b%3F.js");
  EXPECT_EQ(path_to_file_url("/a/é.js"), "file:///a/%C3%A9.js");
  EXPECT_EQ(path_to_file_url("rel/a.js"), std::nullopt);
  // These paths are absolute, so the optional holds a value and may be dereferenced.
  for (const char* path : {"/tmp/my dir/a#b?.js", "/a/é.js", "/x/100%.js"}) {
    EXPECT_EQ(file_url_to_path(*path_to_file_url(path)), path);
  }
}

}  // namespace
