/*
 * Checks two functions that work on a declared project tool alone: one builds the JSON schema of
 * its arguments, the other picks a script name from its path. The schema is compared as dumped
 * text, so the order of the keys counts too.
 */
#include "core/tools/tools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

TEST(ProjectToolSchema, FollowsTheDeclaredArguments) {
  tools::ProjectTool bare{"deploy", "", "/p/.voro/tools/deploy.sh", {}};
  EXPECT_EQ(R"({"type":"object","properties":{},"required":[]})", tools::arguments_schema(bare).dump());

  // "dry" is declared twice: the later type and description win, but the property keeps its first
  // place, between target and count.
  tools::ProjectTool tool{"deploy", "", "/p/.voro/tools/deploy.sh",
                          {{"target", "Where to", true, tools::ArgKind::String},
                           {"dry", "", false, tools::ArgKind::Boolean},
                           {"count", "How many", true, tools::ArgKind::Number},
                           {"dry", "Only print", false, tools::ArgKind::String}}};
  EXPECT_EQ(R"({"type":"object","properties":{"target":{"type":"string","description":"Where to"},)"
            R"("dry":{"type":"string","description":"Only print"},"count":{"type":"number","description":"How many"}},)"
            R"("required":["target","count"]})",
            tools::arguments_schema(tool).dump());
}

TEST(ProjectToolSchema, ScriptNameIsTheLastComponentOrTheToolsName) {
  struct Case {
    const char* path;
    const char* name;
  };
  // A trailing slash and "." are passed over, so "tools/./" gives "tools", while ".." gives the
  // tool's own name.
  const Case cases[] = {
      {"/p/.voro/tools/deploy.sh", "deploy.sh"}, {"/p/.voro/tools/", "tools"}, {"tools/./", "tools"},
      {"/p/..", "fallback"},                     {"/", "fallback"},            {"", "fallback"},
      {".", "fallback"},                         {"run", "run"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.name, tools::script_name({"fallback", "", c.path, {}})) << c.path;
  }
}

}  // namespace
