/*
 * Checks how the JSON arguments of the voro_show tool become a card, or a refusal sentence for the
 * agent. from_args checks the title, settles the kind from its name or from the members present,
 * and fills one alternative of the card's body. Images and diagrams also leave a work entry that
 * says what the card still depends on. The later tests call the helpers for cells, numbers and
 * lookups directly. Expected texts are English unless an InLanguage object is alive, because
 * number marks and yes/no words follow the thread's language.
 */
#include "core/show/args.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "core/proto/codec.h"

namespace {

using Json = nlohmann::ordered_json;
using Kind = show::ImageSource::Kind;

// Json is the ordered variant, so members keep the order they are written in, which the column
// tests rely on. Text that is not valid JSON throws in parse and never reaches from_args.
Result<show::Built> build(std::string_view args) { return show::from_args(Json::parse(args)); }

// The body of the card the arguments make, as stored.
std::string body_of(std::string_view args) {
  Result<show::Built> built = build(args);
  // A refusal becomes part of the returned text, so a failed comparison shows the sentence instead
  // of reading a body that does not exist.
  if (!built) return "refused: " + built.error().text();
  return *proto::to_json_text(built->card.body, json::Layout::Compact);
}

// Sets the thread's language for one scope. The destructor goes back to English, not to the
// language before, so two of these must not be nested when the outer one is still needed.
struct InLanguage {
  explicit InLanguage(i18n::Lang lang) { i18n::set_thread_override(lang); }
  ~InLanguage() { i18n::set_thread_override(i18n::Lang::En); }
};

// The title is checked before the kind, and the kind before its members, so arguments with several
// faults get the first sentence. Arguments that are not an object count as having no title.
TEST(FromArgs, RefusalsAreTheSentenceForTheAgent) {
  // The unknown kind is quoted trimmed and in lower case. A kind that is not a text counts as
  // missing when no member tells it. For options the count comes before the names: five plain
  // numbers are refused for being five, not for being nameless.
  const std::pair<const char*, const char*> cases[] = {
      {R"([1])", "Missing title: a short title for the card."},
      {R"({"title":"  ","kind":"table"})", "Missing title: a short title for the card."},
      {R"({"title":3,"kind":"table"})", "Missing title: a short title for the card."},
      {R"({"title":"T","kind":" Graph "})", "Unknown kind: graph. Use image, table, chart, diagram or compare."},
      {R"({"title":"T","kind":7})", "Missing kind: image, table, chart, diagram or compare."},
      {R"({"title":"T","kind":"image","path":"  ","data":3})", "An image needs path (the file path) or data (base64)."},
      {R"({"title":"T","kind":"table","rows":{"a":1}})", "A table needs rows: a list of rows."},
      {R"({"title":"T","rows":[[1],"x"]})", "A table needs columns: the column names."},
      {R"({"title":"T","rows":[{}],"columns":[]})", "A table needs columns: the column names."},
      {R"({"title":"T","kind":"diagram","diagram":"  ","source":3})", "Missing diagram: the diagram code."},
      {R"({"title":"T","diagram":"a","language":"PlantUML"})", "Unknown diagram language: plantuml. Use mermaid or d2."},
      {R"({"title":"T","kind":"compare","options":"a, b"})", "A comparison needs options: 2 to 4 options."},
      {R"({"title":"T","options":[{"name":"a"}]})", "A comparison shows 2 to 4 options, and only 1 came."},
      {R"({"title":"T","options":[]})", "A comparison shows 2 to 4 options, and 0 came."},
      {R"({"title":"T","options":[1,2,3,4,5]})", "A comparison shows 2 to 4 options, and 5 came."},
      {R"({"title":"T","options":[{"name":"a"},{"name":""}]})", "Each option needs a name."},
      {R"({"title":"T","options":[{"name":"a"},"b"]})", "Each option needs a name."},
  };
  for (const auto& [args, sentence] : cases) {
    SCOPED_TRACE(args);
    Result<show::Built> built = build(args);
    // Stops this test on a card that was built, because there is no error to read in that case.
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().text(), sentence);
  }
}

TEST(FromArgs, KindNamedOrToldFromTheMembers) {
  struct Case {
    const char* args;
    // The cases show the order of the alternatives: 0 image, 1 table, 2 chart, 3 diagram, 4
    // compare. Reordering the variant breaks these numbers.
    std::size_t body;  // index of the Body variant
    Kind work;
    const char* text;  // the path, data or diagram language
  };
  // Kinds match without regard to case or outer blanks, and in Spanish and Portuguese too.
  // "mermaid" and "d2" name a diagram and its language at once, but an explicit language wins over
  // the kind. When members decide, rows win over diagram, a path that is not blank wins over data,
  // and null members count as absent.
  const Case cases[] = {
      {R"({"title":"T","kind":" Table ","rows":[[1]],"columns":["a"]})", 1, Kind::None, ""},
      {R"({"title":"T","kind":"MERMAID","diagram":"A-->B"})", 3, Kind::Diagram, "mermaid"},
      {R"({"title":"T","kind":"d2","diagram":"a -> b"})", 3, Kind::Diagram, "d2"},
      {R"({"title":"T","kind":"d2","diagram":"a","language":"mermaid"})", 3, Kind::Diagram, "mermaid"},
      {R"({"title":"T","kind":"diagrama","source":"a","language":" MMD "})", 3, Kind::Diagram, "mermaid"},
      {R"({"title":"T","kind":"Gráfico","labels":["a"],"values":[1]})", 2, Kind::None, ""},
      {R"({"title":"T","kind":"COMPARAÇÃO","options":[{"name":"a"},{"name":"b"}]})", 4, Kind::None, ""},
      {R"({"title":"T","kind":3,"rows":[[1]],"columns":["a"],"diagram":"x"})", 1, Kind::None, ""},
      {R"({"title":"T","path":" shots/a.png ","data":"AAAA"})", 0, Kind::Path, "shots/a.png"},
      {R"({"title":"T","path":" ","data":" AAAA "})", 0, Kind::Data, "AAAA"},
      {R"({"title":"T","kind":"chart","mark":"bar","data":{"values":[{"x":"a","y":1}]},"encoding":{"x":{"field":"x"},"y":{"field":"y"}}})",
       2, Kind::None, ""},
      {R"({"title":"T","diagram":null,"options":null,"source":"a"})", 3, Kind::Diagram, "mermaid"},
      // Vega-Lite at the top level, kind left out: its `data` makes no image.
      {R"({"title":"T","mark":"line","data":{"values":[{"x":"a","y":1}]},"encoding":{"x":{"field":"x"},"y":{"field":"y"}}})",
       2, Kind::None, ""},
      {R"({"title":"T","mark":"line","path":"a.png"})", 0, Kind::Path, "a.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Result<show::Built> built = build(c.args);
    ASSERT_TRUE(built) << built.error().text();
    EXPECT_EQ(built->card.body.index(), c.body);
    EXPECT_EQ(built->work.kind, c.work);
    // A diagram's expected text is compared with the language on the card; for the other bodies it
    // is the work entry's text, which is empty when there is no work.
    if (auto* d = built->card.body.get_if<show::Body::Diagram>()) {
      EXPECT_EQ(d->language, c.text);
    } else {
      EXPECT_EQ(built->work.text, c.text);
    }
    // from_args leaves the id and the time empty; neither comes from the arguments.
    EXPECT_EQ(built->card.id, "");
    EXPECT_EQ(built->card.at, 0u);
  }
}

// The limit is 120 characters, not bytes. Each é takes two bytes, so the 119 that stay before the
// ellipsis are 238 bytes; a cut by bytes could split one in half.
TEST(FromArgs, TitleAndCaptionAreTrimmedAndCutInCharacters) {
  std::string long_title;
  for (int i = 0; i < 130; ++i) long_title += "é";
  // The explicit array calls make one row with one cell. Bare nested braces can be read by the
  // library as an object or as a copy of the inner value.
  Json args = {{"title", " " + long_title + " "}, {"caption", "  \t "}, {"rows", Json::array({Json::array({1})})},
               {"columns", {"a"}}};
  Result<show::Built> built = show::from_args(args);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->card.title, long_title.substr(0, 119 * 2) + "…");
  // A caption of blanks only becomes no caption, not an empty one.
  EXPECT_EQ(built->card.caption, std::nullopt);
  args["caption"] = " seen ";
  EXPECT_EQ(show::from_args(args)->card.caption, "seen");
}

TEST(FromArgs, Tables) {
  // Grouping is decided for the column, not the cell: 2024 stays as it is beside 1999 but becomes
  // "2,024" beside 12345. Empty cells do not stop a column from being numeric, as with "a" in the
  // second case, while one word does, as with "z".
  const std::pair<const char*, const char*> cases[] = {
      // Integers of a column holding a wide number are grouped; the column
      // of names reads as text.
      {R"({"title":"Sizes","rows":[{"file":"a","kb":15000},{"file":"b","kb":7}]})",
       R"({"kind":"table","columns":["file","kb"],"rows":[["a","15,000"],["b","7"]],"numeric":[false,true],"total":2})"},
      // Columns from the first object row, in its own member order.
      {R"({"title":"T","rows":["x",{"z":1,"a":2},{"a":3,"c":4}]})",
       R"({"kind":"table","columns":["z","a"],"rows":[["x",""],["1","2"],["","3"]],"numeric":[false,true],"total":3})"},
      // Array rows padded or cut to the columns; a plain value fills the first.
      {R"({"title":"T","columns":["x",2],"rows":[[1,2,3],[3],true,null]})",
       R"({"kind":"table","columns":["x","2"],"rows":[["1","2"],["3",""],["yes",""],["",""]],"numeric":[false,true],"total":4})"},
      // Years stay ungrouped; a fraction groups its column; a column of
      // nothing is not numeric.
      {R"({"title":"T","columns":["y","v","n"],"rows":[[1999,3,null],[2024,4.5,""]]})",
       R"({"kind":"table","columns":["y","v","n"],"rows":[["1999","3",""],["2024","4.5",""]],"numeric":[true,true,false],"total":2})"},
      {R"({"title":"T","columns":["y"],"rows":[[2024],[12345],[-20000]]})",
       R"({"kind":"table","columns":["y"],"rows":[["2,024"],["12,345"],["-20,000"]],"numeric":[true],"total":3})"},
      // Nested values as compact JSON in their order; texts with units.
      {R"({"title":"T","columns":["j","p"],"rows":[[{"b":1,"a":[1,2]},"12 %"],[[],"1,5"]]})",
       R"({"kind":"table","columns":["j","p"],"rows":[["{\"b\":1,\"a\":[1,2]}","12 %"],["[]","1,5"]],"numeric":[false,true],"total":2})"},
  };
  for (const auto& [args, body] : cases) {
    SCOPED_TRACE(args);
    // Comparing the stored JSON fixes the member names and their order as well as the values.
    EXPECT_EQ(body_of(args), body);
  }
}

// Goes past each limit at once: 250 rows of 14 cells against 200 and 12, and a 400-character text
// against 300.
TEST(FromArgs, TableLimits) {
  Json rows = Json::array();
  for (int i = 0; i < 250; ++i) rows.push_back(Json::array({i, std::string(400, 'x') + " ", 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  Json columns = Json::array();
  for (int i = 0; i < 14; ++i) columns.push_back("c" + std::to_string(i));
  Result<show::Built> built = show::from_args(Json{{"title", "T"}, {"columns", columns}, {"rows", rows}});
  ASSERT_TRUE(built);
  const auto& table = *built->card.body.get_if<show::Body::Table>();
  // The total counts the rows that came, not the 200 kept, so the card can still tell how many
  // there were.
  EXPECT_EQ(table.total, 250u);
  EXPECT_EQ(table.rows.size(), 200u);
  EXPECT_EQ(table.columns.size(), 12u);
  EXPECT_EQ(table.rows[199].size(), 12u);
  EXPECT_EQ(table.rows[199][0], "199");
  // The outer blank is trimmed, and the ellipsis counts toward the 300 characters: 299 x's and
  // "…".
  EXPECT_EQ(table.rows[0][1], std::string(299, 'x') + "…");
}

TEST(FromArgs, DiagramsAreCleanedAndLimitedInCharacters) {
  // The fence goes together with the language word after it; otherwise "mermaid" would become part
  // of the diagram code.
  Result<show::Built> fenced = build(R"({"title":"T","diagram":"```mermaid\ngraph TD; A-->B\n```"})");
  ASSERT_TRUE(fenced);
  EXPECT_EQ(fenced->card.body.get_if<show::Body::Diagram>()->source, "graph TD; A-->B");
  // Repeated fences at the start and stray backticks at the end are removed as well. The image is
  // null and the sizes are 0, since building the card draws nothing.
  EXPECT_EQ(body_of(R"({"title":"T","kind":"d2","diagram":"```d2```d2 a -> b ``"})"),
            R"({"kind":"diagram","language":"d2","source":"a -> b","image":null,"image_dark":null,"width":0,"height":0,"error":null,"dark":false})");

  // 20000 two-byte characters are within the limit, one more is not.
  std::string code;
  // This makes 40000 bytes but 20000 characters, which passes. The blanks and the line break added
  // around it below are trimmed before counting; one more é makes 20001 and is refused.
  for (int i = 0; i < 20000; ++i) code += "é";
  EXPECT_TRUE(show::from_args(Json{{"title", "T"}, {"diagram", "  " + code + "\n"}}));
  Result<show::Built> over = show::from_args(Json{{"title", "T"}, {"diagram", code + "é"}});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "The diagram is over 20000 characters; split it into parts.");
}

TEST(FromArgs, Comparisons) {
  // Names and points may be numbers or booleans and are turned into text, so true reads "yes". The
  // second option's pros hold ten entries: the empty one is dropped and the first eight of the
  // rest stay, which ends the list at "7". Cons that are not a list become empty, and only a real
  // true recommends an option.
  EXPECT_EQ(
      body_of(R"({"title":"T","options":[{"name":42},{"name":" b ","summary":"","pros":["x","",1,2,3,4,5,6,7,8],"cons":"no","recommended":"yes"},{"name":"c","summary":" s ","cons":[true],"recommended":true}]})"),
      R"({"kind":"compare","options":[{"name":"42","summary":null,"pros":[],"cons":[],"recommended":false},)"
      R"({"name":"b","summary":null,"pros":["x","1","2","3","4","5","6","7"],"cons":[],"recommended":false},)"
      R"({"name":"c","summary":"s","pros":[],"cons":["yes"],"recommended":true}]})");
  Result<show::Choice> long_name = show::read_choice(Json{{"name", std::string(100, 'n')}});
  ASSERT_TRUE(long_name);
  // Names stop at 80 characters, ellipsis included.
  EXPECT_EQ(long_name->name, std::string(79, 'n') + "…");
}

// The group flag matters for integers: 1234567 is grouped only when asked, but 1234.5 gets its
// marks even with the flag off. The largest unsigned 64-bit number keeps all its digits, which a
// double could not hold. Nested values keep their member order, and é is not escaped.
TEST(CellText, ValuesByKindAndLanguage) {
  struct Case {
    Json value;
    bool group;
    const char* en;
    const char* es;
  };
  const Case cases[] = {
      {nullptr, true, "", ""},
      {true, false, "yes", "sí"},
      {false, false, "no", "no"},
      {1234.5, false, "1,234.5", "1.234,5"},
      {2.5, false, "2.5", "2,5"},
      {1234567, false, "1234567", "1234567"},
      {1234567, true, "1,234,567", "1.234.567"},
      {-42, true, "-42", "-42"},
      {std::uint64_t{18446744073709551615ull}, false, "18446744073709551615", "18446744073709551615"},
      {"  padded\n", false, "padded", "padded"},
      {Json::parse(R"({"z":"é","a":null})"), false, R"({"z":"é","a":null})", R"({"z":"é","a":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(show::cell_text(c.value, c.group), c.en);
    // Lives until the end of the loop body, so the next case starts in English again. Moving it
    // above the English check would break that check.
    InLanguage spanish(i18n::Lang::Es);
    EXPECT_EQ(show::cell_text(c.value, c.group), c.es);
  }
  InLanguage portuguese(i18n::Lang::PtBr);
  EXPECT_EQ(show::cell_text(true, false), "sim");
}

// Rounds to two decimals and drops trailing zeros, so 0.5 stays "0.5" while 2.05 keeps its inner
// zero. 999.999 carries over to "1,000". Halves round away from zero, as -0.005 shows, and a value
// that rounds to zero loses its minus. 1e30 is capped at the largest unsigned 64-bit number.
TEST(FormatNumber, RoundsToCentsWithTheLanguagesMarks) {
  const std::pair<double, const char*> english[] = {
      {1234567.891, "1,234,567.89"}, {0.5, "0.5"},       {2.05, "2.05"}, {-0.001, "0"},     {10000, "10,000"},
      {-1234.5, "-1,234.5"},         {999.999, "1,000"}, {0.1, "0.1"},   {-0.005, "-0.01"}, {123, "123"},
      {1e30, "18,446,744,073,709,551,615"},
  };
  for (const auto& [x, text] : english) EXPECT_EQ(show::format_number(x), text) << x;
  InLanguage spanish(i18n::Lang::Es);
  EXPECT_EQ(show::format_number(1234.5), "1.234,5");
  EXPECT_EQ(show::format_number(1234567.05), "1.234.567,05");
}

// With both marks present, the later one is the decimal mark: "1,234.5" and "1.234,5" are the same
// number. A lone comma is a decimal mark too, so "15,000" reads as 15. Percent signs at the end
// are dropped and the Unicode minus is accepted. An exponent needs a small e and digits on both
// sides.
TEST(ParseNumber, LenientReadingOfNumbersWrittenAsText) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"\u22125", -5.0},       {" 42 % ", 42.0},      {"12%%", 12.0},         {"1,5", 1.5},
      {"1,234.5", 1234.5},     {"1.234,5", 1234.5},   {"1,234,567.25", 1234567.25},
      {"1.234.567,25", 1234567.25}, {"1e3", 1000.0},  {"+7", 7.0},            {"-0.5", -0.5},
      {".5", 0.5},             {"15,000", 15.0},      {"1E3", std::nullopt},  {"12 000", std::nullopt},
      {"", std::nullopt},      {"-", std::nullopt},   {"n/a", std::nullopt},  {"1e", std::nullopt},
      {"1-2", std::nullopt},   {"%", std::nullopt},   {"1.2.3", std::nullopt}, {"e5", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(show::parse_number(text), want) << text;
}

TEST(ShowLookups, LanguageArgAndEncodingField) {
  // The text is trimmed but keeps its case. A blank text, another type or arguments that are not
  // an object all count as no language.
  EXPECT_EQ(show::language_arg(Json::parse(R"({"language":"  D2 "})")), "D2");
  for (const char* absent : {R"({"language":"   "})", R"({"language":3})", R"(["language"])", R"({})"})
    EXPECT_EQ(show::language_arg(Json::parse(absent)), std::nullopt) << absent;

  // The channel is a plain key under encoding, not a path: "x/field" finds nothing, and "~", which
  // is not valid in a JSON pointer, must not throw. Unlike the language, the field name comes back
  // untrimmed, because it has to match a key in the data.
  const Json spec = Json::parse(R"({"encoding":{"x":{"field":" month "},"y":{"field":3},"0":[{"field":"a"}]}})");
  EXPECT_EQ(show::encoding_field(spec, "x"), " month ");
  EXPECT_EQ(show::encoding_field(spec, "y"), std::nullopt);
  EXPECT_EQ(show::encoding_field(spec, "color"), std::nullopt);
  EXPECT_EQ(show::encoding_field(spec, "x/field"), std::nullopt);
  EXPECT_EQ(show::encoding_field(spec, "~"), std::nullopt);
  EXPECT_EQ(show::encoding_field(Json::parse("[1]"), "x"), std::nullopt);
}

// Compares the whole dumped text, so any change in wording or key order has to be made here too.
// The limits told to the agent, 200 rows and 2 to 4 options, have to agree with those the tests
// above check.
TEST(ToolDefinition, WordForWordInKeyOrder) {
  // The pieces join with nothing between them. They need the j delimiter because the text itself
  // contains a closing bracket followed by a quote, as after "up to 200", which would end a plain
  // raw string.
  EXPECT_EQ(
      show::tool_definition().dump(),
      R"j({"name":"voro_show","description":"Shows the user, as a card in the Voro conversation (and on the phone), what is better seen than read: an image, a table, a chart (bars, lines or area), a diagram (Mermaid or D2) or a comparison of options. Use it for results the user will want to look at (before and after, architecture, a screenshot), not for every step. After the card, carry on the answer in text.",)j"
      R"j("inputSchema":{"type":"object","properties":{)j"
      R"j("title":{"type":"string","description":"Short title of the card"},)j"
      R"j("kind":{"type":"string","enum":["image","table","chart","diagram","compare"]},)j"
      R"j("caption":{"type":"string","description":"An optional sentence under the card"},)j"
      R"j("path":{"type":"string","description":"image: path of a PNG, JPEG, GIF or WebP"},)j"
      R"j("data":{"type":"string","description":"image: the image in base64, when it is not in a file"},)j"
      R"j("columns":{"type":"array","items":{"type":"string"},"description":"table: column names"},)j"
      R"j("rows":{"type":"array","items":{"type":"array"},"description":"table: the rows, each with the values in column order (up to 200)"},)j"
      R"j("chart":{"type":"object","description":"chart: {\"type\": \"bar\"|\"line\"|\"area\", \"labels\": [x axis], \"series\": [{\"name\", \"values\": [one per label]}], \"unit\": \"KB\"}. Simple Vega-Lite is also accepted (mark, data.values, encoding x/y/color).",)j"
      R"j("properties":{"type":{"type":"string","enum":["bar","line","area"]},"labels":{"type":"array"},"series":{"type":"array","items":{"type":"object"}},"unit":{"type":"string"}}},)j"
      R"j("diagram":{"type":"string","description":"diagram: the diagram code"},)j"
      R"j("language":{"type":"string","enum":["mermaid","d2"],"description":"diagram: mermaid by default"},)j"
      R"j("options":{"type":"array","description":"compare: 2 to 4 options","items":{"type":"object","properties":{"name":{"type":"string"},"summary":{"type":"string"},"pros":{"type":"array","items":{"type":"string"}},"cons":{"type":"array","items":{"type":"string"}},"recommended":{"type":"boolean"}},"required":["name"]}}},)j"
      R"j("required":["title","kind"]}})j");
}

}  // namespace
