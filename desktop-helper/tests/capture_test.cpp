// The capture editor and its canvas driven in memory (keys, the mouse, the
// destination and the spoken comment), and `voro-ai capture --preview` as a
// caller runs it.
#include "desktop-helper/capture.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "desktop-helper/canvas.h"
#include "desktop-helper/editor.h"
#include "desktop-helper/images.h"
#include "desktop-helper/tests/helper_run.h"

namespace {

namespace fs = std::filesystem;
using annotate::Kind;
using editor::Editor;
using editor::Key;
using editor::Outcome;

// A w × h picture of one opaque grey.
images::Picture grey(int w, int h) {
  images::Picture p;
  p.w = w;
  p.h = h;
  p.stride = w * 4;
  p.opaque = true;
  // Fills the alpha bytes too; the loop below sets each fourth byte, from index 3 on, to opaque.
  p.pixels.assign(std::size_t(p.stride) * std::size_t(h), 0x80);
  for (std::size_t i = 3; i < p.pixels.size(); i += 4) p.pixels[i] = 0xff;
  return p;
}

bool reddish(const std::optional<std::array<std::uint8_t, 4>>& px) {
  return px && (*px)[0] > 200 && (*px)[1] < 120 && (*px)[2] < 120;
}

// A voice that reports what the test tells it, on the caller's thread.
struct ScriptedVoice : editor::Voice {
  // Kept from the last start(), so a test can speak at the moment it chooses and needs no thread
  // or microphone.
  std::function<void(const std::string&)> on_text;
  int starts = 0, stops = 0, cancels = 0;
  bool start(std::function<void(const std::string&)> f) override {
    ++starts;
    on_text = std::move(f);
    return true;
  }
  void stop() override { ++stops; }
  void cancel() override { ++cancels; }
};

// An editor without a window, with its outcomes collected in order. voice is declared before e
// because members are built in that order and e is given the voice; the parameter has been moved
// from by then.
struct Rig {
  explicit Rig(std::vector<captures::Target> targets = {{"a", "Agente A"}},
               std::shared_ptr<ScriptedVoice> v = nullptr)
      : voice(std::move(v)), e(grey(400, 300), std::move(targets), voice) {
    // Pills and canvas get their frames from this size, so it comes before any click that reads
    // them.
    e.resize(1000, 700);
    // Holds this, so a Rig has to stay where it was built.
    e.done = [this](Outcome o) { outcomes.push_back(std::move(o)); };
  }
  // Drags on the canvas between two of its image points (bottom-left).
  void drag(double x0, double y0, double x1, double y1) {
    // Read anew for each drag, so the points fit the layout of that moment.
    const geometry::Rect c = e.canvas_frame();
    const geometry::Rect r = e.canvas().image_rect();
    const auto window = [&](double ix, double iy) {
      const double k = r.w / e.canvas().image().w;
      // The canvas is placed from the window's top and the image from the canvas's bottom, so y is
      // turned over. With k = 1, an image point 50 up lands 50 above the picture's lower edge.
      return std::make_pair(c.x + r.x + ix * k, c.y + c.h - (r.y + iy * k));
    };
    auto [ax, ay] = window(x0, y0);
    auto [bx, by] = window(x1, y1);
    e.mouse_down(ax, ay);
    e.mouse_moved((ax + bx) / 2, (ay + by) / 2, true);
    e.mouse_moved(bx, by, true);
    e.mouse_up(bx, by);
  }
  void click(const pill::Pill& p) {
    e.mouse_down(p.frame.x + p.frame.w / 2, p.frame.y + p.frame.h / 2);
    e.mouse_up(p.frame.x + p.frame.w / 2, p.frame.y + p.frame.h / 2);
  }
  void click_comment() {
    const geometry::Rect f = e.comment_frame();
    e.mouse_down(f.x + 20, f.y + 10);
    e.mouse_up(f.x + 20, f.y + 10);
  }
  void type(const std::string& text) {
    // Sends one key per byte. The á of "já" is two bytes in UTF-8 and arrives as two keys, whose
    // bytes stand together again in the comment.
    for (char c : text) e.key(Key{std::string(1, c), std::string(1, c)});
  }
  std::shared_ptr<ScriptedVoice> voice;
  Editor e;
  std::vector<Outcome> outcomes;
};

TEST(CaptureEditor, AnArrowDraggedCommentTypedAndReturnSendsOnceWithTheMarksRed) {
  Rig rig;
  rig.drag(50, 50, 300, 200);
  ASSERT_EQ(1u, rig.e.canvas().marks().size());
  rig.click_comment();
  // Letters typed into the field are text, not tools.
  rig.type("  bug aqui ctds ");
  EXPECT_EQ(Kind::Arrow, rig.e.canvas().tool);
  rig.e.key(Key{"Return"});
  // The editor reports one outcome and then no more, so the second Return adds nothing.
  rig.e.key(Key{"Return"});
  ASSERT_EQ(1u, rig.outcomes.size());
  const Outcome& sent = rig.outcomes[0];
  EXPECT_EQ(Outcome::Kind::Send, sent.kind);
  // The spaces around the typed text are trimmed, the one inside stays.
  EXPECT_EQ("bug aqui ctds", sent.comment);
  EXPECT_EQ(std::optional<std::string>("a"), sent.target);
  // Halfway between (50, 50) and (300, 200).
  EXPECT_TRUE(reddish(annotate::rgba(sent.image, 175, 125))) << "the arrow's middle";
  // The destination shows only for two targets or more; Send for one.
  EXPECT_TRUE(rig.e.destination_pill().hidden);
  EXPECT_FALSE(rig.e.send_pill().hidden);
}

TEST(CaptureEditor, KeysChooseToolsUndoCopyAndCancelOnce) {
  Rig rig;
  // The capital letter chooses the box just as the small one would.
  rig.e.key(Key{"C", "C", true});
  EXPECT_EQ(Kind::Box, rig.e.canvas().tool);
  EXPECT_TRUE(rig.e.tool_pill(1).selected);
  EXPECT_FALSE(rig.e.tool_pill(0).selected);
  rig.drag(10, 10, 100, 100);
  rig.e.key(Key{"d", "d"});
  rig.drag(150, 150, 250, 250);
  ASSERT_EQ(2u, rig.e.canvas().marks().size());
  // Blurred pictures are keyed by the mark's index: the box is 0 and the blur 1.
  EXPECT_EQ(1u, rig.e.canvas().blurred().count(1));
  rig.e.key(Key{"z", "z", false, true});
  EXPECT_EQ(1u, rig.e.canvas().marks().size());
  EXPECT_TRUE(rig.e.canvas().blurred().empty()) << "undo takes the blur's picture too";
  // Ctrl with another modifier is no shortcut; a click leaves no mark.
  rig.e.key(Key{"z", "z", true, true});
  rig.drag(20, 20, 21, 21);
  // Covers both steps above: the refused shortcut would have left none, and a kept one-pixel drag
  // would have made two.
  EXPECT_EQ(1u, rig.e.canvas().marks().size());
  rig.e.key(Key{"Escape"});
  rig.e.key(Key{"Escape"});
  // Closing the window after the cancel must not report a second one.
  rig.e.closed();
  ASSERT_EQ(1u, rig.outcomes.size());
  EXPECT_EQ(Outcome::Kind::Cancel, rig.outcomes[0].kind);

  Rig copied;
  copied.e.key(Key{"c", "c", false, true});
  ASSERT_EQ(1u, copied.outcomes.size());
  EXPECT_EQ(Outcome::Kind::Copy, copied.outcomes[0].kind);
  // Compares each byte, so composing without marks may not alter a single pixel.
  EXPECT_EQ(grey(400, 300).pixels, copied.outcomes[0].image.pixels) << "no marks: the screenshot itself";
}

TEST(CaptureEditor, TextsAreTypedWhereClickedAndKeptByEscOrTheNextClick) {
  Rig rig;
  rig.e.key(Key{"t", "t"});
  // Start and end are the same point, so this is a click, which opens a text with the text tool.
  rig.drag(100, 100, 100, 100);
  ASSERT_TRUE(rig.e.canvas().typing());
  rig.type("Oi");
  rig.e.key(Key{"Escape"});
  ASSERT_EQ(1u, rig.e.canvas().marks().size());
  EXPECT_EQ("Oi", rig.e.canvas().marks()[0].text);
  // The first Esc belongs to the open text; a Cancel here would throw the capture away together
  // with what was typed.
  EXPECT_TRUE(rig.outcomes.empty()) << "Esc in the text ends the text, not the editor";
  rig.drag(200, 200, 200, 200);
  rig.type("b");
  rig.drag(50, 50, 50, 50);  // commits "b", opens an empty one
  rig.drag(60, 60, 60, 60);  // the empty one leaves nothing
  ASSERT_EQ(2u, rig.e.canvas().marks().size());
  EXPECT_EQ("b", rig.e.canvas().marks()[1].text);
  // While a text is open, letters are typed into it; Esc closes the empty one.
  rig.e.key(Key{"s", "s"});
  EXPECT_EQ(Kind::Text, rig.e.canvas().tool);
  // Removes the "s" just typed, so the text is empty again and Esc closes it without a mark. The
  // count therefore stays at 2.
  rig.e.key(Key{"BackSpace"});
  rig.e.key(Key{"Escape"});
  ASSERT_EQ(2u, rig.e.canvas().marks().size());
  // A drag that leaves the picture ends on its edge.
  rig.e.key(Key{"s", "s"});
  rig.drag(100, 100, 5000, -50);
  ASSERT_EQ(3u, rig.e.canvas().marks().size());
  // The end is held within the 400 × 300 picture: 5000 becomes 400, and -50 becomes 0.
  EXPECT_DOUBLE_EQ(400, rig.e.canvas().marks()[2].b.x);
  EXPECT_DOUBLE_EQ(0, rig.e.canvas().marks()[2].b.y);
}

TEST(CaptureEditor, TheSecondDestinationIsChosenFromTheMenuAndNoTargetsMeansNoSend) {
  Rig rig({{"o", "Orquestrador"}, {"c", "Codex"}});
  EXPECT_EQ("Para Orquestrador", rig.e.destination_pill().title);
  // Opens the menu; the choice is made by the click on a row, which also closes it.
  rig.click(rig.e.destination_pill());
  ASSERT_TRUE(rig.e.menu_open());
  // Rows count from 0, so this is Codex.
  const geometry::Rect row = rig.e.menu_row(1);
  rig.e.mouse_down(row.x + 30, row.y + row.h / 2);
  rig.e.mouse_up(row.x + 30, row.y + row.h / 2);
  EXPECT_FALSE(rig.e.menu_open());
  EXPECT_EQ("Para Codex", rig.e.destination_pill().title);
  rig.click(rig.e.send_pill());
  ASSERT_EQ(1u, rig.outcomes.size());
  EXPECT_EQ(std::optional<std::string>("c"), rig.outcomes[0].target);

  // The empty list has to be spelled out, since a Rig without arguments has one target.
  Rig none(std::vector<captures::Target>{});
  EXPECT_TRUE(none.e.send_pill().hidden);
  // With nowhere to send to, Return reports nothing and the editor stays open, so Copy still works
  // after it.
  none.e.key(Key{"Return"});
  EXPECT_TRUE(none.outcomes.empty());
  none.click(none.e.copy_pill());
  ASSERT_EQ(1u, none.outcomes.size());
  EXPECT_EQ(Outcome::Kind::Copy, none.outcomes[0].kind);
}

TEST(CaptureEditor, HoldingTheMicrophoneAppendsWhatIsSaidToTheWrittenComment) {
  auto voice = std::make_shared<ScriptedVoice>();
  Rig rig({{"a", "A"}}, voice);
  ASSERT_FALSE(rig.e.mic_pill().hidden);
  rig.click_comment();
  rig.type("já escrito ");
  const pill::Pill& mic = rig.e.mic_pill();
  rig.e.mouse_down(mic.frame.x + 5, mic.frame.y + 5);
  ASSERT_EQ(1, voice->starts);
  voice->on_text("aqui");
  // Each call carries all that was heard since the microphone was pressed and replaces the call
  // before. Appending instead would give "aqui aqui clico".
  voice->on_text("aqui clico");
  EXPECT_EQ("já escrito aqui clico", rig.e.comment());
  // Released outside the pill, a held one still stops.
  rig.e.mouse_up(0, 0);
  EXPECT_EQ(1, voice->stops);
  // A new hold starts from the comment as it now stands, so what was said earlier is kept and "de
  // novo" follows it after one space.
  rig.e.mouse_down(mic.frame.x + 5, mic.frame.y + 5);
  voice->on_text("de novo");
  EXPECT_EQ("já escrito aqui clico de novo", rig.e.comment());
  rig.e.mouse_up(mic.frame.x + 5, mic.frame.y + 5);
  rig.e.key(Key{"Escape"});  // leaves the field
  // With the field left, this Esc cancels the editor itself.
  rig.e.key(Key{"Escape"});
  EXPECT_EQ(1, voice->cancels) << "the outcome ends the voice";
}

TEST(CaptureEditor, TheWindowFitsTheImageOnItsScreen) {
  struct Case {
    int w, h;
    std::optional<geometry::Rect> visible;
    geometry::Rect expected;
  };
  // The window takes half the image's pixels plus 24 across and 124 down: 1600 × 1000 gives 824 ×
  // 624. The small image gets 680 × 440 instead of 224 × 274, and the large one is held to a
  // height of 929 where 1124 would not fit 1080. Each is centred, counting the screen's own
  // origin: 100 + (1920 - 824) / 2 = 648. Without a screen the place is that of a 1440 × 900 one.
  const Case cases[] = {
      {400, 300, std::nullopt, {380, 230, 680, 440}},
      {3000, 2000, geometry::Rect{0, 0, 1920, 1080}, {198, 76, 1524, 929}},
      {1600, 1000, geometry::Rect{100, 50, 1920, 1080}, {648, 278, 824, 624}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, editor::window_frame(grey(c.w, c.h), c.visible)) << c.w << "x" << c.h;
  }
}

TEST(CapturePreview, TheComposedPathAndTheVoiceContext) {
  EXPECT_EQ("/t/x-composta.png", capture::composed_path("/t/x.png"));
  // Only the file's own extension is touched, not the folder that also ends in .png.
  EXPECT_EQ("/a-composta.png/x-composta.png", capture::composed_path("/a.png/x.png"));
  // Without .png at the end the path comes back unchanged.
  EXPECT_EQ("/t/x", capture::composed_path("/t/x"));
  const nlohmann::json context = nlohmann::json::parse(
      R"({"project":"loja","agent":"Codex","vocabulary":["Pix","checkout"],"targets":[],"other":1})");
  EXPECT_EQ(nlohmann::json::parse(R"({"project":"loja","agent":"Codex","vocabulary":["Pix","checkout"]})"),
            capture::voice_context(context));
  // A value of the wrong type is left out instead of failing the call, and one entry that is no
  // string drops the whole vocabulary.
  EXPECT_EQ(nlohmann::json::object(),
            capture::voice_context(nlohmann::json::parse(R"({"project":3,"agent":[],"vocabulary":["a",1]})")));
}

TEST(CapturePreview, DrawsTheEditorAndTheComposedImageWithTheRedArrow) {
  helper_test::Home home;
  const fs::path in = home.root() / "in.png";
  std::optional<std::string> png = images::png(grey(800, 500));
  ASSERT_TRUE(png && images::write_atomically(in.string(), *png));
  const fs::path out = home.root() / "out.png";
  // The preview writes two pictures: the editor's window at the given path, and the marked image
  // beside it under the -composta name.
  helper_test::Ran ran = home.run({"capture", "--preview", in.string(), out.string()});
  EXPECT_EQ(0, ran.code) << ran.err;
  EXPECT_EQ("{\"t\":\"preview\",\"ok\":true}\n", ran.out);
  std::optional<images::Picture> window = images::load(out.string());
  ASSERT_TRUE(window);
  EXPECT_EQ(1000, window->w);
  EXPECT_EQ(700, window->h);
  std::optional<images::Picture> composed = images::load((home.root() / "out-composta.png").string());
  ASSERT_TRUE(composed);
  // The composed picture keeps the size of the input, whatever size the window has.
  EXPECT_EQ(800, composed->w);
  // Halfway along the arrow from (0.70w, 0.18h) to (0.48w, 0.32h).
  EXPECT_TRUE(reddish(annotate::rgba(*composed, 472, 125)));
  EXPECT_FALSE(reddish(annotate::rgba(*composed, 790, 490)));

  // The failure is told as a JSON line on standard output, where the caller also reads results,
  // together with exit code 1.
  helper_test::Ran missing = home.run({"capture", "--preview", (home.root() / "nope.png").string(), out.string()});
  EXPECT_EQ(1, missing.code);
  EXPECT_EQ("{\"t\":\"error\",\"message\":\"Não consegui ler " + (home.root() / "nope.png").string() + ".\"}\n",
            missing.out);
}

}  // namespace
