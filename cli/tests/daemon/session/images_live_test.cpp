// Images printed in a shell session of a real daemon: the kitty command's
// answer on the program's input, the image sequence and the linked cells an
// attached client gets, nothing of the image in the session's files, and the
// real printers timg and chafa.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder.h"
#include "core/base64.h"
#include "core/client.h"
#include "core/graphics/graphics.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using proto::ClientMsg;
using proto::ServerMsg;
using test_support::kPatience;
using test_support::wait_until;

// Everything the daemon sends on one connection, read by a thread.
class Client {
 public:
  // Throws on failure, since the fatal gtest assertions cannot be used in a constructor. The
  // thread starts last because it reads from conn_ at once; it ends when a read fails or brings no
  // message.
  explicit Client(const fs::path& socket) {
    auto conn = client::Connection::open_at(socket, proto::ClientKind::Cli, 20s);
    if (!conn) throw std::runtime_error(conn.error().text());
    conn_.emplace(std::move(*conn));
    reader_ = std::thread([this] {
      for (;;) {
        Result<std::optional<ServerMsg>> next = conn_->read();
        if (!next || !*next) return;
        std::lock_guard<std::mutex> lock(mu_);
        // Output piles up over the whole connection, while a snapshot replaces the one before it.
        if (auto* o = (*next)->get_if<ServerMsg::Output>()) output_.append(o->data.begin(), o->data.end());
        if (auto* s = (*next)->get_if<ServerMsg::Snapshot>()) snapshot_.assign(s->data.begin(), s->data.end());
      }
    });
  }
  // The reader may be blocked in a read. Shutting the socket down wakes it, so the join can
  // return; destroying a thread that was not joined would terminate the test program.
  ~Client() {
    ::shutdown(conn_->fd(), SHUT_RDWR);
    reader_.join();
  }
  void send(const ClientMsg& msg) { ASSERT_TRUE(conn_->send(msg)); }
  std::string output() {
    std::lock_guard<std::mutex> lock(mu_);
    return output_;
  }
  std::string snapshot() {
    std::lock_guard<std::mutex> lock(mu_);
    return snapshot_;
  }

 private:
  std::optional<client::Connection> conn_;
  std::mutex mu_;
  std::string output_;    // guarded by mu_
  std::string snapshot_;  // guarded by mu_
  std::thread reader_;
};

// The checksum PNG asks for at the end of each chunk, worked out bit by bit with the reflected
// polynomial: it starts with all bits set and is inverted at the end.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (char ch : bytes) {
    c ^= static_cast<unsigned char>(ch);
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}
// Highest byte first, as PNG stores its numbers: 32 becomes 00 00 00 20.
std::string be32(std::uint32_t v) {
  std::string out;
  for (int i = 3; i >= 0; --i) out += static_cast<char>(v >> (8 * i) & 0xFF);
  return out;
}
// The length counts the data alone, while the checksum covers the type and the data.
std::string chunk(std::string_view type, const std::string& data) {
  const std::string body = std::string(type) + data;
  return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc32(body));
}

// A real PNG of w x h red pixels, its pixels in stored deflate blocks.
std::string red_png(std::uint32_t w, std::uint32_t h) {
  std::string raw;
  for (std::uint32_t y = 0; y < h; ++y) {
    // Each row starts with a filter byte, 0 for unfiltered. A 32 x 34 image thus has 34 rows of 1
    // + 32 * 3 = 97 bytes, 3298 in all.
    raw += '\0';
    // The explicit length keeps the two zero bytes, which would otherwise end the literal.
    for (std::uint32_t x = 0; x < w; ++x) raw += std::string("\xff\x00\x00", 3);
  }
  std::string z = "\x78\x01";
  // A stored block has a 16-bit length, hence the step of 65535. The second condition writes one
  // block even when there is no data, since the stream needs a final one.
  for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    // Block header: the final flag, then the length and its complement, low byte first. For 3298
    // bytes, 0x0CE2, that is 01 E2 0C 1D F3.
    z += static_cast<char>(at + n >= raw.size() ? 1 : 0);
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z.append(raw, at, n);
    if (at + n >= raw.size()) break;
  }
  // The Adler-32 checksum that closes a zlib stream. It covers the uncompressed bytes, with b in
  // the high half.
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (char c : raw) {
    a = (a + static_cast<unsigned char>(c)) % 65521;
    b = (b + a) % 65521;
  }
  z += be32(b << 16 | a);
  // Eight bits a channel and colour type 2, plain RGB, which matches the three bytes written for
  // each pixel.
  const std::string header = be32(w) + be32(h) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", z) + chunk("IEND", "");
}

// A file that does not exist yet reads as an empty string, so the waits below can poll for a file
// the shell has still to write.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Looks in /usr/bin alone, not along PATH.
bool tool(const char* name) { return ::access((std::string("/usr/bin/") + name).c_str(), X_OK) == 0; }

class ImagesLive : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    // With cells of 16 x 34 pixels this image covers 2 x 1 cells, the size the links below must
    // name.
    image_ = red_png(32, 34);
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before a shell reads it. It lies in the sessions' working directory, where the commands name
    // it without a path.
    std::ofstream(project_.path() / "red.png", std::ios::binary) << image_;
  }
  void TearDown() override { holder::end_orphans(); }

  // Throws on failure because it returns a value, which rules out the fatal assertions. The size
  // is the one the viewers attach with.
  proto::SessionId start_shell(test_support::LiveDaemon& daemon) {
    proto::CreateRequest request;
    request.agent.kind = proto::AgentKind::Shell;
    request.cwd = project_.path();
    request.cols = 80;
    request.rows = 24;
    auto created = daemon.create(request);
    if (!created) throw std::runtime_error(created.error().text());
    return *created;
  }

  // Whether any file of the session's folder holds `part`.
  bool session_files_hold(const proto::SessionId& id, const std::string& part) {
    for (const auto& entry : fs::recursive_directory_iterator(paths::session_dir(id.text()))) {
      if (entry.is_regular_file() && read_all(entry.path()).find(part) != std::string::npos) return true;
    }
    return false;
  }

  test_support::TempHome home_;
  test_support::TempDir project_{"voro-project"};
  test_support::ScopedEnv shell_{"SHELL", std::string("/bin/sh")};
  std::string image_;
};

TEST_F(ImagesLive, KittyImageIsAnsweredSentLinkedAndNotJournaled) {
  test_support::LiveDaemon daemon(VORO_BINARY);
  const proto::SessionId id = start_shell(daemon);
  Client viewer(daemon.launcher().socket());
  viewer.send(ClientMsg::Attach{id, 80, 24});
  // The program reads the answer raw, as a real image printer does.
  std::ofstream(project_.path() / "show.sh")
      << "stty raw -echo\n"
         "printf '\\033_Ga=T,f=100,i=5,q=%s;%s\\033\\\\' \"$1\" \"$(base64 -w0 red.png)\"\n"
         "printf '\\033_Ga=q,i=6,f=100;%s\\033\\\\' \"$(base64 -w0 red.png)\"\n"
         "r=$(head -c \"$2\" | od -An -c | tr -d ' \\n')\n"
         // Written once the terminal is sane again: the next command typed
         // must not land in raw mode.
         "stty sane\n"
         "echo \"$r\" > \"$3\"\n";
  daemon.type(id, "sh show.sh 0 22 loud.txt");
  const fs::path loud = project_.path() / "loud.txt";
  // One answer is 11 bytes, from the escape to the closing backslash, so the script reads 22 for
  // the two it expects here and 11 in the quiet run. `od` prints the escape byte as 033. The
  // query's answer comes last, so finding it means both are there.
  ASSERT_TRUE(wait_until([&] { return read_all(loud).find("6;OK") != std::string::npos; }, kPatience))
      << read_all(loud);
  EXPECT_NE(read_all(loud).find("033_Gi=5;OK033"), std::string::npos) << read_all(loud);
  // Quiet: only the query's answer comes back.
  daemon.type(id, "sh show.sh 1 11 quiet.txt");
  const fs::path quiet = project_.path() / "quiet.txt";
  ASSERT_TRUE(wait_until([&] { return read_all(quiet).find("OK") != std::string::npos; }, kPatience));
  EXPECT_NE(read_all(quiet).find("033_Gi=6;OK033"), std::string::npos) << read_all(quiet);
  // An unwanted answer to the first command would have filled the 11 bytes and shown up here.
  EXPECT_EQ(read_all(quiet).find("i=5"), std::string::npos) << read_all(quiet);

  // The key comes from the image's bytes, so the test can work it out without asking the daemon.
  const std::string key = graphics::content_key(image_);
  ASSERT_TRUE(wait_until([&] { return viewer.output().find("\x1b_Voro;img=" + key + ";f=png;") != std::string::npos; },
                         kPatience));
  // The number after the key is the row of the image; one that is a single cell high has only row
  // 0.
  EXPECT_NE(viewer.output().find("voro-img:" + key + "/0/2x1"), std::string::npos);
  // The program's own kitty command must not reach the viewer, only the sequence made from it.
  EXPECT_EQ(viewer.output().find("\x1b_G"), std::string::npos);

  // A later attach finds the image on the screen's linked cells.
  Client late(daemon.launcher().socket());
  late.send(ClientMsg::Attach{id, 80, 24});
  ASSERT_TRUE(wait_until([&] { return !late.snapshot().empty(); }, kPatience));
  // Position 0 matters: a client that reads in order has the image before it meets the cells that
  // link to it.
  EXPECT_EQ(late.snapshot().find("\x1b_Voro;img=" + key + ";f=png;"), 0u);
  EXPECT_NE(late.snapshot().find("voro-img:" + key + "/0/2x1"), std::string::npos);

  daemon.type(id, "exit");
  // The daemon is stopped before the files are searched, so that what it writes while stopping is
  // searched too.
  ASSERT_TRUE(daemon.launcher().stop());
  // Looks for the image in both forms, the Base64 the program printed and the decoded bytes.
  EXPECT_FALSE(session_files_hold(id, base64::encode(image_).substr(0, 40)));
  EXPECT_FALSE(session_files_hold(id, image_.substr(0, 40)));
}

TEST_F(ImagesLive, RealPrinters) {
  if (!tool("timg") || !tool("chafa")) GTEST_SKIP() << "timg and chafa are installed by scripts/setup";
  test_support::LiveDaemon daemon(VORO_BINARY);
  const proto::SessionId id = start_shell(daemon);
  Client viewer(daemon.launcher().socket());
  viewer.send(ClientMsg::Attach{id, 80, 24});
  struct Case {
    std::string command;
    // The last case has no closing `;`, which leaves open what follows the format's name.
    std::string format;  // what the image sequence says
  };
  const std::vector<Case> cases = {
      {"timg -pk -g20x10 red.png", ";f=png;"},
      {"timg -pi -g20x10 red.png", ";f=png;"},
      {"chafa -f kitty -s 20x10 red.png", ";f=rgba"},
  };
  // Gives each command a marker of its own: the viewer's output keeps growing, so a marker used
  // before would be found at once.
  std::size_t seen = 0;
  for (const Case& c : cases) {
    // Quoted apart, so that the echo of the command line is no marker.
    daemon.type(id, c.command + "; echo do''ne-" + std::to_string(seen));
    const std::string marker = "done-" + std::to_string(seen) + "\r\n";
    ASSERT_TRUE(wait_until([&] { return viewer.output().find(marker) != std::string::npos; }, kPatience)) << c.command;
    // A copy, so that the positions found below stay valid while the reader thread appends more.
    const std::string out = viewer.output();
    // Sequences of earlier cases are still in the output, so the last one is the one to look at.
    std::size_t last = std::string::npos;
    for (std::size_t p = out.find("\x1b_Voro;img="); p != std::string::npos; p = out.find("\x1b_Voro;img=", p + 1)) {
      last = p;
    }
    ASSERT_NE(last, std::string::npos) << c.command;
    // Skips the 11 bytes of the introducer and the 16 characters of the key. On failure the last
    // 400 bytes of output are printed, or fewer if there are not that many.
    EXPECT_EQ(out.substr(last + 11 + 16, c.format.size()), c.format) << c.command << out.substr(out.size() - std::min<std::size_t>(out.size(), 400));
    EXPECT_NE(out.find("voro-img:", last), std::string::npos) << c.command;
    EXPECT_EQ(out.find("\x1b_G"), std::string::npos) << c.command;
    EXPECT_EQ(out.find("1337;File"), std::string::npos) << c.command;
    ++seen;
  }
  // chafa's iTerm2 form carries a TIFF: nothing is shown and none of it stays.
  const std::size_t images = [&] {
    std::size_t n = 0;
    const std::string out = viewer.output();
    for (std::size_t p = out.find("\x1b_Voro;img="); p != std::string::npos; p = out.find("\x1b_Voro;img=", p + 1)) ++n;
    return n;
  }();
  daemon.type(id, "chafa -f iterm -s 20x10 red.png; echo do''ne-tiff");
  ASSERT_TRUE(wait_until([&] { return viewer.output().find("done-tiff\r\n") != std::string::npos; }, kPatience));
  const std::string out = viewer.output();
  std::size_t after = 0;
  for (std::size_t p = out.find("\x1b_Voro;img="); p != std::string::npos; p = out.find("\x1b_Voro;img=", p + 1)) {
    ++after;
  }
  EXPECT_EQ(after, images);
  EXPECT_EQ(out.find("1337;"), std::string::npos);
  EXPECT_EQ(out.find("SUkqAA"), std::string::npos);  // a TIFF's Base64 start
  daemon.type(id, "exit");
  ASSERT_TRUE(daemon.launcher().stop());
}

}  // namespace
