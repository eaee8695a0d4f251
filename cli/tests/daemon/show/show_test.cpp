// Cards agents show: what lands in the session's `shows/` folder and what the
// agent is told, with the outside drawing programs as they are on Linux.
#include "cli/daemon/show/show.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/base64.h"
#include "core/paths.h"
#include "core/proto/ids.h"
#include "core/vault/index.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using show::Body;
using show::ImageSource;
using show::Show;

// The cell is a parameter so that a test can place its own text inside the body as well as in the
// title.
Show table_card(std::string title, std::string cell = "1") {
  Show card;
  card.title = std::move(title);
  card.body = Body::Table{{"name", "size"}, {{"a", std::move(cell)}}, {false, true}, 1};
  return card;
}

Show diagram_card(std::string language, std::string code) {
  Show card;
  card.title = "Flow";
  card.body = Body::Diagram{std::move(language), std::move(code), {}, {}, 0, 0, {}, false};
  return card;
}

// A PNG header for a 3 x 2 picture, padded with zeros to `size` bytes.
std::string png_of_size(std::size_t size) {
  // The length of 24 is passed because the literal contains zero bytes; without it the string
  // would end after the 8-byte signature. Width and height are the last two groups of four bytes.
  // A size below 24 would cut into the header.
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x03\0\0\0\x02", 24);
  bytes.resize(size, '\0');
  return bytes;
}

// With the error code a missing folder gives an empty set instead of an exception, so a test can
// ask about the folder before a card was ever written.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code err;
  for (const auto& entry : fs::directory_iterator(folder, err)) names.insert(entry.path().filename().string());
  return names;
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Shows cards in one random session under a temporary home, and reads the results back from the
// session's folder.
class Cards : public ::testing::Test {
 protected:
  fs::path folder() const { return paths::session_dir(session_.text()) / "shows"; }
  // The home folder is passed as the working folder, so a relative picture path such as "shot.png"
  // is looked up there.
  show::ShowAnswer show(Show card, ImageSource source = {}, show::DrawLimits limits = {}) {
    return show::show_card(state_, session_, home_.path(), std::move(card), source, limits);
  }
  // The card id named by a success answer.
  static std::string card_id(const show::ShowAnswer& answer) {
    std::smatch m;
    // An answer without an id gives "", which matches no file name the tests expect.
    static const std::regex id(R"(\(card ([0-9a-f]{12})\)\.)");
    return std::regex_search(answer.text, m, id) ? m[1].str() : "";
  }

  // Members are built in this order, so the temporary home is in place before the daemon state
  // exists and outlives it.
  test_support::TempHome home_;
  vorod::DaemonState state_;
  proto::SessionId session_ = proto::SessionId::random();
};

TEST_F(Cards, TableWritesOnlyItsJsonAndAnswersTheTitleAndId) {
  const show::ShowAnswer answer = show(table_card("T"));
  ASSERT_FALSE(answer.is_error) << answer.text;
  EXPECT_TRUE(std::regex_match(answer.text, std::regex(R"(Shown in Voro: "T" \(card [0-9a-f]{12}\)\.)")))
      << answer.text;
  const std::string id = card_id(answer);
  // A card without a picture leaves exactly one file, with no helper files beside it.
  EXPECT_EQ(names_in(folder()), std::set<std::string>{id + ".json"});
  struct stat st {};
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  // Folder and file can be used by their owner alone. The mask strips the file type bits from the
  // mode.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder() / (id + ".json")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(read_all(folder() / (id + ".json")).find("\"kind\":\"table\""), std::string::npos);

  EXPECT_NE(card_id(show(table_card("T"))), id) << "every card gets an id of its own";
}

// The limit is inclusive and the same for files and for inline data, where the decoded bytes count
// and not the longer base64 text.
TEST_F(Cards, PicturesUpToTwelveMebibytesAreKept) {
  struct Case {
    const char* what;
    std::size_t size;
    bool as_data;
    bool kept;
  };
  const Case cases[] = {
      {"file at the limit", show::kMaxImageBytes, false, true},
      {"file one byte over", show::kMaxImageBytes + 1, false, false},
      {"data at the limit", show::kMaxImageBytes, true, true},
      {"data one byte over", show::kMaxImageBytes + 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without a folder, so the exact sets of names below cannot include an
    // earlier card.
    fs::remove_all(folder());
    const std::string bytes = png_of_size(c.size);
    ImageSource source{ImageSource::Kind::Path, "shot.png"};
    if (c.as_data) {
      // The data comes as a data URL with a newline at its end, and both have to be accepted.
      source = {ImageSource::Kind::Data, "data:image/png;base64," + base64::encode(bytes) + "\n"};
    } else {
      home_.write("shot.png", bytes);
    }
    const show::ShowAnswer answer = show(table_card("Shot"), source);
    if (!c.kept) {
      // The size is refused before anything is stored, so not even the JSON of the card exists.
      EXPECT_EQ(answer, (show::ShowAnswer{true, "The image is over 12 MB; shrink it before showing."}));
      EXPECT_TRUE(names_in(folder()).empty());
      continue;
    }
    ASSERT_FALSE(answer.is_error) << answer.text;
    const std::string id = card_id(answer);
    EXPECT_EQ(names_in(folder()), (std::set<std::string>{id + ".json", id + ".png"}));
    EXPECT_EQ(fs::file_size(folder() / (id + ".png")), c.size);
    // The picture takes the place of the table body the card came with. Its size of 3 x 2 is read
    // from the PNG header, the only meaningful bytes in the file.
    const std::string body = R"({"kind":"image","file":")" + id + R"(.png","width":3,"height":2})";
    EXPECT_NE(read_all(folder() / (id + ".json")).find(body), std::string::npos);
  }
}

TEST_F(Cards, PicturesOfUnknownFormsOrBadDataAreRefused) {
  // This decodes to "hello": valid base64, but no picture format. The newline at the end is
  // tolerated.
  EXPECT_EQ(show(table_card("X"), {ImageSource::Kind::Data, "aGVsbG8=\n"}),
            (show::ShowAnswer{true, "Unsupported image format: use PNG, JPEG, GIF, WebP or SVG."}));
  // A newline in the middle of the data is not tolerated, unlike one at the end.
  EXPECT_EQ(show(table_card("X"), {ImageSource::Kind::Data, "aGVs\nbG8="}),
            (show::ShowAnswer{true, "data is not valid base64."}));
  // The message gives the full path, which shows the agent where a relative name was looked up.
  EXPECT_EQ(show(table_card("X"), {ImageSource::Kind::Path, "missing.png"}),
            (show::ShowAnswer{true, "Image not found at " + (home_.path() / "missing.png").string() + "."}));
  EXPECT_TRUE(names_in(folder()).empty());
}

// A diagram that cannot be drawn is no error here. The card keeps its source with a null image and
// the reason, and the answer tells the agent why it stayed code.
TEST_F(Cards, MermaidWithoutTheDesktopHelperIsKeptAsCode) {
  const show::ShowAnswer answer = show(diagram_card("mermaid", "graph TD; A-->B"), {ImageSource::Kind::Diagram, ""});
  ASSERT_FALSE(answer.is_error) << answer.text;
  const std::string id = card_id(answer);
  EXPECT_EQ(answer.text, "Shown in Voro: \"Flow\" (card " + id +
                             "). The diagram stayed as code because it could not be drawn now (voro-ai, which draws "
                             "the diagrams, is not installed).");
  EXPECT_EQ(names_in(folder()), std::set<std::string>{id + ".json"});
  const std::string json = read_all(folder() / (id + ".json"));
  EXPECT_NE(json.find(R"("source":"graph TD; A-->B","image":null)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("error":"voro-ai, which draws the diagrams, is not installed")"), std::string::npos) << json;
}

// Unlike Mermaid, a D2 diagram that fails is refused: the agent gets the reason and no card is
// written.
TEST_F(Cards, D2RunsFromTheLoginPathAndLeavesNoTemporaries) {
  test_support::TempDir bin("voro-d2");
  struct Case {
    const char* what;
    const char* script;  // none: no d2 on the login PATH
    bool is_error;
    std::string answer_start;
  };
  // The first script replaces its shell with sleep, so it stays silent until the 300 ms limit. In
  // the second the blanks around the message are trimmed. The third writes to its fourth argument,
  // the output file it is given, and that file must not remain among the cards.
  const Case cases[] = {
      {"hangs", "exec sleep 600\n", true,
       "d2 did not understand the diagram: d2 ran past 300 ms and was cancelled\nFix it and call voro_show again."},
      {"refuses", "echo '  bad arrow  ' >&2; exit 1\n", true,
       "d2 did not understand the diagram: bad arrow\nFix it and call voro_show again."},
      {"draws", "printf '<svg/>' > \"$4\"\n", false, "Shown in Voro: \"Flow\" (card "},
      {"missing", nullptr, true,
       "d2 is not installed on this computer. Send the diagram in Mermaid (language: mermaid)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder());
    // Without this the script of the previous case would still be found, and the "missing" case
    // would run it.
    fs::remove(bin.path() / "d2");
    if (c.script) {
      const fs::path d2 = bin.write("d2", std::string("#!/bin/sh\n") + c.script);
      fs::permissions(d2, fs::perms::owner_all);
    }
    // The test's folder stands first on the login PATH, so its d2 is found before one installed on
    // the system.
    state_.login_env = {{"PATH", bin.path().string() + ":/usr/bin:/bin"}};
    const show::ShowAnswer answer =
        show(diagram_card("d2", "a -> b"), {ImageSource::Kind::Diagram, ""}, {std::chrono::milliseconds(300)});
    EXPECT_EQ(answer.is_error, c.is_error) << answer.text;
    // Just the beginning is compared, because a success goes on with a random id.
    EXPECT_EQ(answer.text.substr(0, c.answer_start.size()), c.answer_start);
    std::set<std::string> expected;
    if (!c.is_error) expected.insert(card_id(answer) + ".json");
    EXPECT_EQ(names_in(folder()), expected);
  }
}

// The secret is planted in a title, a table cell and the source of a diagram, which are stored in
// different places of the card.
TEST_F(Cards, PlantedSecretsReachNoFile) {
  const std::string secret = "pl4nted-s3cret-value-7781";
  vault::set_extra_values("show-test", {secret});
  EXPECT_FALSE(show(table_card("key " + secret, "cell " + secret)).is_error);
  const show::ShowAnswer drawn =
      show(diagram_card("mermaid", "graph TD; A[" + secret + "]-->B"), {ImageSource::Kind::Diagram, ""});
  EXPECT_FALSE(drawn.is_error);
  // The registered values are cleared again, so that they do not affect tests that run later in
  // the same process.
  vault::set_extra_values("show-test", {});

  int files = 0;
  // The whole home is searched, not just the cards' folder, so a copy in any other file would be
  // found too.
  for (const auto& entry : fs::recursive_directory_iterator(home_.path())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(read_all(entry.path()).find(secret), std::string::npos) << entry.path();
  }
  // Two cards were shown, so fewer than two files would mean that the search above had nothing to
  // look at.
  EXPECT_GE(files, 2);
}

TEST(RenderAnswer, TheLastJsonLineDecides) {
  struct Case {
    const char* output;
    std::variant<show::Drawn, show::RenderError> expected;
  };
  using show::Drawn;
  using show::RenderError;
  // Lines that are not JSON are skipped, and a carriage return at the end does no harm. Sizes that
  // are negative or fractional become 0. The code "syntax" sets the flag and a missing message
  // becomes "failed". In the fifth case the last JSON line has no type, and the good answer before
  // it does not count.
  const Case cases[] = {
      {"{\"t\":\"progress\"}\r\n{\"t\":\"rendered\",\"width\":640,\"height\":480}\nnot json\n", Drawn{640, 480}},
      {"{\"t\":\"rendered\",\"width\":-3,\"height\":2.5}", Drawn{0, 0}},
      {"{\"t\":\"error\",\"code\":\"syntax\",\"message\":\"line 2\"}", RenderError{true, "line 2"}},
      {"{\"t\":\"error\",\"code\":\"crash\"}", RenderError{false, "failed"}},
      {"{\"t\":\"rendered\"}\n{\"width\":1}", RenderError{false, "voro-ai did not answer"}},
      {"", RenderError{false, "voro-ai did not answer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const auto got = show::read_render_answer(c.output);
    // The kinds must agree before the values are compared, since std::get throws on the wrong
    // alternative.
    ASSERT_EQ(got.index(), c.expected.index());
    if (const auto* drawn = std::get_if<Drawn>(&got)) {
      EXPECT_EQ(drawn->width, std::get<Drawn>(c.expected).width);
      EXPECT_EQ(drawn->height, std::get<Drawn>(c.expected).height);
    } else {
      EXPECT_EQ(std::get<RenderError>(got).syntax, std::get<RenderError>(c.expected).syntax);
      EXPECT_EQ(std::get<RenderError>(got).message, std::get<RenderError>(c.expected).message);
    }
  }
}

}  // namespace

namespace {

TEST(DiagramPictures, MermaidAsksForItsDarkPictureInTheSameRunOthersForOneOnly) {
  struct Case {
    const char* language;
    bool dark;
  };
  // The language is matched exactly: "Mermaid" with a capital letter gets no dark picture.
  for (const Case c : {Case{"mermaid", true}, Case{"svg", false}, Case{"d2", false}, Case{"Mermaid", false}}) {
    SCOPED_TRACE(c.language);
    int runs = 0;
    std::optional<fs::path> asked_dark;
    fs::path asked_light;
    // Stands in for the real drawing, and records how often it runs and with which paths. The
    // width it reports is the length of the source, so the 8 expected below for "graph TD" shows
    // that the source arrived unchanged.
    const show::Render render = [&](std::string_view, std::string_view source, const fs::path& light,
                                    const std::optional<fs::path>& dark) {
      ++runs;
      asked_light = light;
      asked_dark = dark;
      show::Pictures p{show::Drawn{static_cast<std::uint32_t>(source.size()), 1}, std::nullopt};
      // The dark picture fails on purpose, while the light one must still come back as drawn.
      if (dark) p.dark = show::RenderError{false, "dark failed"};
      return p;
    };
    const show::Pictures drawn = show::draw_pictures(c.language, "graph TD", "/cards", "c.png", "c-dark.png", render);
    EXPECT_EQ(1, runs);
    EXPECT_EQ("/cards/c.png", asked_light);
    EXPECT_EQ(c.dark ? std::optional<fs::path>("/cards/c-dark.png") : std::nullopt, asked_dark);
    ASSERT_TRUE(std::holds_alternative<show::Drawn>(drawn.light));
    EXPECT_EQ(8u, std::get<show::Drawn>(drawn.light).width);
    EXPECT_EQ(c.dark, drawn.dark.has_value());
  }
}

TEST(DiagramPictures, TheDarkPictureIsReadFromTheAnswersListAndFailsByItself) {
  struct Case {
    const char* output;
    bool light_drawn;
    bool dark_drawn;
    const char* dark_message;
  };
  // The dark result is the entry in "also". It can fail with a message of its own while the light
  // picture stands, but an error of the whole run applies to both.
  const Case cases[] = {
      {R"({"t":"rendered","width":3,"height":2,"also":[{"width":3,"height":2}]})", true, true, ""},
      {R"({"t":"rendered","width":3,"height":2,"also":[{"code":"load","message":"gone"}]})", true, false, "gone"},
      // A helper that drew only the light one.
      {R"({"t":"rendered","width":3,"height":2})", true, false, "voro-ai did not answer"},
      {R"({"t":"error","code":"syntax","message":"line 1"})", false, false, "line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const show::Pictures got = show::read_pictures_answer(c.output, true);
    EXPECT_EQ(c.light_drawn, std::holds_alternative<show::Drawn>(got.light));
    ASSERT_TRUE(got.dark);
    EXPECT_EQ(c.dark_drawn, std::holds_alternative<show::Drawn>(*got.dark));
    if (const auto* e = std::get_if<show::RenderError>(&*got.dark)) EXPECT_EQ(c.dark_message, e->message);
    // When no dark picture was asked for, none is reported, even if the answer contains one.
    EXPECT_FALSE(show::read_pictures_answer(c.output, false).dark);
  }
}

}  // namespace
