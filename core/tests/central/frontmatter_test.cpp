#include <gtest/gtest.h>

#include <string>

#include "core/central/frontmatter.h"

namespace {

using frontmatter::Value;

TEST(frontmatter, Split) {
  struct Case {
    std::string text;
    bool has;
    std::string block;
    std::string body;
  };
  const Case cases[] = {
      {"---\n---\n", true, "", ""},
      {"---\r\nname: a\r\n...\r\nbody", true, "name: a\r\n", "body"},
      {"---\na: 1\n--- \nb: 2\n---\nrest", true, "a: 1\n--- \nb: 2\n", "rest"},
      {"---\na: 1\n", false, "", ""},
      {"--", false, "", ""},
      {"--- \na: 1\n---\n", false, "", ""},
      {"# Title\n---\n---\n", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto parts = frontmatter::split(c.text);
    ASSERT_EQ(c.has, parts.has_value()) << c.text;
    if (!parts) continue;
    EXPECT_EQ(c.block, parts->first);
    EXPECT_EQ(c.body, parts->second);
  }
}

TEST(frontmatter, ParseTypesPlainScalarsByTheCoreSchema) {
  const auto parsed = frontmatter::parse(
      "name: review\nyes_word: yes\nflag: true\ncount: 0x1F\nratio: 1.5e3\nquoted: \"true\"\nnothing: ~\n"
      "list: [a, 2]\nmeta:\n  b: 1\n  a: 2\n");
  ASSERT_FALSE(parsed.error);
  const auto& m = parsed.mapping;
  ASSERT_EQ(9u, m.size());
  EXPECT_EQ("name", m[0].key);
  EXPECT_EQ(Value::Type::Text, m[1].value.type);  // YAML 1.1 would say true
  EXPECT_EQ("yes", m[1].value.as_text());
  EXPECT_EQ(Value::Type::Bool, m[2].value.type);
  EXPECT_EQ(Value::Type::Int, m[3].value.type);
  EXPECT_EQ(31, m[3].value.integer);
  EXPECT_EQ(Value::Type::Real, m[4].value.type);
  EXPECT_EQ(1500.0, m[4].value.real);
  EXPECT_EQ(Value::Type::Text, m[5].value.type);
  EXPECT_EQ(Value::Type::Null, m[6].value.type);
  EXPECT_EQ(std::nullopt, m[6].value.as_text());
  EXPECT_EQ(Value::Type::List, m[7].value.type);
  EXPECT_EQ(Value::Type::Int, m[7].value.list[1].type);
  EXPECT_EQ("b", m[8].value.map[0].key);  // document order, not sorted
}

TEST(frontmatter, PlainKeyValueLinesReadAsTheYamlReaderReadsThem) {
  // A comment line sends a block to the YAML reader; without it the same
  // lines take the quick way. Both must give the same mapping.
  const char* blocks[] = {
      "name: review\ndescription: Reviews the diff, then says why\n",
      "flag: True\noff: false\nyes_word: yes\ncount: +7\nnum: 0o17\nhex: 0x1F\nbig: 99999999999999999999\n",
      "ratio: .5\nexp: 1.5e3\ninf: -.inf\ntime: 10:30\nurl: https://x.y/z?q=1\nmodel:   opus   \n",
      "allowed-tools: Bash(git diff), Read\n",
  };
  for (const char* block : blocks) {
    const frontmatter::Parsed quick = frontmatter::parse(block);
    const frontmatter::Parsed yaml = frontmatter::parse(std::string(block) + "# end\n");
    ASSERT_FALSE(quick.error) << block;
    ASSERT_FALSE(yaml.error) << block;
    ASSERT_EQ(yaml.mapping.size(), quick.mapping.size()) << block;
    for (std::size_t i = 0; i < yaml.mapping.size(); ++i) {
      const Value::Entry& a = quick.mapping[i];
      const Value::Entry& b = yaml.mapping[i];
      EXPECT_EQ(b.key, a.key);
      EXPECT_EQ(b.text_key, a.text_key);
      EXPECT_EQ(b.value.type, a.value.type) << a.key;
      EXPECT_EQ(b.value.text, a.value.text) << a.key;
      EXPECT_EQ(b.value.integer, a.value.integer) << a.key;
      EXPECT_EQ(b.value.boolean, a.value.boolean) << a.key;
      EXPECT_EQ(b.value.real, a.value.real) << a.key;
    }
  }
  // Lines the quick way leaves to the YAML reader still read right.
  const auto tricky = frontmatter::parse("a: ~\nb: x # note\nc: 'q'\nd: x: y\n");
  ASSERT_TRUE(tricky.error);  // "x: y" is no plain scalar
  const auto left = frontmatter::parse("a: ~\nb: x # note\nc: 'q'\na2: x:y\n");
  ASSERT_FALSE(left.error);
  ASSERT_EQ(4u, left.mapping.size());
  EXPECT_EQ(Value::Type::Null, left.mapping[0].value.type);
  EXPECT_EQ("x", left.mapping[1].value.text);
  EXPECT_EQ("q", left.mapping[2].value.text);
  EXPECT_EQ("x:y", left.mapping[3].value.text);
}

TEST(frontmatter, ParseErrors) {
  EXPECT_TRUE(frontmatter::parse("").mapping.empty());
  EXPECT_FALSE(frontmatter::parse("").error);
  const auto list = frontmatter::parse("- a\n- b\n");
  ASSERT_TRUE(list.error);
  EXPECT_EQ("the frontmatter must be a list of key: value", list.error->message);
  EXPECT_EQ(0u, list.error->line);
  const auto bad = frontmatter::parse("a: 1\nb: [1, 2\nc: 3\n");
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(0u, bad.error->message.find("Invalid YAML: "));
  EXPECT_EQ(std::string::npos, bad.error->message.find("line"));
  EXPECT_GE(bad.error->line, 1u);
}

TEST(frontmatter, Scalars) {
  for (const char* v : {"yes", "No", "~", "true", "NULL", "", "3.14", "1e5", "inf", "-Infinity", "a: b", "a #b",
                        "-x", "x:", "x ", "@me", "line\nbreak"}) {
    EXPECT_EQ('"', frontmatter::scalar(v)[0]) << v;
  }
  for (const char* v : {"review the code", "1.2.3", "say \"hi\"", "a:b", "a#b", "0x1F"}) {
    EXPECT_EQ(v, frontmatter::scalar(v)) << v;
  }
  EXPECT_EQ("\"\\\"q\\\" \\\\ \\t\\n\"", frontmatter::scalar("\"q\" \\ \t\n"));
}

TEST(frontmatter, SetChangesOnlyThatKey) {
  const std::string skill =
      "---\n"
      "name: review  # the id\n"
      "description: |\n"
      "  Reviews code.\n"
      "  Twice.\n"
      "\n"
      "# a comment\n"
      "'tools': [Read]\n"
      "- description: not a key\n"
      "---\n"
      "Body stays.\r\n";
  EXPECT_EQ(
      "---\n"
      "name: review  # the id\n"
      "description: Finds bugs\n"
      "\n"
      "# a comment\n"
      "'tools': [Read]\n"
      "- description: not a key\n"
      "---\n"
      "Body stays.\r\n",
      frontmatter::set(skill, "description", "Finds bugs"));
  EXPECT_EQ(
      "---\nname: review  # the id\ndescription: |\n  Reviews code.\n  Twice.\n\n# a comment\ntools: Bash\n"
      "- description: not a key\n---\nBody stays.\r\n",
      frontmatter::set(skill, "tools", "Bash"));
}

TEST(frontmatter, SetWithoutABlockAddsOne) {
  EXPECT_EQ("---\nname: x\n---\n# Doc\n\ntext\n", frontmatter::set("# Doc\n\ntext\n", "name", "x"));
  EXPECT_EQ("---\nmetadata:\n  modified: \"2\"\n---\n", frontmatter::set("", "metadata.modified", "2"));
}

TEST(frontmatter, SetNestedKeys) {
  const std::string four =
      "---\r\nname: a\r\nmetadata:\r\n    owner: me\r\n    tags: [x]\r\n\r\nafter: 1\r\n...\r\nbody";
  EXPECT_EQ("---\nname: a\nmetadata:\n    owner: me\n    tags: [x]\n    modified: today\n\nafter: 1\n---\nbody",
            frontmatter::set(four, "metadata.modified", "today"));
  EXPECT_EQ("---\nname: a\nmetadata:\n    owner: you\n    tags: [x]\n\nafter: 1\n---\nbody",
            frontmatter::set(four, "metadata.owner", "you"));
  const std::string none = "---\nname: a\n\n---\n";
  EXPECT_EQ("---\nname: a\nmetadata:\n  modified: today\n\n---\n", frontmatter::set(none, "metadata.modified", "today"));
}

TEST(frontmatter, Helpers) {
  EXPECT_EQ("a:\n  b:\n    c: \"1\"\n", frontmatter::nested_entry("a.b.c", "1"));
  EXPECT_EQ("", frontmatter::join_lines({}));
  EXPECT_EQ("a\nb\n", frontmatter::join_lines({"a", "b"}));
}

}  // namespace
