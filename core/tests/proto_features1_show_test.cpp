/*
 * Pins the JSON and wire forms of show cards, whose body is one of seven kinds chosen by a `kind`
 * key. The shared suite covers the listed records in general, while the tests below fix what is
 * particular to them: where the kind may stand, the exact refusals with their columns, defaults of
 * missing keys, the array form and numbers that JSON cannot hold. Most of them read a text,
 * inspect the variant through get_if and compare what is written back.
 */
#include "core/proto/show.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/tests/proto_checks.h"
#include "core/tests/proto_support.h"

// The same six types have VORO_SUBJECT lines in proto_features1_show_subjects.cpp, so a record
// added here needs one there too.
INSTANTIATE_TEST_SUITE_P(Show, ProtoCodec,
                         ::testing::Values(proto_checks::subject<show::Series>(), proto_checks::subject<show::Choice>(),
                                           proto_checks::subject<show::GalleryItem>(),
                                           proto_checks::subject<show::AuditShot>(),
                                           proto_checks::subject<show::Body>(), proto_checks::subject<show::Show>()),
                         proto_checks::subject_name);

namespace {

using namespace proto_test;

// The shared tail of two expected errors below. The order of the kinds is part of the message, so
// a new or moved kind changes this text.
const char* kSevenKinds = "expected one of `image`, `table`, `chart`, `diagram`, `compare`, `gallery`, `audit`";

TEST(BodyJson, KindMayComeLastAndIsWrittenFirst) {
  auto body = proto::from_json_text<show::Body>(
      R"({"labels":["a","b"],"series":[{"name":"s","values":[1,null]}],"kind":"chart","chart":"bar"})");
  ASSERT_TRUE(body) << body.error().text();
  const auto* chart = body->get_if<show::Body::Chart>();
  ASSERT_TRUE(chart);
  EXPECT_EQ(show::ChartKind::Bar, chart->chart);
  EXPECT_FALSE(chart->unit);
  EXPECT_EQ(R"({"kind":"chart","chart":"bar","labels":["a","b"],"series":[{"name":"s","values":[1.0,null]}],)"
            R"("unit":null})",
            json_of(*body));
}

TEST(BodyJson, Refusals) {
  struct Case { const char* text; std::string error; };
  // A bad value is reported at its last character, and a missing field at the closing brace. The
  // number 4294967296 is 2^32, one above the largest u32, so it is out of range, while 1.5 is the
  // wrong type. In the array row the kind is taken off first, so three elements count as length 2.
  const Case cases[] = {
      {R"({"kind":"Chart","chart":"bar","labels":[],"series":[]})",
       std::string("unknown variant `Chart`, ") + kSevenKinds + " at line 1 column 15"},
      {R"({"chart":"bar","kind":"pie"})", std::string("unknown variant `pie`, ") + kSevenKinds + " at line 1 column 27"},
      {R"({"chart":"bar","labels":[],"series":[]})", "missing field `kind` at line 1 column 39"},
      {R"({"kind":"image","kind":"image","file":"f","width":1,"height":1})", "duplicate field `kind` at line 1 column 22"},
      {R"({"kind":"chart","chart":"Bar","labels":[],"series":[]})",
       "unknown variant `Bar`, expected one of `bar`, `line`, `area` at line 1 column 29"},
      {R"({"kind":"diagram","language":"d2","source":"x","height":0})", "missing field `width` at line 1 column 58"},
      {R"({"kind":"gallery","purpose":"og","items":[]})", "missing field `model` at line 1 column 44"},
      {R"({"kind":"gallery","purpose":"OG","items":[],"model":"m"})",
       "unknown variant `OG`, expected one of `icon`, `favicon`, `og`, `image` at line 1 column 32"},
      {R"({"kind":"image","file":"f","width":1.5,"height":1})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 38"},
      {R"({"kind":"image","file":"f","width":-1,"height":1})", "invalid value: integer `-1`, expected u32 at line 1 column 37"},
      {R"({"kind":"image","file":"f","width":4294967296,"height":1})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 45"},
      {R"({"kind":"chart","chart":"line","labels":[],"series":[{"name":"s","values":["3"]}]})",
       "invalid type: string \"3\", expected f64 at line 1 column 78"},
      {R"(["diagram","mermaid","graph"])", "invalid length 2, expected struct variant Body::Diagram with 8 elements at line 1 column 29"},
      {R"([])", "invalid length 0, expected internally tagged enum Body at line 1 column 1"},
      {R"("image")", "invalid type: string \"image\", expected internally tagged enum Body at line 1 column 7"},
      {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier at line 1 column 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error, json_error<show::Body>(c.text));
  }
}

TEST(BodyJson, DefaultsOfMissingKeys) {
  // `rounds` and `written` are missing and fall back to 0 and an empty list, while `picked` is
  // given as null. The integer 2 is accepted for the double `usd`, and credits may be negative.
  auto gallery = proto::from_json_text<show::Body>(
      R"({"kind":"gallery","purpose":"og","items":[],"model":"m","picked":null,"credits":-5,"usd":2})");
  ASSERT_TRUE(gallery) << gallery.error().text();
  const auto& g = *gallery->get_if<show::Body::Gallery>();
  EXPECT_EQ(show::ImagePurpose::Og, g.purpose);
  EXPECT_EQ(0u, g.rounds);
  EXPECT_TRUE(g.written.empty());
  EXPECT_FALSE(g.picked);
  EXPECT_EQ(-5, g.credits);
  EXPECT_EQ(2.0, g.usd);
  // Defaults are written out in full, so a text that was read without `rounds` and `written` gains
  // both keys.
  EXPECT_NE(std::string::npos, json_of(*gallery).find(R"("usd":2.0,"credits":-5,"rounds":0,"written":[])"));

  // A diagram without `dark` reads as not dark. The unknown `theme` has no influence on that and
  // is lost when writing.
  auto diagram = proto::from_json_text<show::Body>(
      R"({"kind":"diagram","language":"d2","source":"x","width":0,"height":0,"theme":"dark"})");
  ASSERT_TRUE(diagram) << diagram.error().text();
  EXPECT_FALSE(diagram->get_if<show::Body::Diagram>()->dark);
  EXPECT_EQ(std::string::npos, json_of(*diagram).find("theme"));

  auto choice = proto::from_json_text<show::Choice>(R"({"name":"A"})");
  ASSERT_TRUE(choice);
  EXPECT_EQ((show::Choice{"A", std::nullopt, {}, {}, false}), *choice);
  EXPECT_EQ("missing field `name` at line 1 column 21", json_error<show::Choice>(R"({"recommended": true})"));
  // 65536 is one above the largest u16. The column is that of its last digit.
  EXPECT_EQ("invalid value: integer `65536`, expected u16 at line 1 column 25",
            json_error<show::AuditShot>(R"({"page":"p","width":65536})"));
}

TEST(BodyJson, ArrayFormTakesTheKindFirst) {
  // Seven values follow the kind although a diagram has eight fields. The last one, `dark`, may be
  // left off and then keeps its default, false.
  auto body = proto::from_json_text<show::Body>(R"(["diagram","mermaid","graph",null,null,10,20,null])");
  ASSERT_TRUE(body) << body.error().text();
  const auto& d = *body->get_if<show::Body::Diagram>();
  EXPECT_EQ("graph", d.source);
  EXPECT_EQ(20u, d.height);
  EXPECT_FALSE(d.dark);
  // Here `true` fills the eighth field and the final 1 is a ninth value, so the array is refused
  // instead of being cut short.
  EXPECT_EQ("invalid length 9, expected fewer elements in array at line 1 column 56",
            json_error<show::Body>(R"(["diagram","mermaid","graph",null,null,10,20,null,true,1])"));
}

// JSON has no notation for NaN or infinity. Writing null keeps the text valid, but the number is
// lost: the infinity in `values` reads back as an absent value, while 0.5 keeps its place beside
// it.
TEST(BodyJson, NumbersThatAreNotFiniteAreWrittenAsNull) {
  show::Body::Gallery g;
  g.usd = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(std::string::npos, json_of(show::Body(g)).find(R"("usd":null)"));
  show::Series s{"s", {std::numeric_limits<double>::infinity(), 0.5, std::nullopt}};
  EXPECT_EQ(R"({"name":"s","values":[null,0.5,null]})", json_of(s));
  auto back = proto::from_json_text<show::Series>(json_of(s));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->values[0]);
}

TEST(ShowJson, CaptionAndTheCardFile) {
  show::Show card{"c1", 7, "Sizes", std::nullopt, show::Body::Image{"a.png", 2, 3}};
  const std::string text = json_of(card);
  EXPECT_EQ(R"({"id":"c1","at":7,"title":"Sizes","caption":null,"body":{"kind":"image","file":"a.png","width":2,)"
            R"("height":3}})",
            text);
  // Three texts must give the same card: the writer's own output, one without `caption` and with
  // the body keys reversed, and one with trailing white space.
  for (const std::string& form : {text, std::string(R"({"id":"c1","at":7,"title":"Sizes","body":)"
                                                    R"({"height":3,"width":2,"file":"a.png","kind":"image"}})"),
                                  text + " \n\t"}) {
    auto back = proto::from_json_text<show::Show>(form);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(card, *back);
  }
  // White space may follow the card, but a second JSON value may not.
  EXPECT_FALSE(proto::from_json_text<show::Show>(text + " {}"));
  EXPECT_EQ("duplicate field `title` at line 1 column 37",
            json_error<show::Show>(R"({"id":"c1","at":7,"title":"a","title":"b"})"));
}

// The count 2 comes first. An absent value is the single byte 00; a present one is 01 and the
// eight bytes of the double, lowest byte first, so 1.0 ends in F0 3F.
TEST(SeriesWire, ValuesAsOptionalDoubles) {
  EXPECT_EQ(cat({text_bytes("s"), {0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}}),
            bytes_of(show::Series{"s", {std::nullopt, 1.0}}));
  // One value is announced, but its presence byte is 2, which means neither absent nor present.
  EXPECT_EQ("Found an Option discriminant that wasn't 0 or 1", wire_error<show::Series>(cat({text_bytes("s"), {0x01, 0x02}})));
  // Chart kinds are numbered from 0 in the order bar, line, area, so Area is 2 and 3 is the first
  // number to be refused.
  EXPECT_EQ(Bytes{0x02}, bytes_of(show::ChartKind::Area));
  EXPECT_EQ("Decoding failed", wire_error<show::ChartKind>({0x03}));
}

}  // namespace
