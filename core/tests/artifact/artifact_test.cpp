// Artifact ids in links, the page checks before publishing, and the JSON
// of `voro artifact ls --json`.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/artifact/artifact.h"

namespace {

// 22 characters, ten digits and twelve lower-case letters; the rows below vary its length and
// case.
const std::string kId = "0123456789abcdefghijkl";

TEST(ArtifactRef, IdsAndLinks) {
  struct Row {
    std::string text;
    std::optional<std::string> id;
  };
  // Blanks around an id and a query, extension or path after it are dropped. An upper-case letter
  // or a length of 21 gives none. Where the path holds only 21 characters, the id is taken from
  // the first label of the host.
  const std::vector<Row> rows = {
      {kId, kId},
      {"  " + kId + "\t", kId},
      {"0123456789abcdefghijkL", std::nullopt},
      {"0123456789abcdefghijk", std::nullopt},
      {"https://voro.app/a/" + kId + "?x=1", kId},
      {"https://voro.app/a/0123456789abcdefghijk", std::nullopt},
      {"https://" + kId + ".voro.app/a/0123456789abcdefghijk", kId},
      {kId + ".html", kId},
      {kId + "/x", kId},
      {"https://voro.app/a/a/" + kId, std::nullopt},  // the first "a" takes "a" as its candidate
      {"", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(artifacts::parse_ref(r.text), r.id) << r.text;
  // The message quotes the text as given, so the three blanks stay at its end.
  EXPECT_EQ(artifacts::not_a_ref_text("   "), "Not an artifact id or link:    ");
}

TEST(ArtifactPage, KindByExtension) {
  using K = artifacts::ArtifactKind;
  // Case does not matter and the last extension decides, so "a.tar.md" is Md. A dot at the very
  // end names no kind, and neither does one in a directory name.
  const std::vector<std::pair<std::string, std::optional<K>>> rows = {
      {"r.HTML", K::Html}, {"r.htm", K::Html}, {"n.markdown", K::Md}, {"a.tar.md", K::Md},
      {"README", std::nullopt}, {"r.", std::nullopt}, {"a.b/file", std::nullopt}, {"r.txt", std::nullopt}};
  for (const auto& [path, kind] : rows) EXPECT_EQ(artifacts::page_kind_of(path), kind) << path;
}

TEST(ArtifactPage, BlanksOnlyHarmlessValues) {
  struct Row {
    std::string page, blanked;
  };
  // A value is blanked only when its attribute name stands alone after a space and the value is
  // quoted and closed; `data-d`, `d=M0` and a `d` right after a quote stay. In a data URL only the
  // part after "base64," goes. The last row counts bytes: "é1" is three in UTF-8, so three spaces
  // replace it.
  const std::vector<Row> rows = {
      {R"(<path d="M0 0L10 10"/>)", R"(<path d="          "/>)"},
      {R"(<path x="1"d="M0"/>)", R"(<path x="1"d="M0"/>)"},
      {R"(<i data-d="abc">)", R"(<i data-d="abc">)"},
      {R"(<script integrity="sha384-abc)", R"(<script integrity="sha384-abc)"},
      {R"(<path d=M0>)", R"(<path d=M0>)"},
      {R"(<img src="data:image/png;base64,AAAA">)", R"(<img src="data:image/png;base64,    ">)"},
      {"a{background:url(data:image/png;base64,QUJD)}", "a{background:url(data:image/png;base64,    )}"},
      {R"(<i x="xdata:;base64,QUJD">)", R"(<i x="xdata:;base64,QUJD">)"},
      {"<p points=\"é1\">", "<p points=\"   \">"},
  };
  for (const Row& r : rows) {
    const std::string out = artifacts::blank_harmless_values(r.page);
    EXPECT_EQ(out, r.blanked) << r.page;
    // Equal size keeps byte positions in the blanked text the same as in the page.
    EXPECT_EQ(out.size(), r.page.size());
  }
}

TEST(ArtifactPage, RefusalNamesTheLines) {
  const std::string head = "Not published: the page seems to hold a secret (a key, a token, a password or a value Voro knows) on ";
  const std::string tail =
      ". Take it out or put a placeholder in its place, then publish again. Only the user can publish it as it is, "
      "from their own terminal.";
  EXPECT_EQ(artifacts::secret_refusal({3}), head + "line 3" + tail);
  EXPECT_EQ(artifacts::secret_refusal({3, 9}), head + "lines 3, 9" + tail);
  std::vector<std::size_t> many;
  std::string listed;
  // Of 25 lines the first 20 are listed and the other 5 are only counted, which gives ", and 5
  // more".
  for (std::size_t i = 1; i <= 25; ++i) {
    many.push_back(i);
    if (i <= 20) listed += (i > 1 ? ", " : "") + std::to_string(i);
  }
  EXPECT_EQ(artifacts::secret_refusal(many), head + "lines " + listed + ", and 5 more" + tail);
}

TEST(ArtifactSummaryJson, EveryKeyInOrder) {
  // Fields not set here keep their defaults, which is where the expected "html", "private",
  // "owner" and null values come from.
  artifacts::ArtifactSummary s;
  s.id = kId;
  s.url = "https://voro.test/a/" + kId;
  s.title = "R";
  s.owner = {"p1", "A", std::nullopt};
  s.latest = 1;
  const std::string out = artifacts::summaries_json({s});
  const std::vector<std::string> keys = {"\"id\"",      "\"url\"",      "\"title\"",      "\"description\": null",
                                         "\"icon\"",    "\"kind\": \"html\"", "\"owner\"", "\"latest\"",
                                         "\"audience\": \"private\"", "\"role\": \"owner\"", "\"origin\"",
                                         "\"bytes\"",   "\"created_at\"", "\"updated_at\"", "\"deleted_at\": null"};
  std::size_t at = 0;
  for (const std::string& k : keys) {
    // Each search starts where the previous key was found, so a key that is present but out of
    // order fails too.
    const std::size_t found = out.find(k, at);
    ASSERT_NE(found, std::string::npos) << k << "\n" << out;
    at = found;
  }
  // Searched from the start of the text, so only its presence is checked, not its place.
  EXPECT_NE(out.find("\"project\": null"), std::string::npos);
  EXPECT_TRUE(out.starts_with("[\n  {\n    \"id\""));
}

TEST(ArtifactTools, ThreeDefinitionsInOrder) {
  const auto defs = artifact::tool_definitions();
  // Stops the test on a wrong count, before the indexing below could go past the end.
  ASSERT_EQ(defs.size(), 3u);
  EXPECT_EQ(defs[0]["name"], "voro_artifact_publish");
  EXPECT_EQ(defs[1]["name"], "voro_artifact_read");
  EXPECT_EQ(defs[2]["name"], "voro_artifact_list");
  // Publishing has no argument that the schema demands, while reading demands the id.
  EXPECT_FALSE(defs[0]["inputSchema"].contains("required"));
  EXPECT_EQ(defs[1]["inputSchema"]["required"][0], "id");
  EXPECT_EQ(defs[0]["inputSchema"]["properties"]["title"]["maxLength"], 120);
}

}  // namespace
