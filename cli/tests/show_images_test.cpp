// `voro show`: images written into a real pseudo-terminal as OSC 1337
// sequences, and the refusals: output that is no terminal, files too large,
// files that are no image, a missing file after a shown one.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/tests/voro_run.h"
#include "core/base64.h"
#include "tests/support/temp_home.h"

namespace {

// Big-endian, as PNG stores its numbers: 13 becomes 00 00 00 0D. The braces build the string from
// four chars, so zero bytes are kept.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16 & 0xFF), static_cast<char>(v >> 8 & 0xFF),
          static_cast<char>(v & 0xFF)};
}

// A PNG header of w x h, padded to `size` bytes.
std::string png(std::uint32_t w, std::uint32_t h, std::size_t size = 33) {
  // The signature, length, type, two dimensions and five format bytes make 8 + 4 + 4 + 8 + 5 = 29
  // bytes. The explicit length 5 is needed because the literal holds zero bytes, at which a plain
  // conversion would stop.
  std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) +
                      std::string("\x08\x06\0\0\0", 5);
  // The default of 33 adds four zero bytes where the chunk's checksum goes. A size below 29 does
  // not cut the header.
  bytes.resize(std::max(size, bytes.size()), '\0');
  return bytes;
}

struct Ran {
  // Stays -1 when the fork fails, and is set to -1 when the program did not exit by itself.
  int code = -1;
  std::string screen;  // everything the terminal got, standard error included
};

// `voro args...` on a raw pseudo-terminal (no line-feed translation), read
// to its end.
Ran on_terminal(const std::vector<std::string>& args) {
  std::string program = VORO_BINARY;
  // execv takes pointers to mutable chars, so the arguments are copied. argv points into these
  // strings, which must not be changed or moved until the child has called execv.
  std::vector<std::string> copies = args;
  std::vector<char*> argv = {program.data()};
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Raw mode turns output processing off. Otherwise the terminal would turn each "\n" into "\r\n"
  // and the exact comparisons of the screen would fail.
  termios raw{};
  ::cfmakeraw(&raw);
  winsize ws{};
  ws.ws_col = 100;
  ws.ws_row = 30;
  int master = -1;
  // The child gets the terminal as its standard input, output and error, which is why error
  // messages land in `screen` too.
  const pid_t pid = ::forkpty(&master, nullptr, &raw, &ws);
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Ran out;
  if (pid < 0) return out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buf[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    // Waiting at most a second at a time lets the loop look at the deadline again even if the
    // program prints nothing.
    if (::poll(&p, 1, 1000) <= 0) continue;
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program and its terminal are gone
    out.screen.append(buf, static_cast<std::size_t>(n));
  }
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ::close(master);
  out.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// The expected bytes for one image. The size is that of the raw file, not of its base64 text, and
// `width` goes in as a ready-made ";width=..." just before the colon.
std::string sequence(const std::string& name, const std::string& bytes, const std::string& width = "") {
  return "\x1b]1337;File=name=" + base64::encode(name) + ";size=" + std::to_string(bytes.size()) +
         ";inline=1;preserveAspectRatio=1" + width + ":" + base64::encode(bytes) + "\a\n";
}

class ShowImages : public ::testing::Test {
 protected:
  test_support::TempHome home_;
  test_support::TempDir dir_{"voro-show"};
};

TEST_F(ShowImages, OutputThatIsNoTerminalIsRefusedBeforeAnythingIsWritten) {
  dir_.write("logo.png", png(4, 4));
  voro_run::Ran ran = voro_run::run({"show", (dir_.path() / "logo.png").string()});
  EXPECT_EQ(1, ran.code);
  EXPECT_EQ("", ran.out);
  EXPECT_EQ("voro: output is not a terminal: run `voro show` directly in a terminal (an agent sees the image through "
            "the file path)\n",
            ran.err);
}

TEST_F(ShowImages, WritesEachImageAsAnInlineFileSequence) {
  const std::string logo = png(64, 32);
  // Padded to 40 bytes, so the two sequences differ in their size field as well as their name.
  const std::string other = png(2, 2, 40);
  dir_.write("logo.png", logo);
  dir_.write("b.png", other);
  Ran ran = on_terminal({"show", (dir_.path() / "logo.png").string(), (dir_.path() / "b.png").string()});
  EXPECT_EQ(0, ran.code) << ran.screen;
  EXPECT_EQ(sequence("logo.png", logo) + sequence("b.png", other), ran.screen);

  Ran narrow = on_terminal({"show", "--width", "0", (dir_.path() / "logo.png").string()});
  EXPECT_EQ(0, narrow.code) << narrow.screen;
  EXPECT_EQ(sequence("logo.png", logo, ";width=0"), narrow.screen);
}

TEST_F(ShowImages, TheSizeLimitIsTwentyFourMebibytesExactly) {
  // 24 * 1024 * 1024 = 25,165,824 bytes is still shown; the next file has one byte more.
  const std::string at_limit = png(100, 100, 25165824);
  dir_.write("limit.png", at_limit);
  dir_.write("over.png", png(100, 100, 25165825));
  Ran ok = on_terminal({"show", (dir_.path() / "limit.png").string()});
  EXPECT_EQ(0, ok.code);
  // Only lengths are compared, so a failure does not print the content, whose base64 text alone is
  // 33,554,432 characters.
  EXPECT_EQ(sequence("limit.png", at_limit).size(), ok.screen.size());
  EXPECT_TRUE(ok.screen.ends_with("\a\n"));

  const std::string over = (dir_.path() / "over.png").string();
  Ran refused = on_terminal({"show", over});
  EXPECT_EQ(1, refused.code);
  // Both figures read 24 MB because one byte over the limit disappears in the rounding.
  EXPECT_EQ("voro: " + over + " is too large to show (24 MB; the limit is 24 MB)\n", refused.screen);
}

TEST_F(ShowImages, WhatIsNoImageAndAMissingFileAfterAShownOne) {
  // The text file fails by its content in spite of its name. The other two have a proper PNG
  // signature and are refused for their dimensions, a width of 0 and one of 10001, with the same
  // sentence.
  const std::string text = dir_.write("x.png", "this is text, not a picture").string();
  const std::string zero = dir_.write("zero.png", png(0, 10)).string();
  const std::string huge = dir_.write("huge.png", png(10001, 10)).string();
  for (const std::string& file : {text, zero, huge}) {
    Ran ran = on_terminal({"show", file});
    EXPECT_EQ(1, ran.code) << file;
    EXPECT_EQ("voro: " + file + " is not an image the terminal can show (PNG, JPEG, GIF, WebP or BMP)\n", ran.screen);
  }

  const std::string logo = png(8, 8);
  dir_.write("logo.png", logo);
  const std::string missing = (dir_.path() / "missing.png").string();
  // Files are handled in order: the first image is already on the screen when the second proves
  // missing, and the exit code is still 1.
  Ran ran = on_terminal({"show", (dir_.path() / "logo.png").string(), missing});
  EXPECT_EQ(1, ran.code);
  // Has to stop the test on failure, because substr below throws if the screen is shorter than the
  // sequence.
  ASSERT_TRUE(ran.screen.starts_with(sequence("logo.png", logo))) << ran.screen;
  EXPECT_EQ("voro: could not find " + missing + ": No such file or directory\n",
            ran.screen.substr(sequence("logo.png", logo).size()));
}

}  // namespace
