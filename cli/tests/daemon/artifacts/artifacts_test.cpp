// Artifacts against the fake cloud in one process: the calls of clients and
// what the cloud saw of each, the publish checks for the user and for
// agents, and the agents' tools with their remembered versions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli/daemon/artifacts/client.h"
#include "cli/daemon/artifacts/publish.h"
#include "cli/daemon/artifacts/tools.h"
#include "cli/daemon/cloud/account/account.h"
#include "cli/daemon/cloud/account/session.h"
#include "core/http/client.h"
#include "core/paths.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using ::artifact::ArtifactCall;
using ::artifact::ArtifactReply;
using test_support::FakeCloud;
using Json = nlohmann::ordered_json;

// Makes one GET and returns the status with a text: the Location header if there is one, otherwise
// the body. A redirect is handed back, not followed, so `sign_in` can check each hop. Status 0
// means the request itself failed, and the text is then the error.
std::pair<int, std::string> get(const std::string& url) {
  Result<http_client::Answer> answer =
      http_client::request(http_client::agent(std::chrono::seconds(20), std::nullopt), "GET", url, {}, std::nullopt);
  if (!answer) return {0, answer.error().text()};
  if (std::optional<std::string> to = answer->header("Location")) return {answer->status, *to};
  Result<std::string> body = answer->body.read_all();
  return {answer->status, body ? *body : body.error().text()};
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Runs the daemon's artifact code inside the test process against `fake`, which records every
// request it gets. The signed-in account belongs to the process and not to the fixture, so SetUp
// and TearDown have to bring it back to a known state around each test.
class Artifacts : public ::testing::Test {
 protected:
  void SetUp() override { cloud::load(nullptr); }
  void TearDown() override {
    // Drops an unfinished sign-in and then the account, so the next test starts signed out; the
    // signed-out test depends on that.
    cloud::replace_pending(nullptr);
    cloud::reset_for_tests();
    std::error_code ec;
    // `outside_` isn't a TempDir, so nothing else removes it. The `error_code` form keeps a failed
    // removal from throwing out of TearDown.
    fs::remove_all(outside_, ec);
  }

  // Plays the browser's part of the login. `login` returns before the sign-in is complete, so the
  // address is polled for first; opening it must give a 302, and the page it leads to must say
  // Done. The last wait is for `updated_at`, so the account has been filled in before a test makes
  // its first call.
  void sign_in() {
    cloud::login(nullptr, fake.base());
    ASSERT_TRUE(test_support::wait_until([] { return cloud::account_snapshot().login_url.has_value(); }));
    const auto [status, to] = get(*cloud::account_snapshot().login_url);
    ASSERT_EQ(status, 302) << to;
    ASSERT_NE(get(to).second.find(">Done</h1>"), std::string::npos);
    ASSERT_TRUE(test_support::wait_until([] { return cloud::account_snapshot().updated_at.has_value(); }));
  }

  // Calls are made as the user unless a test passes an agent, which is how the same request can be
  // tried under both sets of rules.
  Result<ArtifactReply> call(ArtifactCall c, caller::Caller who = caller::Caller::user()) {
    return artifacts::artifacts_client(state, who, c);
  }

  // The last request the fake saw on `path`.
  test_support::HttpServer::Request last(std::string_view path_start) {
    std::vector<test_support::HttpServer::Request> all = fake.requests();
    // Walks from the newest request back and matches on the start of the target, so
    // `/v1/artifacts` also finds `/v1/artifacts/<id>/versions`. With no match the request returned
    // is empty, and parsing its body as JSON then fails the test.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->target.starts_with(path_start)) return *it;
    }
    return {};
  }

  // Publishes as the user from the file's own folder and returns the new artifact's id, or an
  // empty string after recording the failure.
  std::string publish_user(const fs::path& file, const std::string& title) {
    artifact::PublishRequest r;
    r.path = file;
    r.title = title;
    r.cwd = file.parent_path();
    Result<ArtifactReply> got = call(ArtifactCall::Publish{r});
    EXPECT_TRUE(got) << (got ? "" : got.error().text());
    if (!got) return {};
    return got->get_if<ArtifactReply::Published>()->published.id;
  }

  test_support::TempHome home;
  test_support::TempDir work;
  test_support::ScopedEnv no_browser{"VORO_NO_BROWSER", "1"};
  // Unset so that a value from the developer's shell can't point the calls elsewhere; `sign_in`
  // names the fake's address itself.
  test_support::ScopedEnv no_env_cloud{"VORO_CLOUD", std::nullopt};
  FakeCloud fake;
  vorod::StateHandle state = std::make_shared<vorod::DaemonState>();
  // A folder outside every temporary folder, for the place rules: beside
  // the built program, unless the build itself sits in one.
  fs::path outside_ = outside_base() / ("artifacts-test-" + std::to_string(::getpid()));

  // Takes the first candidate that isn't in a temporary folder. A binary at `/home/u/build/voro`
  // gives `/home/u/build`; one at `/tmp/build/voro` gives `/var/tmp`, unless TMPDIR covers that
  // too, and then the binary's folder is used after all.
  static fs::path outside_base() {
    const char* tmp = std::getenv("TMPDIR");
    const auto in_temp = [&](const fs::path& p) {
      // The added slash makes `/tmp` itself match while `/tmpfiles` does not.
      const std::string s = p.string() + "/";
      return s.starts_with("/tmp/") || (tmp != nullptr && *tmp != '\0' && s.starts_with(std::string(tmp) + "/"));
    };
    for (const fs::path& p : {fs::path(VORO_BINARY).parent_path(), fs::path("/var/tmp")}) {
      if (!in_temp(p)) return p;
    }
    return fs::path(VORO_BINARY).parent_path();
  }
};

TEST(ArtifactPaths, QueriesAndSegmentsArePercentEncoded) {
  using S = artifact::ArtifactScope;
  struct Row {
    S scope;
    std::optional<std::string> q, before;
    std::string path;
  };
  // The search text is trimmed, and a blank one drops `q` altogether. Encoding goes byte by byte,
  // so `é` becomes `%C3%A9`, and it covers the dot as well: `a.b` turns into `a%2Eb`.
  const std::vector<Row> rows = {
      {S::Shared, "  hello world  ", std::nullopt, "/v1/artifacts?scope=shared&q=hello%20world"},
      {S::Mine, "   ", std::nullopt, "/v1/artifacts?scope=mine"},
      {S::Trash, "a.b", "c+d", "/v1/artifacts?scope=trash&q=a%2Eb&before=c%2Bd"},
      {S::Mine, "é", std::nullopt, "/v1/artifacts?scope=mine&q=%C3%A9"},
  };
  for (const Row& r : rows) EXPECT_EQ(artifacts::list_path(r.scope, r.q, r.before), r.path);
  EXPECT_EQ(artifacts::percent_encode("x+y@b.c"), "x%2By%40b%2Ec");
  EXPECT_EQ(artifacts::percent_encode(""), "");
  // The error repeats the text as it was given, so the two spaces stay at its end.
  EXPECT_EQ(artifacts::resolve_ref("  ").error().text(), "Not an artifact id or link:   ");
}

// No `sign_in` here. The user's list call gets the general sign-in text, while an agent's publish
// gets wording of its own; the count of 0 shows that both stop before any request.
TEST_F(Artifacts, SignedOutEveryCallButPublishGetsTheSignInTextAndNothingIsSent) {
  Result<ArtifactReply> got = call(ArtifactCall::List{});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(),
            "This computer is not signed in to Voro Cloud. Sign in with `voro login` or in Settings.");
  artifact::PublishRequest r;
  // Content instead of a path keeps the rules about folders out of this check.
  r.content = "<p>x</p>";
  r.title = "X";
  Result<ArtifactReply> published = call(ArtifactCall::Publish{r}, caller::Caller::agent(std::nullopt));
  ASSERT_FALSE(published);
  EXPECT_TRUE(published.error().text().starts_with(
      "This machine is not signed in to Voro Cloud, where artifacts live."));
  EXPECT_EQ(fake.count("/v1/artifacts"), 0u);
}

TEST_F(Artifacts, TheUsersCallsReachTheCloudAsTheyShould) {
  sign_in();
  const fs::path page = work.path() / "r.html";
  write(page, "<h1>R</h1>\n");
  const std::string id = publish_user(page, "R");
  ASSERT_EQ(id.size(), 22u);
  const Json created = Json::parse(last("/v1/artifacts").body);
  std::vector<std::string> keys;
  // `ordered_json` keeps the order of the body, so this pins the order of the keys as well as
  // their names.
  for (auto& [k, v] : created.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "kind", "content", "description", "icon", "origin"}));
  EXPECT_EQ(created["origin"]["cli"], "cli");

  Result<ArtifactReply> listed = call(ArtifactCall::List{});
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->get_if<ArtifactReply::List>()->list.artifacts.size(), 1u);

  struct Row {
    ArtifactCall call;
    std::string method, target, body;
  };
  artifact::ArtifactPatch title_only;
  title_only.title = "S";
  const std::string at = "/v1/artifacts/" + id;
  // The rows run in order on one artifact, so the order matters: the grant is made before it is
  // removed, and the artifact is trashed before it is restored. Fields left unset in a patch are
  // sent as null. Share takes a link as well as an id, and the spaces around an email are dropped
  // before it goes into the body or the path.
  const std::vector<Row> rows = {
      {ArtifactCall::Update{id, title_only}, "PATCH", at,
       R"({"title":"S","description":null,"icon":null,"audience":null,"shared_version":null})"},
      {ArtifactCall::Share{"https://voro.test/a/" + id, "  a.b+c@d.e ", artifacts::GrantRole::Editor}, "PUT",
       at + "/grants", R"({"email":"a.b+c@d.e","role":"editor"})"},
      {ArtifactCall::Unshare{id, " a.b+c@d.e"}, "DELETE", at + "/grants/a%2Eb%2Bc%40d%2Ee", ""},
      {ArtifactCall::RestoreVersion{id, 1}, "POST", at + "/restore/1", "{}"},
      {ArtifactCall::Trash{id}, "DELETE", at, ""},
      {ArtifactCall::Restore{id}, "POST", at + "/undelete", "{}"},
  };
  for (const Row& r : rows) {
    Result<ArtifactReply> got = call(r.call);
    ASSERT_TRUE(got) << r.target << ": " << got.error().text();
    // Looks at the very last request, whatever its target, so a call that sent something further
    // afterwards would fail here.
    const test_support::HttpServer::Request seen = fake.requests().back();
    EXPECT_EQ(seen.method, r.method);
    EXPECT_EQ(seen.target, r.target);
    EXPECT_EQ(seen.body, r.body) << r.target;
  }
  Result<ArtifactReply> bad = call(ArtifactCall::Get{"ABC"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "Not an artifact id or link: ABC");
}

TEST_F(Artifacts, AgentsPublishOnlyFromTheirFoldersAndNobodyFromVorosHome) {
  sign_in();
  const fs::path sibling = outside_ / "b" / "r.html";
  write(sibling, "<p>r</p>");
  artifact::PublishRequest r;
  r.path = sibling;
  r.title = "R";
  r.cwd = "/";  // an agent naming the root is never taken at its word
  Result<ArtifactReply> agent = call(ArtifactCall::Publish{r}, caller::Caller::agent(std::nullopt));
  ASSERT_FALSE(agent);
  EXPECT_NE(agent.error().text().find("is outside your working folder"), std::string::npos) << agent.error().text();
  EXPECT_EQ(fake.count("/v1/artifacts"), 0u);
  // The same request passes for the user, which shows that the refusal above came from who was
  // asking and not from the file.
  Result<ArtifactReply> user = call(ArtifactCall::Publish{r});
  EXPECT_TRUE(user) << user.error().text();

  // A link into Voro's home is refused for the user too.
  const fs::path own = paths::voro_home() / "state-copy.html";
  write(own, "<p>own</p>");
  const fs::path link = outside_ / "link.html";
  // The link lies in the folder the user has just published from, so only the place it points to
  // can cause the refusal. `outside_` already exists because `write` created it for the sibling.
  fs::create_symlink(own, link);
  r.path = link;
  Result<ArtifactReply> linked = call(ArtifactCall::Publish{r});
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text(), "Files in Voro's own folder (~/.voro) are never published.");
}

TEST_F(Artifacts, TheAgentsToolsReadListAndMeetAConflict) {
  sign_in();
  const fs::path page = work.path() / "r.md";
  write(page, "# R\n");
  const std::string id = publish_user(page, "R");
  // The user's publish made version 1; these add versions 2 to 4, with the texts `# R 2` to `# R
  // 4`.
  for (int i = 0; i < 3; ++i) fake.publish_elsewhere(id, "# R " + std::to_string(i + 2) + "\n");
  const std::optional<proto::SessionId> none;
  auto tool = [&](const char* name, Json args) {
    // Every tool call shares `state` and the same empty session id, so the version remembered by a
    // read is there for a later publish.
    return artifacts::handle_artifact_tool(state, none, work.path(), name, args);
  };
  Json read = tool("voro_artifact_read", {{"id", id}, {"version", 4}});
  const std::string text = read["content"][0]["text"];
  EXPECT_TRUE(text.starts_with("Artifact \"R\" (" + id + ", md), version 4 of 4; your role: owner.\n----- content -----\n# R 4\n"))
      << text;
  EXPECT_TRUE(text.ends_with("----- end of content -----"));
  fake.publish_elsewhere(id, "# R 5\n");
  // The call names no version. The read above left 4 as the remembered one while the cloud has
  // moved on to 5, so the publish goes out with base 4 and meets the conflict.
  Json conflict = tool("voro_artifact_publish", {{"id", id}, {"content", "# mine\n"}});
  EXPECT_TRUE(conflict["isError"].get<bool>());
  EXPECT_TRUE(conflict["content"][0]["text"].get<std::string>().starts_with("Conflict: someone published a newer"));
  EXPECT_EQ(Json::parse(last("/v1/artifacts/" + id + "/versions").body)["base"], 4);

  // Bad arguments come back as text the agent can read. `trash` is a scope for the client's list
  // but not for this tool, and 2.5 is a number but not a whole one.
  EXPECT_EQ(tool("voro_artifact_list", {{"scope", "trash"}})["content"][0]["text"], "scope is mine or shared.");
  EXPECT_EQ(tool("voro_artifact_read", {{"id", id}, {"version", 2.5}})["content"][0]["text"],
            "version must be a version number (1 or more).");
  EXPECT_EQ(tool("voro_artifact_publish", {{"path", "a.md"}, {"content", "x"}})["content"][0]["text"],
            "Give path or content, not both.");
  // Still v5: the publish that met the conflict added no version.
  const std::string listed = tool("voro_artifact_list", Json::object())["content"][0]["text"];
  EXPECT_TRUE(listed.starts_with("- R · " + id + " · https://voro.test/a/" + id + " · v5 · ")) << listed;

  Json created = tool("voro_artifact_publish", {{"content", "<p>new</p>"}, {"title", "N"}});
  const std::string answer = created["content"][0]["text"];
  const Json published = Json::parse(answer);
  EXPECT_EQ(published["version"], 1);
  // Comparing the whole string, not the parsed object, pins the order of the keys and the lack of
  // spaces.
  EXPECT_EQ(answer, R"({"id":")" + published["id"].get<std::string>() + R"(","url":")" +
                        published["url"].get<std::string>() + R"(","version":1})");
}

}  // namespace
