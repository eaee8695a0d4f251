// The HTTP tool called through the gateway as an agent calls it: the
// project's saved requests in the listing, a saved request with a vault
// secret asked once and remembered per place, the secret filled in only
// for the server, the card and every answer masked, the audit entry; the
// refusals that send nothing; and the user's save into the project's file.
#include "cli/daemon/http/tool_call.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/access/caller.h"
#include "cli/daemon/gateway/catalogue.h"
#include "cli/daemon/permissions/permissions.h"
#include "cli/daemon/session/session.h"
#include "core/mcp/result.h"
#include "core/paths.h"
#include "core/proto/activity.h"
#include "core/vault/index.h"
#include "core/vault/state.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::HttpServer;

// Six U+2022 bullets, whatever the length of the value they replace: the 21 characters of kToken
// also become six.
const std::string kMask = "\u2022\u2022\u2022\u2022\u2022\u2022";
// The vault's value for TOKEN. The tests look for this exact text in answers, cards, answer bodies
// and audit files, so it must not turn up there by chance.
const std::string kToken = "tok-Zq81-secret-value";
// Five parent_path calls climb from this file through http, daemon, tests and cli to the
// repository root. Moving the file to another depth means changing their number, and the source
// tree must be there when the test runs.
const fs::path kFixture = fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path().parent_path() /
                          "core/tests/fixtures/http/project";

// Reads bytes as they are, so whole files can be compared. A file that cannot be opened gives an
// empty text, in which a search for something absent passes; pair such a check with one for text
// that must be there.
std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Answers the next question put to the user for `id` with `answer`, from
// its own thread, keeping what was asked.
class Answerer {
 public:
  // Starts the thread at once, so build it before the call that will ask: that call blocks the
  // test's own thread until the answer arrives.
  Answerer(const vorod::SessionHandle& session, std::uint8_t answer)
      : thread_([this, session, answer] {
          // Ends on a question, on stop_ or after 30 seconds; in the last case `asked` stays empty
          // and the test's check on it fails.
          if (!test_support::wait_until([&] { return vorod::permissions::is_waiting(session->id()) || stop_; },
                                        std::chrono::seconds(30))) {
            return;
          }
          // stop_ ends the wait above too, and then there is no question to answer.
          if (stop_) return;
          // The waiting mark and the session's info are read separately, so the request is awaited
          // in its own right before it is copied.
          test_support::wait_until([&] { return session->info().permission.has_value(); });
          asked = session->info().permission;
          // Delivered only after `asked` is filled: the answer lets the blocked call return, and
          // the test reads `asked` next.
          vorod::permissions::deliver_answer(session->id(), answer);
        }) {}
  // The thread uses this object's members, so it has to end before they do. Setting stop_ first
  // spares the rest of the 30 seconds when no question came.
  ~Answerer() {
    stop_ = true;
    thread_.join();
  }
  std::optional<permission::Request> asked;

 private:
  // Declared before thread_, as members are built in that order and the thread reads it from its
  // first moment.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One agent session in a copied project, a vault with two secrets for that project and a local
// server that echoes what it receives. Tests call the gateway directly, with no daemon process,
// and compare what the server got with what the agent, the card and the audit show.
class HttpTool : public ::testing::Test {
 protected:
  // The server starts in the initializer list because its port goes into the project's request
  // file in the body.
  HttpTool()
      : server([this](const HttpServer::Request& r) {
          // Counts what reaches the handler, so a test can prove that a refusal sent nothing.
          ++served;
          // The answer echoes the token it got, as a careless API does.
          return HttpServer::json("{\"got\":\"" + r.header("Authorization").value_or("") + "\",\"path\":\"" + r.target +
                                  "\"}");
        }) {
    // The folder name matters: the audit line for a saved request speaks of the collection of
    // shop.
    project = home.path() / "shop";
    // Tests write into the project, so they work on a copy and leave the fixture as it is.
    fs::copy(kFixture, project, fs::copy_options::recursive);
    std::ofstream(project / ".voro/requests.http", std::ios::binary | std::ios::trunc)
        << "@base = http://127.0.0.1:" << server.port()
        << "\n\n### Login\nPOST {{base}}/login\nAuthorization: Bearer {{secret:TOKEN}}\n"
           "Content-Type: application/json\n\n{\"user\": \"ana\"}\n";
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.agent.kind = proto::AgentKind::OpenCode;
    // Kept different from the project root, where .voro/requests.http lies.
    info.cwd = project / "docs";
    info.project = project;
    id = info.id;
    session = std::make_shared<vorod::Session>(info);
    {
      // The sessions map is guarded by sessions_mu; the braces give the lock back before the vault
      // is filled.
      std::lock_guard lock(state->sessions_mu);
      state->sessions[id] = session;
    }
    // API_KEY serves the test that widens an approval and the messages that list the project's
    // secrets.
    set_vault({{"TOKEN", kToken}, {"API_KEY", "key-Qp5-value"}});
  }
  // The vault state is shared by the whole process, so this project's entry is taken out before
  // the next test.
  ~HttpTool() override { set_vault({}); }

  // Replaces all the project's secrets. An empty map erases the entry instead of storing an empty
  // one.
  void set_vault(vault::Map secrets) {
    vault::VaultState copy;
    {
      std::lock_guard lock(vault::vault_mutex());
      if (secrets.empty()) {
        vault::vault_state().projects.erase(project);
      } else {
        vault::vault_state().projects[project] = secrets;
      }
      // Copied under the lock, so that reload gets one consistent state and runs with the mutex
      // released.
      copy = vault::vault_state();
    }
    vault::reload(copy);
  }

  // Goes through call_tool with the session as the caller and the arguments as JSON text, then
  // parses the whole result, error mark included. It blocks while a question is open, so a call
  // that asks needs an Answerer.
  Json call(const Json& arguments) {
    Json result = Json::parse(
        gateway::call_tool(state, caller::Caller::agent(id), std::nullopt, project, "voro_http", arguments.dump()));
    results.push_back(result);
    return result;
  }
  // Drops the error mark; use call where success or failure matters.
  std::string text_of(const Json& arguments) { return mcp::result_text(call(arguments)); }

  // Joins all files below an audit folder of the temporary home, in no fixed order, so search the
  // result for pieces and do not compare it whole. With no audit file it is empty.
  std::string audit_text() {
    std::string out;
    for (const auto& file : fs::recursive_directory_iterator(home.path())) {
      if (file.is_regular_file() && file.path().string().find("/audit/") != std::string::npos) {
        out += file_text(file.path());
      }
    }
    return out;
  }

  // First member, so it is built before and removed after all that uses paths below it.
  test_support::TempHome home;
  // Must come before server, whose handler increments it. Atomic because the handler's thread and
  // the test's may differ.
  std::atomic<int> served{0};
  HttpServer server;
  fs::path project;
  vorod::StateHandle state = std::make_shared<vorod::DaemonState>();
  proto::SessionId id;
  vorod::SessionHandle session;
  std::vector<Json> results;
};

// The listing depends on the context: the same project is listed once with a session and once
// without, and the tool appears only in the first.
TEST_F(HttpTool, ListsTheProjectsSavedRequestsForAnAgent) {
  const gateway::ToolContext ctx = gateway::tool_context(*state, id, project);
  std::optional<Json> found;
  // `found` takes a copy, because the parsed array is gone once the loop ends.
  for (const Json& tool : Json::parse(gateway::catalogue(state, ctx))) {
    if (tool["name"] == "voro_http") found = tool;
  }
  ASSERT_TRUE(found);
  const std::string description = (*found)["description"];
  EXPECT_NE(description.find(" Saved requests of the project (run with name): Login; Build check; "),
            std::string::npos)
      << description;
  // A second saved request called Login is told apart by a prefix. The leading "; " shows that it
  // is an entry of its own.
  EXPECT_NE(description.find("; api · Login; "), std::string::npos) << description;
  EXPECT_TRUE((*found)["inputSchema"]["properties"].contains("name"));
  // Nobody's listing has it: the tool works only inside an agent.
  const gateway::ToolContext nobody = gateway::tool_context(*state, std::nullopt, project);
  EXPECT_EQ(gateway::catalogue(state, nobody).find("\"voro_http\""), std::string::npos);
}

// Four calls go through one session: Login is asked and allowed, its repeat runs unasked, the next
// port is denied, and a second secret at the first place is asked again. Approvals are kept per
// host and port with a set of secret names, so the server ends with three requests and the session
// with one approval.
TEST_F(HttpTool, AsksOnceForASecretThenRemembersThePlace) {
  Json first;
  std::optional<permission::Request> asked;
  {
    // Has to exist before the call, which waits for it.
    Answerer yes(session, vorod::permissions::kAllow);
    first = call({{"name", "Login"}});
    // Copied out before the Answerer goes with this block.
    asked = yes.asked;
  }
  ASSERT_TRUE(asked);
  // A place is host and port, with neither scheme nor path; this is why another path on the same
  // server shares the approval.
  const std::string place = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(asked->sentence, "Will send TOKEN to " + place);
  EXPECT_EQ(asked->subject, "POST http://" + place + "/login");
  EXPECT_EQ(asked->risk, permission::Risk::Medium);
  EXPECT_EQ(asked->undo, permission::Undo::No);
  EXPECT_TRUE(asked->held);

  const std::string text = mcp::result_text(first);
  EXPECT_FALSE(mcp::is_error(first)) << text;
  // Only the start is compared; what follows the last dot is left open.
  EXPECT_TRUE(text.starts_with("POST http://" + place + "/login → 200 OK · ")) << text;
  // The server got the value; the agent reads six bullets in its place.
  ASSERT_EQ(server.requests().size(), 1u);
  // The placeholder was replaced inside the header, with the text around it kept.
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer " + kToken);
  EXPECT_EQ(text.find(kToken), std::string::npos) << text;
  // The server echoed the real header, so the bullets prove that the answer itself is masked,
  // beyond the request the agent wrote.
  EXPECT_NE(text.find("Bearer " + kMask), std::string::npos) << text;

  // The card keeps the placeholder and the masked answer.
  const std::size_t at = text.find("(card ");
  ASSERT_NE(at, std::string::npos) << text;
  // "(card " has 6 characters, so the id starts at at + 6 and is 12 characters long.
  const std::string card_id = text.substr(at + 6, 12);
  const fs::path card = paths::voro_home() / "sessions" / id.text() / "http" / (card_id + ".json");
  const std::string card_text = file_text(card);
  // The two searches that must succeed also prove that the card was read, which gives the absence
  // check below its worth.
  EXPECT_NE(card_text.find("{{secret:TOKEN}}"), std::string::npos) << card;
  EXPECT_NE(card_text.find(kMask), std::string::npos) << card_text;
  EXPECT_EQ(card_text.find(kToken), std::string::npos) << card_text;

  const std::string audit = audit_text();
  EXPECT_NE(audit.find("HTTP · POST http://" + place + "/login"), std::string::npos) << audit;
  EXPECT_NE(audit.find("\"tool\":\"voro_http\""), std::string::npos) << audit;
  EXPECT_NE(audit.find("\"result\":\"200\""), std::string::npos) << audit;
  EXPECT_EQ(audit.find(kToken), std::string::npos);

  // Again: no question.
  EXPECT_FALSE(mcp::is_error(call({{"name", "login"}})));
  // The name was written in lower case and still found Login. No Answerer was running, so the call
  // can only have come back because nothing was asked.
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(http::approvals_of(id).size(), 1u);

  // The next port is another place: asked again, and a denial sends nothing.
  const std::string other = "http://127.0.0.1:" + std::to_string(server.port() + 1) + "/login";
  {
    // Nothing has to listen on the next port: the denial comes before any connection.
    Answerer no(session, vorod::permissions::kDeny);
    Json denied = call({{"url", other}, {"headers", {{"Authorization", "Bearer {{secret:TOKEN}}"}}}});
    ASSERT_TRUE(no.asked);
    EXPECT_TRUE(mcp::is_error(denied));
    EXPECT_EQ(mcp::result_text(denied), "The user did not allow the request to 127.0.0.1:" +
                                            std::to_string(server.port() + 1) +
                                            "; nothing was sent. Do not try to reach it another way; ask how they "
                                            "prefer to proceed.");
  }
  EXPECT_EQ(server.requests().size(), 2u);
  // A denial is not remembered as an approval.
  EXPECT_EQ(http::approvals_of(id).size(), 1u);

  // A second secret at the allowed place is asked again; the entry widens.
  {
    // TOKEN is already allowed here but API_KEY is not, so the question returns and names both, in
    // alphabetical order although the headers have TOKEN first.
    Answerer yes(session, vorod::permissions::kAllow);
    Json both = call({{"url", server.url("/both")},
                      {"method", "GET"},
                      {"headers", {{"Authorization", "{{secret:TOKEN}}"}, {"X-Key", "{{secret:API_KEY}}"}}}});
    ASSERT_TRUE(yes.asked);
    EXPECT_EQ(yes.asked->sentence, "Will send API_KEY and TOKEN to " + place);
    // A GET leaves nothing to undo, where the POST above gave Undo::No.
    EXPECT_EQ(yes.asked->undo, permission::Undo::Nothing);
    EXPECT_FALSE(mcp::is_error(both));
  }
  // Still one entry: the place is the key, and the new name joined its set.
  ASSERT_EQ(http::approvals_of(id).size(), 1u);
  EXPECT_EQ(http::approvals_of(id)[0].second, (std::set<std::string>{"API_KEY", "TOKEN"}));

  // Every run left its mark in the session's activity.
  int runs = 0;
  for (const proto::ActivityEntry& entry : session->activity()) {
    // get_if gives null for entries of another kind, which are skipped.
    if (auto* run = entry.kind.get_if<proto::ActivityKind::ToolRun>()) {
      ++runs;
      EXPECT_TRUE(run->tool.starts_with("HTTP · ")) << run->tool;
    }
  }
  // Login, its repeat and the GET with two secrets; the denied call left no run.
  EXPECT_EQ(runs, 3);
}

// The rows use no Answerer, so each refusal has to come before a question as well as before the
// request.
TEST_F(HttpTool, RefusesBeforeSendingAnything) {
  struct Case {
    const char* name;
    Json arguments;
    std::string want;
  };
  // Each row stops at a different check and is compared with the full text. The last one also
  // fixes the order of the saved names and shows that a request without a name is listed by method
  // and path, as in POST /form.
  const Case cases[] = {
      {"openapi without its base", {{"name", "listPets"}},
       "The url has a variable with no value ({{baseUrl}}); replace it with the address."},
      {"unknown secret", {{"url", server.url("/x")}, {"headers", {{"X-Key", "{{secret:KEY}}"}}}},
       "There is no secret KEY in the vault; this project's: API_KEY, TOKEN."},
      {"header name with a space", {{"url", server.url("/x")}, {"headers", {{"a b", "1"}}}}, "Invalid header: a b."},
      {"no url", {{"method", "GET"}}, "url is missing (or the name of a saved request)."},
      {"unknown saved request", {{"name", "Nope"}},
       "There is no saved request called \"Nope\"; the project's: Login; Build check; Create user; POST /form; api · "
       "Login; Health; listPets; POST /pets; PUT /pets/{id}; DELETE /pets/{id}."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json result = call(c.arguments);
    EXPECT_TRUE(mcp::is_error(result));
    EXPECT_EQ(mcp::result_text(result), c.want);
  }
  // With the entry gone, the message says so instead of listing names. The next call has its
  // placeholder in the body, which is searched as the headers are.
  set_vault({});
  EXPECT_EQ(text_of({{"url", server.url("/x")}, {"body", "{{secret:TOKEN}}"}}),
            "There is no secret TOKEN in the vault; this project has no secrets in the vault.");
  // Outside an agent, or for a session that is gone.
  Json result = Json::parse(gateway::call_tool(state, caller::Caller::unknown(), id, project, "voro_http",
                                               Json{{"url", server.url("/")}}.dump()));
  // The session id is passed here, yet the call is refused: the caller decides who is asking, not
  // that argument.
  EXPECT_EQ(mcp::result_text(result), "voro_http only works inside an Voro agent.");
  // Checked twice, by the handler's own count and by the server's record.
  EXPECT_EQ(served.load(), 0);
  EXPECT_TRUE(server.requests().empty());
}

// No secret and a local address, so the calls run without an Answerer. The rest is about three
// ways of shortening: by characters, by size received and by number of list items.
TEST_F(HttpTool, RunsALocalRequestWithoutSecretsAtOnceAndCutsLongAnswers) {
  // A server of its own, since the fixture's one answers each request with the same small echo.
  HttpServer local([](const HttpServer::Request& r) {
    if (r.target == "/long") return HttpServer::Response{200, {{"Content-Type", "text/plain"}}, std::string(7000, 'x')};
    if (r.target == "/huge") return HttpServer::Response{200, {{"Content-Type", "text/plain"}}, std::string(2 << 20, 'y')};
    Json items = Json::array();
    for (int i = 0; i < 1000; ++i) items.push_back(i);
    return HttpServer::json(items.dump());
  });
  const std::string long_text = text_of({{"url", local.url("/long")}});
  // 5999 letters and the ellipsis make 6000 characters; the next check shows that no 6000th letter
  // slipped through.
  EXPECT_NE(long_text.find(std::string(5999, 'x') + "…"), std::string::npos);
  EXPECT_EQ(long_text.find(std::string(6000, 'x')), std::string::npos);
  EXPECT_NE(long_text.find("(body cut; 7000 characters in total)"), std::string::npos) << long_text.substr(0, 200);
  // 2 << 20 is 2,097,152 bytes, more than is kept, so the note gives no total.
  const std::string huge = text_of({{"url", local.url("/huge")}});
  EXPECT_TRUE(huge.ends_with("… (response larger than Voro keeps)")) << huge.substr(huge.size() - 200);
  const std::string items = text_of({{"url", local.url("/items")}});
  // 1000 items less the 980 left out means that 20 are shown.
  EXPECT_NE(items.find("… +980 itens (1000 no total)"), std::string::npos) << items;
  EXPECT_EQ(local.requests().size(), 3u);
  EXPECT_FALSE(vorod::permissions::is_waiting(id));
}

// The user's own call takes another way in, handle_client_call. It fills in and masks secrets as
// the tool does, but without a question, an audit entry or an approval.
TEST_F(HttpTool, AClientCallOfTheUserIsNeverAskedNorAudited) {
  http::HttpRequest request{"GET", server.url("/me"), {{"Authorization", "Bearer {{secret:TOKEN}}"}}, std::nullopt};
  Result<http::HttpCall> call = http::handle_client_call(*state, id, request, true);
  ASSERT_TRUE(call) << call.error().text();
  EXPECT_EQ(call->status, 200);
  // The returned call keeps the request as written, with the placeholder.
  EXPECT_EQ(call->request.headers[0].second, "Bearer {{secret:TOKEN}}");
  EXPECT_EQ(call->body.find(kToken), std::string::npos) << call->body;
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer " + kToken);
  EXPECT_EQ(audit_text().find("voro_http"), std::string::npos);
  // What the user sends does not open the place to the agent.
  EXPECT_TRUE(http::approvals_of(id).empty());
  // A random id stands for a session that has ended; the call fails before a request is made.
  Result<http::HttpCall> gone = http::handle_client_call(*state, proto::SessionId::random(), request, true);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "That agent no longer exists in Voro.");
}

// handle_save works on the project's file alone, without a session. Good saves are compared at the
// end of the file, refused ones by its whole text.
TEST_F(HttpTool, SavesARequestUnlessItHoldsASecretsValue) {
  const fs::path file = project / ".voro/requests.http";
  const http::HttpRequest health{"GET", server.url("/health"), {}, std::nullopt};
  // The spaces around the name are trimmed, as the heading below shows.
  ASSERT_TRUE(http::handle_save(project, " Health ", health));
  std::string text = file_text(file);
  EXPECT_TRUE(text.ends_with("{\"user\": \"ana\"}\n\n### Health\nGET " + server.url("/health") + "\n")) << text;
  // Saving under a name already in use writes the request at the end, so Login now follows Health.
  ASSERT_TRUE(http::handle_save(project, "Login", health));
  text = file_text(file);
  EXPECT_TRUE(text.ends_with("### Health\nGET " + server.url("/health") + "\n\n### Login\nGET " +
                             server.url("/health") + "\n"))
      << text;
  EXPECT_NE(audit_text().find("Saved the request “Health” to the collection of shop"), std::string::npos);
  // The tool servers are told to list the tools again.
  EXPECT_TRUE(fs::exists(paths::voro_home() / "mcp" / "generation"));

  // The value sits inside a longer body and is still found. The error names the secret and its
  // placeholder, not the value.
  Status leaked = http::handle_save(project, "Leak", {"POST", server.url("/x"), {}, "token=" + kToken});
  ASSERT_FALSE(leaked);
  EXPECT_EQ(leaked.error().text(),
            "could not save the request: it holds the value of the secret TOKEN; write {{secret:TOKEN}} instead");
  // A refused save leaves the file byte for byte as it was.
  EXPECT_EQ(file_text(file), text);
  // A name of spaces only is empty once trimmed.
  Status unnamed = http::handle_save(project, " ", health);
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().text(), "could not save the request: the name cannot be empty");
  EXPECT_EQ(file_text(file), text);
}

}  // namespace
