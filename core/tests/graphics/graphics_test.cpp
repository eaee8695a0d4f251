// The inline image scanner over kitty commands and iTerm2 files, the lenient
// Base64, placeholders and the client's stream splitter.
#include "core/graphics/graphics.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base64.h"

namespace {

using graphics::DeleteEvent;
using graphics::GraphicsEvent;
using graphics::ImageEvent;
using graphics::ImageKind;
using graphics::ReplyEvent;
using graphics::TextEvent;

std::string be(std::uint32_t v) {
  std::string out;
  // Writes the highest byte first, as PNG stores its numbers: be(13) gives 00 00 00 0D. The shift
  // binds tighter than the mask.
  for (int i = 3; i >= 0; --i) out += static_cast<char>(v >> (8 * i) & 0xFF);
  return out;
}
std::string png(std::uint32_t w, std::uint32_t h) {
  // Only the signature and the header chunk, with `crc!` where the checksum belongs. The tests
  // accept such images, so the scanner must not check the sum or ask for pixel data. The explicit
  // lengths keep the NUL bytes.
  return std::string("\x89PNG\r\n\x1a\n", 8) + be(13) + "IHDR" + be(w) + be(h) + std::string("\x08\x06\0\0\0", 5) +
         "crc!";
}
std::string jpeg(std::uint16_t w, std::uint16_t h) {
  // The frame header follows the start marker at once, and JPEG stores the height before the
  // width.
  std::string out("\xff\xd8\xff\xc0\x00\x11\x08", 7);
  out += static_cast<char>(h >> 8);
  out += static_cast<char>(h & 0xFF);
  out += static_cast<char>(w >> 8);
  out += static_cast<char>(w & 0xFF);
  return out + std::string(8, '\0');
}

std::string apc(std::string_view control, std::string_view payload = {}) {
  std::string out = "\x1b_G" + std::string(control);
  // Encodes the payload itself, so callers pass raw bytes. Tests that need broken or chunked
  // Base64 write the sequence out by hand.
  if (!payload.empty()) out += ";" + base64::encode(payload);
  return out + "\x1b\\";
}

// A compact form of the events, to compare runs.
std::string describe(const std::vector<GraphicsEvent>& events) {
  std::string out;
  std::string text;
  // Neighbouring text events are gathered and written as one, so T[a] and T[b] become T[ab].
  // Without this, the same input cut at another place would compare as different.
  auto flush = [&] {
    if (!text.empty()) out += "T[" + text + "]";
    text.clear();
  };
  for (const GraphicsEvent& e : events) {
    if (auto* t = std::get_if<TextEvent>(&e)) {
      text += t->bytes();
      continue;
    }
    flush();
    if (auto* i = std::get_if<ImageEvent>(&e)) {
      out += "I[" + i->key + " " + graphics::encoding_name(i->encoding) + " " + std::to_string(i->width) + "x" +
             std::to_string(i->height) + (i->placement.show ? " show" : "") + "]";
    } else if (auto* r = std::get_if<ReplyEvent>(&e)) {
      out += "R[" + r->bytes + "]";
    } else if (auto* d = std::get_if<DeleteEvent>(&e)) {
      // Shows only how many keys were deleted, so a test that cares which ones must look at the
      // event itself.
      out += "D[" + std::to_string(d->keys.size()) + "]";
    }
  }
  flush();
  return out;
}

std::string run(std::string_view bytes) {
  // Starts from a new state on each call, so images and unfinished transfers never carry over.
  // Tests that need them keep a state of their own.
  graphics::GraphicsState s = graphics::new_state();
  return describe(graphics::feed(s, bytes));
}

std::vector<std::string> replies(const std::vector<GraphicsEvent>& events) {
  std::vector<std::string> out;
  for (const GraphicsEvent& e : events) {
    if (auto* r = std::get_if<ReplyEvent>(&e)) out.push_back(r->bytes);
  }
  return out;
}

const ImageEvent* first_image(const std::vector<GraphicsEvent>& events) {
  for (const GraphicsEvent& e : events) {
    // The pointer leads into the caller's vector, so the vector must be a named variable that
    // outlives its use.
    if (auto* i = std::get_if<ImageEvent>(&e)) return i;
  }
  return nullptr;
}

TEST(GraphicsScan, PassesOtherSequencesUnchanged) {
  // These look close to image commands but are none: other 1337 commands, an APC that does not
  // start with G, titles, colours and links. They must come out byte for byte, with either
  // terminator.
  const std::vector<std::string> kept = {
      "plain text",
      "\x1b]0;my title\x07 after",
      "\x1b]2;title\x1b\\",
      "\x1b]1337;SetMark\x07",
      "\x1b]1337;CurrentDir=/tmp\x1b\\",
      "\x1b[1;31mred\x1b[0m",
      "\x1b_Xnot ours\x1b\\",
      "\x1b]8;;https://x\x1b\\link\x1b]8;;\x1b\\",
  };
  for (const std::string& bytes : kept) EXPECT_EQ(run(bytes), "T[" + bytes + "]") << bytes;
}

TEST(GraphicsScan, DropsPrivateAndCancelledSequences) {
  // The form that image_sequence writes is swallowed whole when it arrives as input: it becomes
  // neither an image nor text.
  EXPECT_EQ(run("a\x1b_Voro;img=0000000000000000;f=png;QUFB\x1b\\b"), "T[ab]");
  // The byte 0x18 cancels a sequence, so the command yields no image and no reply, and `b` is text
  // again. The literal is split because `b` is a hex digit and would join the escape.
  EXPECT_EQ(run("a\x1b_Ga=T;QUFB\x18" "b"), "T[ab]");
}

TEST(GraphicsScan, SplitAtEveryByteGivesTheSameEvents) {
  const std::string bytes = "before " + apc("a=T,f=100,i=5", png(32, 34)) + " mid \x1b]0;t\x07" +
                            "\x1b]1337;File=inline=1;width=50%:" + base64::encode(png(10, 10)) + "\x07 after";
  const std::string whole = run(bytes);
  // Makes sure the whole run found an image; otherwise the loop could compare runs that all miss
  // it.
  ASSERT_NE(whole.find("I["), std::string::npos);
  // The cuts at 0 and at the full length also test a call with no bytes.
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    graphics::GraphicsState s = graphics::new_state();
    std::vector<GraphicsEvent> events = graphics::feed(s, std::string_view(bytes).substr(0, cut));
    // Text events may view the input instead of owning a copy, so `bytes` has to outlive the
    // collected events.
    for (GraphicsEvent& e : graphics::feed(s, std::string_view(bytes).substr(cut))) events.push_back(std::move(e));
    EXPECT_EQ(describe(events), whole) << "cut at " << cut;
  }
}

TEST(GraphicsKitty, TransmitsRawPixelsAndReplies) {
  graphics::GraphicsState s = graphics::new_state();
  // Two by one pixels at three bytes each need exactly the six bytes of `abcdef`.
  std::vector<GraphicsEvent> events = graphics::feed(s, apc("a=T,f=24,s=2,v=1,i=5", "abcdef"));
  const ImageEvent* image = first_image(events);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->encoding, (graphics::ImageEncoding{ImageKind::Rgb, 2, 1}));
  EXPECT_TRUE(image->placement.show);
  EXPECT_EQ(replies(events), std::vector<std::string>{"\x1b_Gi=5;OK\x1b\\"});
  // q=1 silences the OK. The same pixels under the same id are sent again, and the state must not
  // gain a second entry.
  EXPECT_TRUE(replies(graphics::feed(s, apc("a=T,f=24,s=2,v=1,i=5,q=1", "abcdef"))).empty());
  EXPECT_EQ(s.images.size(), 1u);  // the same image, one entry
}

TEST(GraphicsKitty, AnswersEachFailure) {
  struct Case {
    std::string command;
    std::string payload;
    std::string reply;
  };
  // Each command fails for one reason. The second claims 2x2 pixels, which need 12 bytes, but
  // brings six. The file cases tell a missing file from a path that exists and is still refused,
  // such as a folder.
  const std::vector<Case> cases = {
      {"a=p,i=9", "", "ENOENT:unknown image"},
      {"a=T,i=1,f=24,s=2,v=2", "abcdef", "EINVAL:invalid format or size"},
      {"a=T,i=1,f=100", "not an image", "EINVAL:invalid format or size"},
      {"a=T,i=1,o=z", "x", "ENOTSUPPORTED:compression"},
      {"a=T,i=1,t=s", "name", "ENOTSUPPORTED:shared memory"},
      {"a=f,i=1", "", "ENOTSUPPORTED:Voro shows images, without animation or composition"},
      {"a=T,i=1,t=f", "/no/such/file", "ENOENT:file not found"},
      {"a=T,i=1,t=f", "/proc/self/environ", "EINVAL:invalid path"},
      {"a=T,i=1,t=f", "/tmp", "EINVAL:invalid path"},
  };
  for (const Case& c : cases) {
    graphics::GraphicsState s = graphics::new_state();
    std::vector<GraphicsEvent> events = graphics::feed(s, apc(c.command, c.payload));
    EXPECT_EQ(first_image(events), nullptr) << c.command;
    // Takes one character after `i=` as the id that the reply must repeat, so the ids in the table
    // have to be single digits.
    EXPECT_EQ(replies(events), std::vector<std::string>{"\x1b_Gi=" + c.command.substr(c.command.find("i=") + 2, 1) +
                                                        ";" + c.reply + "\x1b\\"})
        << c.command;
  }
  EXPECT_EQ(run("\x1b_Gi=1,a=T;Q!\x1b\\"), "R[\x1b_Gi=1;EINVAL:invalid base64\x1b\\]");
  EXPECT_EQ(run("\x1b_Gbad,i=1;QUFB\x1b\\"), "");  // malformed control keys: no answer
}

TEST(GraphicsKitty, JpegIsRecordedAsPngAndPutShowsAStoredImage) {
  graphics::GraphicsState s = graphics::new_state();
  // f=100 is the protocol's name for PNG. JPEG bytes are accepted under it, and the event still
  // gives the kind as Png. a=t stores without showing.
  std::vector<GraphicsEvent> sent = graphics::feed(s, apc("a=t,f=100,i=3,q=2", jpeg(20, 10)));
  const ImageEvent* image = first_image(sent);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->encoding.kind, ImageKind::Png);
  EXPECT_FALSE(image->placement.show);
  // This command brings no data, so the image must come from the state under id 3; a new state
  // would answer ENOENT. c=4 sets the columns and C=1 keeps the cursor in place.
  std::vector<GraphicsEvent> shown = graphics::feed(s, apc("a=p,i=3,c=4,C=1"));
  ASSERT_NE(first_image(shown), nullptr);
  EXPECT_TRUE(first_image(shown)->placement.show);
  EXPECT_EQ(first_image(shown)->placement.cols, 4);
  EXPECT_FALSE(first_image(shown)->placement.move_cursor);
}

TEST(GraphicsKitty, ChunksAndDeletes) {
  graphics::GraphicsState s = graphics::new_state();
  const std::string data = base64::encode(png(16, 16));
  // Twelve characters are three whole Base64 groups, so each chunk can be decoded on its own.
  const std::string half = data.substr(0, 12);
  std::string bytes = "\x1b_Ga=T,f=100,i=7,m=1;" + half + "\x1b\\" + "\x1b_Gm=0;" + data.substr(12) + "\x1b\\";
  // Only the first chunk carries the keys. The image and its single reply come once, when m=0 ends
  // the transfer.
  EXPECT_EQ(describe(graphics::feed(s, bytes)),
            "I[" + graphics::content_key(png(16, 16)) + " png 16x16 show]R[\x1b_Gi=7;OK\x1b\\]");
  // A transfer cut by a delete is dropped without a word, the delete done.
  std::vector<GraphicsEvent> cut =
      graphics::feed(s, "\x1b_Ga=T,f=100,i=8,m=1;" + half + "\x1b\\" + apc("a=d,d=i,i=7") + "\x1b_Gm=0;" +
                            data.substr(12) + "\x1b\\");
  // The one key belongs to image 7 from the first transfer. The late m=0 chunk finds no open
  // transfer and brings neither an image nor an error.
  EXPECT_EQ(describe(cut), "D[1]");
  EXPECT_TRUE(s.images.empty());
  EXPECT_EQ(run(apc("a=d")), "");  // delete-all of nothing
  // Printers pad each chunk's Base64 on its own.
  const std::string pixels(4 * 3 * 2, '\x7f');
  // 3x2 pixels at four bytes make 24 bytes, cut into 10, 7 and 7. None is a multiple of three, so
  // each chunk ends in padding, and joining the texts before decoding would put `=` in the middle.
  // Without an id there is no reply.
  EXPECT_EQ(run("\x1b_Ga=T,f=32,s=3,v=2,m=1;" + base64::encode(pixels.substr(0, 10)) + "\x1b\\\x1b_Gm=1;" +
                base64::encode(pixels.substr(10, 7)) + "\x1b\\\x1b_Gm=0;" + base64::encode(pixels.substr(17)) +
                "\x1b\\"),
            "I[" + graphics::content_key(pixels) + " rgba3x2 3x2 show]");
}

TEST(GraphicsKitty, OversizedCommandAnswersOnceAndKeepsWhatFollows) {
  graphics::GraphicsState s = graphics::new_state();
  std::vector<GraphicsEvent> events = graphics::feed(s, "\x1b_Ga=T,i=1;");
  const std::string chunk(1 << 20, 'A');
  // Forty pieces of 1 MiB push the command past the limit while it is still open. The refusal must
  // come once and not again for each later piece, and the rest must be skipped up to the
  // terminator.
  for (int i = 0; i < 40; ++i) {
    for (GraphicsEvent& e : graphics::feed(s, chunk)) events.push_back(std::move(e));
  }
  for (GraphicsEvent& e : graphics::feed(s, "\x1b\\after")) events.push_back(std::move(e));
  EXPECT_EQ(describe(events), "R[\x1b_Gi=1;EFBIG:image too large\x1b\\]T[after]");
  // The state must not hold on to a buffer of the full size once the command has been refused.
  EXPECT_LT(s.body.capacity(), graphics::kMaxBody);
}

class GraphicsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reads the temporary folder before TMPDIR is changed below, and the process id keeps test
    // runs at the same time apart.
    root_ = std::filesystem::temp_directory_path() / ("graphics-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "tmp" / "tty-graphics-protocol");
    std::filesystem::create_directories(root_ / "home");
    const char* old = std::getenv("TMPDIR");
    // Copied into a string because the pointer from getenv may no longer hold after setenv. An
    // empty optional means the variable was unset, which TearDown has to restore as well.
    if (old != nullptr) old_tmp_ = old;
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    if (old_tmp_) {
      ::setenv("TMPDIR", old_tmp_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::filesystem::remove_all(root_);
  }
  std::filesystem::path write(const std::filesystem::path& p) {
    // The unnamed stream closes at the end of the statement, so the file is complete before its
    // path is handed out.
    std::ofstream(p, std::ios::binary) << png(8, 8);
    return p;
  }
  std::filesystem::path root_;
  std::optional<std::string> old_tmp_;
};

TEST_F(GraphicsFiles, TemporaryFilesOnlyFromTemporaryFolders) {
  const std::filesystem::path precious = write(root_ / "home" / "precious.png");
  // The text of the path starts inside the temporary folder, but the two `..` steps lead to
  // home/precious.png. The check must therefore judge the resolved path.
  const std::string escape = (root_ / "tmp" / "tty-graphics-protocol" / ".." / ".." / "home" / "precious.png").string();
  EXPECT_EQ(run(apc("a=T,f=100,i=1,t=t", escape)), "R[\x1b_Gi=1;EINVAL:invalid path\x1b\\]");
  // Medium t deletes the file after reading it, so a refused path must be left untouched.
  EXPECT_TRUE(std::filesystem::exists(precious));

  const std::filesystem::path shown = write(root_ / "tmp" / "tty-graphics-protocol-x.png");
  EXPECT_EQ(run(apc("a=T,f=100,i=1,t=t", shown.string())),
            "I[" + graphics::content_key(png(8, 8)) + " png 8x8 show]R[\x1b_Gi=1;OK\x1b\\]");
  // With medium t the file is gone once it has been read, unlike with medium f below.
  EXPECT_FALSE(std::filesystem::exists(shown));

  // Medium f reads a named file and leaves it.
  EXPECT_NE(run(apc("a=T,f=100,i=1,t=f", precious.string())).find("OK"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(precious));
}

TEST(GraphicsIterm, FilesAndTheirCellCounts) {
  const std::string data = base64::encode(png(100, 50));
  graphics::GraphicsState s = graphics::new_state();
  std::vector<GraphicsEvent> events = graphics::feed(s, "\x1b]1337;File=name=eA==;inline=1;width=50%:" + data + "\x07");
  ASSERT_NE(first_image(events), nullptr);
  // Half of the 80 columns that a new state reckons with.
  EXPECT_EQ(first_image(events)->placement.cols, 40);
  EXPECT_TRUE(first_image(events)->placement.move_cursor);
  // inline=0 asks for a download and not for display, so no event comes out at all.
  EXPECT_EQ(run("\x1b]1337;File=inline=0:" + data + "\x07"), "");
  // Multipart: the parts make one file.
  std::vector<GraphicsEvent> parts = graphics::feed(
      s, "\x1b]1337;MultipartFile=inline=1\x07\x1b]1337;FilePart=" + data.substr(0, 10) + "\x07\x1b]1337;FilePart=" +
             data.substr(10) + "\x07\x1b]1337;FileEnd\x07");
  // The first part ends after 10 characters, in the middle of a Base64 group. The parts must be
  // joined before decoding, unlike kitty chunks, which are decoded one by one.
  ASSERT_NE(first_image(parts), nullptr);
  EXPECT_EQ(first_image(parts)->width, 100u);

  struct Case {
    std::string value;
    std::uint32_t span, cell;
    std::optional<std::uint16_t> cells;
  };
  // 50% of 80 cells is 40. 100px with a cell of 16 gives 13, which matches 200 / 16 = 12.5 rounded
  // up, not 100 / 16. A percentage or pixel size never falls below one cell here, so 0% gives 1,
  // while a plain 0 gives nothing. 70000 does not fit 16 bits.
  const std::vector<Case> cases = {
      {"50%", 80, 16, 40}, {"100px", 80, 16, 13}, {"1px", 24, 34, 1}, {"auto", 80, 16, std::nullopt},
      {"", 80, 16, std::nullopt}, {"+", 80, 16, std::nullopt}, {"12", 80, 16, 12}, {"0", 80, 16, std::nullopt},
      {"70000", 80, 16, std::nullopt}, {"x%", 80, 16, std::nullopt}, {"0%", 24, 34, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(graphics::iterm_cells(c.value, c.span, c.cell), c.cells) << c.value;
}

TEST(GraphicsHelpers, LenientBase64) {
  EXPECT_EQ(graphics::base64_decode("QQ"), "A");
  // One leftover character holds six bits, less than a byte, and is dropped. The result is empty
  // text, which differs from the empty optional for a character outside the alphabet.
  EXPECT_EQ(graphics::base64_decode("Q"), "");
  EXPECT_EQ(graphics::base64_decode("QQ==\n"), "A");
  EXPECT_EQ(graphics::base64_decode("Q!"), std::nullopt);
  // The URL alphabet, with - and _ in place of + and /, decodes to the same bytes.
  EXPECT_EQ(graphics::base64_decode("-_8="), graphics::base64_decode("+/8="));
  EXPECT_EQ(graphics::base64_decode("YW Jj"), "abc");
}

TEST(GraphicsHelpers, PlaceholderRows) {
  const std::string key = "0123456789abcdef";
  // Each row is a link over as many spaces as the block is wide. Its id joins eight characters of
  // the key, the second argument and the row. With a moving cursor rows end in CR LF, and both are
  // written although the last argument is 1.
  EXPECT_EQ(graphics::placeholder(key, 1, 2, 2, 0, true, 1),
            "\x1b]8;id=01234567-1-0;voro-img:0123456789abcdef/0/2x2\x1b\\  \x1b]8;;\x1b\\\r\n"
            "\x1b]8;id=01234567-1-1;voro-img:0123456789abcdef/1/2x2\x1b\\  \x1b]8;;\x1b\\");
  // With a held cursor the last argument limits the rows: of ten, only rows 0 to 2 are written,
  // and the links say 3x3.
  const std::string held = graphics::placeholder(key, 2, 3, 10, 4, false, 3);
  // The cursor is saved with ESC 7 and restored with ESC 8. The literals are split because 7 and 8
  // are hex digits and would join the escape.
  EXPECT_TRUE(held.starts_with("\x1b" "7"));
  EXPECT_TRUE(held.ends_with("\x1b" "8"));
  EXPECT_NE(held.find("/2/3x3\x1b\\"), std::string::npos);
  EXPECT_EQ(held.find("/3/"), std::string::npos);
  // Held rows are reached by going one line down and then to column 5, since left is 4 counted
  // from zero and the terminal counts from one.
  EXPECT_NE(held.find("\x1b[B\x1b[5G"), std::string::npos);
  EXPECT_EQ(graphics::parse_cell_link("voro-img:0123456789abcdef/2/3x3"),
            (graphics::CellLink{key, 2, 3, 3}));
}

TEST(GraphicsHelpers, CellBlock) {
  struct Case {
    std::uint32_t w, h;
    std::optional<std::uint16_t> cols, rows;
    std::uint32_t left, screen;
    std::pair<std::uint16_t, std::uint16_t> block;
  };
  // The cells are 16 by 34 pixels, so 160x340 fills 10x10. If only one side is given, the other
  // keeps the shape: 5 columns are 80 pixels, which makes the height 170 pixels or 5 rows. 1600
  // pixels would need 100 columns and are cut to the 40 left. No side falls below one cell.
  const std::vector<Case> cases = {
      {32, 34, {}, {}, 80, 24, {2, 1}},      {160, 340, {}, {}, 80, 24, {10, 10}},
      {160, 340, 5, {}, 80, 24, {5, 5}},     {160, 340, {}, 4, 80, 24, {4, 4}},
      {1600, 34, {}, {}, 40, 24, {40, 1}},   {16, 3400, {}, {}, 80, 24, {1, 24}},
      {0, 0, {}, {}, 0, 0, {1, 1}},
  };
  for (const Case& c : cases) {
    graphics::Placement p;
    p.cols = c.cols;
    p.rows = c.rows;
    EXPECT_EQ(graphics::cell_block(c.w, c.h, p, c.left, c.screen), c.block) << c.w << "x" << c.h;
  }
}

TEST(GraphicsStream, SplitsSequencesAcrossCalls) {
  const std::string seq = graphics::image_sequence("00000000000000ab", {ImageKind::Png}, "image bytes");
  const std::string bytes = "before" + seq + "mid" + graphics::delete_sequence({"a", "b"}) + "\x1b[0mafter";
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    // The carry holds an unfinished sequence between the two calls, so each cut needs a new one.
    graphics::StreamCarry carry;
    graphics::StreamSplit a = graphics::split_stream(carry, std::string_view(bytes).substr(0, cut));
    graphics::StreamSplit b = graphics::split_stream(carry, std::string_view(bytes).substr(cut));
    // Only the joined text is compared, as the cut decides which call returns it. No byte of a
    // half-read sequence may slip into either.
    EXPECT_EQ(a.text + b.text, "beforemid\x1b[0mafter") << cut;
    a.items.insert(a.items.end(), b.items.begin(), b.items.end());
    ASSERT_EQ(a.items.size(), 2u) << cut;
    const auto* image = std::get_if<graphics::StreamImage>(&a.items[0]);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->key, "00000000000000ab");
    // The splitter hands the data on still in Base64; decoding is left to the receiver.
    EXPECT_EQ(graphics::base64_decode(image->data), "image bytes");
    EXPECT_EQ(std::get<graphics::StreamDelete>(a.items[1]).keys, (std::vector<std::string>{"a", "b"}));
  }
  // With false in the carry the sequences are still cut out of the text, but their contents are
  // not handed on.
  graphics::StreamCarry quiet{{}, false};
  graphics::StreamSplit removed = graphics::split_stream(quiet, bytes);
  EXPECT_EQ(removed.text, "beforemid\x1b[0mafter");
  EXPECT_TRUE(removed.items.empty());
  // The first has no data field after the format, the second names an unknown format.
  EXPECT_EQ(graphics::parse_stream_sequence("img=k;f=png"), std::nullopt);
  EXPECT_EQ(graphics::parse_stream_sequence("img=k;f=tiff;x"), std::nullopt);
}

}  // namespace

TEST(GraphicsScan, TextComesOutAsOneEventViewingTheInputWhenItCan) {
  struct Case {
    std::string bytes;
    bool borrowed;
  };
  // Colour codes pass without a break in the text, so the event can view the input. A title or
  // another APC must be held until it proves to be no image, which forces a copy, but the text
  // still comes out as one event. The last case has no terminator and is passed on at once.
  const std::vector<Case> cases = {
      {"plain \x1b[1;31mred\x1b[0m line\r\n", true},
      {"title \x1b]0;t\x07 and after", false},
      {"before \x1b_Xnot an image", false},
  };
  for (const Case& c : cases) {
    graphics::GraphicsState s = graphics::new_state();
    const std::vector<GraphicsEvent> events = graphics::feed(s, c.bytes);
    ASSERT_EQ(events.size(), 1u) << c.bytes;
    const auto* t = std::get_if<TextEvent>(&events[0]);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->bytes(), c.bytes);
    // Equal addresses show that the text was not copied. Such an event is valid only as long as
    // the caller's input.
    EXPECT_EQ(t->bytes().data() == c.bytes.data(), c.borrowed) << c.bytes;
    EXPECT_TRUE(s.run.empty());
  }
  // An ESC held at the end of one call joins the text of the next.
  graphics::GraphicsState s = graphics::new_state();
  // A lone ESC may be the start of an image command, so it waits for the next call instead of
  // being sent as text.
  EXPECT_EQ(describe(graphics::feed(s, "a\x1b")), "T[a]");
  EXPECT_EQ(describe(graphics::feed(s, "[0mb")), "T[\x1b[0mb]");
}
