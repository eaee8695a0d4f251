// services.json: its exact form, and which damage makes the whole file
// count as empty.
#include <string>

#include <gtest/gtest.h>

#include "cli/daemon/services/registry.h"
#include "cli/daemon/services/service.h"

namespace {

using services::Saved;

// Must stay a well-formed session id: the round trip dereferences its parse result unchecked, and
// the rows expected to read carry it too.
const char* kId = "0b8a3c4e-5f6a-4b7c-8d9e-0f1a2b3c4d5e";

// Builds a one-record array by hand, so it can hold damage a writer would not produce. `extra` is
// pasted in raw before the closing brace, so it must bring its own leading comma; a key it repeats
// becomes a duplicate and does not replace the first.
std::string record(const std::string& extra, const std::string& drop = "") {
  std::string out = "[{";
  const std::pair<std::string, std::string> keys[] = {
      {"id", std::string("\"") + kId + "\""}, {"cwd", "\"/p/shop\""}, {"name", "\"web\""},
      {"command", "\".voro/dev\""}, {"started_at", "5"}, {"state", "\"Running\""}, {"since", "6"}};
  bool first = true;
  for (const auto& [k, v] : keys) {
    if (k == drop) continue;
    // The comma depends on what was written, not on position, so dropping "id", the first key,
    // still leaves valid JSON.
    out += (first ? "" : ",") + ("\"" + k + "\":" + v);
    first = false;
  }
  return out + extra + "}]";
}

TEST(ServicesFile, ARecordRoundTripsInItsKeyOrder) {
  Saved s;
  s.id = *proto::SessionId::parse(kId);
  s.cwd = "/p/shop";
  s.name = "web";
  s.command = ".voro/dev";
  s.started_at = 5;
  s.state = proto::ServiceState::Running;
  s.since = 6;
  s.port = 41000;
  Result<std::string> text = services::saved_json({s});
  ASSERT_TRUE(text);
  // The unset started_by and exit_code are expected as explicit nulls, not left out.
  EXPECT_EQ(std::string("[\n  {\n    \"id\": \"") + kId +
                "\",\n    \"cwd\": \"/p/shop\",\n    \"name\": \"web\",\n    \"command\": \".voro/dev\",\n"
                "    \"started_by\": null,\n    \"started_at\": 5,\n    \"state\": \"Running\",\n    \"since\": 6,\n"
                "    \"exit_code\": null,\n    \"port\": 41000\n  }\n]\n",
            *text);
  Result<std::vector<Saved>> back = services::parse_saved(*text);
  ASSERT_TRUE(back) << back.error().text();
  ASSERT_EQ(1u, back->size());
  EXPECT_EQ(s, back->front());
  EXPECT_EQ("[]\n", services::saved_json({}).value_or(""));
}

TEST(ServicesFile, DamageMakesTheWholeFileUnreadable) {
  // The first row lacks started_by, exit_code and port and still reads, so those may be absent;
  // 70000 is past 65535, the highest port.
  const struct {
    std::string text;
    bool reads;
  } cases[] = {
      {record(""), true},
      {record(",\"port\":null,\"exit_code\":-1"), true},
      {record("", "since"), false},
      {record("", "id"), false},
      {record(",\"port\":70000"), false},
      {record(",\"name\":\"again\""), false},
      {record(",\"state\":\"Sleeping\""), false},
      {"[{\"id\":\"../../etc\",\"cwd\":\"/p\",\"name\":\"web\",\"command\":\"x\",\"started_at\":1,"
       "\"state\":\"Stopped\",\"since\":1}]",
       false},
      {"{}", false},
      {"[", false},
  };
  for (const auto& c : cases) {
    Result<std::vector<Saved>> parsed = services::parse_saved(c.text);
    EXPECT_EQ(c.reads, static_cast<bool>(parsed)) << c.text;
  }
  Result<std::vector<Saved>> no_port = services::parse_saved(record(""));
  ASSERT_TRUE(no_port);
  EXPECT_FALSE(no_port->front().port);
}

TEST(ServicesCompose, TheComposeProjectOfAFolder) {
  portals::Portal plain{.slug = "shop"};
  // The folder's name decides here, not the slug: "My App!" is lowercased and loses its space and
  // "!".
  EXPECT_EQ("myapp", services::compose_project(plain, "/p/My App!"));
  portals::Portal tree{.slug = "fix-cart", .worktree = true};
  // For a worktree the slug decides, prefixed with "voro-", and the folder "x" plays no part.
  EXPECT_EQ("voro-fix-cart", services::compose_project(tree, "/p/x"));
}

}  // namespace
