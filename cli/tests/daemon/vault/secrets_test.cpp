// The project secrets through a real daemon: what the files, the list, the
// clients and the black box hold after each change.
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/audit/log.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/vault/store.h"
#include "tests/support/audit_chain.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"

namespace {

namespace fs = std::filesystem;
using proto::ClientMsg;
using proto::ServerMsg;
using Projects = std::vector<vault::ProjectSecrets>;

// Uses lstat, so a symlink put in the place of a file shows its own mode and not its target's. The
// mask drops the file type but keeps the setuid, setgid and sticky bits, so a comparison with 0600
// also fails when one of those is set.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// What one change gave back. Both fields start empty, so a test can tell a refused change (error
// set, no broadcast) from a saved one (broadcast set, though perhaps with no projects in it).
struct Answer {
  std::optional<std::string> error;
  std::optional<Projects> broadcast;  // the Secrets event that came before the Pong
};

// gtest builds a new fixture for each test, so every test starts with a home and a daemon of its
// own. Members are built in the order they are declared, and that order matters: the terminal user
// first, then the home, then the project path taken from it, then the daemon.
class VaultDaemon : public testing::Test {
 protected:
  VaultDaemon() { fs::create_directories(project); }

  // Sends the request without waiting for a reply of its own, then a Ping on the same connection.
  // The Pong marks the end of the answer: a Secrets event seen before it is the broadcast, and an
  // Error in its place makes the request fail and fills `error`.
  Answer change(const std::vector<std::pair<std::string, std::string>>& set, const std::vector<std::string>& remove) {
    ClientMsg::SetSecrets request{project, {}, remove};
    // The pairs are a vector and not a map because their order shows: the audit text names the
    // secrets in the order of the request, while the files and lists have them sorted.
    for (const auto& [name, value] : set) request.set.emplace_back(name, auth::Secret{value});
    EXPECT_TRUE(daemon.connection().send(request).ok());
    Answer answer;
    Result<proto::Unit> pong = daemon.connection().request<proto::Unit>(
        ClientMsg::Ping{}, [&](ServerMsg& reply) -> std::optional<proto::Unit> {
          // Each Secrets event overwrites the one before, so after several only the last is kept.
          // Returning nullopt goes on reading.
          if (auto* secrets = reply.get_if<ServerMsg::Secrets>()) answer.broadcast = secrets->projects;
          if (reply.is<ServerMsg::Pong>()) return proto::Unit{};
          return std::nullopt;
        });
    if (!pong) {
      answer.error = pong.error().text();
      // The Pong still comes after the Error; the next change must not take it.
      for (;;) {
        Result<std::optional<ServerMsg>> next = daemon.connection().read();
        // A failed read or a closed connection also ends the loop, so a daemon that died cannot
        // hang the test here.
        if (!next || !*next || (*next)->is<ServerMsg::Pong>()) break;
      }
    }
    return answer;
  }

  // Takes the first Secrets message that arrives as the reply. A broadcast still unread on the
  // connection would be taken for it, which is why change() reads on to the Pong.
  Projects list() {
    Result<Projects> got = daemon.connection().request<Projects>(
        ClientMsg::ListSecrets{}, [](ServerMsg& reply) -> std::optional<Projects> {
          if (auto* secrets = reply.get_if<ServerMsg::Secrets>()) return secrets->projects;
          return std::nullopt;
        });
    EXPECT_TRUE(got.ok());
    return got.value_or(Projects{});
  }

  // The `what` of the black box's last record, the chain checked first.
  std::string last_audit_what() {
    EXPECT_EQ(test_support::verify_audit_chain(audit::dir()), "");
    std::vector<std::string> days = audit::list_days(audit::dir());
    // With no record at all the result is an empty string, so the comparison in the calling test
    // is what fails.
    if (days.empty()) return "";
    std::vector<std::string> lines = audit::read_lines(audit::dir(), days.back());
    auto record = audit::verify_line(lines.back());
    if (!record) return "";
    EXPECT_EQ(record->first.kind, audit::Kind::Secret);
    EXPECT_EQ(record->first.via, "app");
    EXPECT_EQ(record->first.project, project);
    // These changes come from a client and not from an agent's session, so the record must name
    // none.
    EXPECT_FALSE(record->first.session);
    return record->first.what;
  }

  // The name is worked out with the store's own project_key, so the tests find the file without
  // repeating how the key is made.
  fs::path entry() const { return home.path() / "secrets" / ("vault." + vault::project_key(project)); }

  // The daemon takes requests of a process on a terminal of the user's as the
  // user's own.
  struct OnTerminal {
    // Done in a member's constructor because the fixture's own constructor body runs only after
    // `daemon` is built, which would be too late.
    OnTerminal() { test_support::become_terminal_user(); }
  } on_terminal;
  test_support::TempHome home;
  // The last folder's name is what errors and audit records call the project, here with a space in
  // it.
  fs::path project = home.path() / "work" / "Shop App";
  test_support::LiveDaemon daemon{VORO_BINARY};
};

TEST_F(VaultDaemon, SavesListsAndDeletesDownToNothing) {
  // The spaces and the newline around the first value are there to be trimmed: the entry file
  // below must hold sk_live_0123456789 alone.
  Answer saved = change({{"STRIPE_KEY", "  sk_live_0123456789  \n"}, {"DB_URL", "postgres://u:p@h/db"}}, {});
  ASSERT_FALSE(saved.error) << *saved.error;
  ASSERT_TRUE(saved.broadcast);
  ASSERT_EQ(saved.broadcast->size(), 1u);
  EXPECT_EQ((*saved.broadcast)[0].names, (std::vector<std::string>{"DB_URL", "STRIPE_KEY"}));

  EXPECT_EQ(mode_of(home.path() / "secrets"), 0700u);
  EXPECT_EQ(mode_of(entry()), 0600u);
  // Compares the exact bytes: compact JSON, names sorted, values trimmed.
  EXPECT_EQ(home.read(entry().lexically_relative(home.path())),
            R"({"DB_URL":"postgres://u:p@h/db","STRIPE_KEY":"sk_live_0123456789"})");
  std::string listed = home.read("vault.json");
  // vault.json may hold names only, so even the beginning of a value must not be found in it.
  EXPECT_EQ(listed.find("sk_live"), std::string::npos);
  EXPECT_EQ(listed.find("postgres"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(listed)["projects"][project.native()],
            nlohmann::json({"DB_URL", "STRIPE_KEY"}));
  EXPECT_EQ(last_audit_what(), "Vault of Shop App: saved STRIPE_KEY, DB_URL");

  Projects projects = list();
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0].project, project);

  Answer emptied = change({}, {"STRIPE_KEY", "DB_URL"});
  ASSERT_FALSE(emptied.error) << *emptied.error;
  ASSERT_TRUE(emptied.broadcast);
  EXPECT_TRUE(emptied.broadcast->empty());
  // Deleting the last name removes the entry file itself, and the project's key goes from
  // vault.json too, leaving an empty object and not a project with an empty list.
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(nlohmann::json::parse(home.read("vault.json"))["projects"], nlohmann::json::object());
  EXPECT_TRUE(list().empty());
  EXPECT_EQ(last_audit_what(), "Vault of Shop App: deleted STRIPE_KEY, DB_URL");
}

TEST_F(VaultDaemon, ABadNameOrABlankValueChangesNothing) {
  ASSERT_FALSE(change({{"KEEP", "kept-value-1"}}, {}).error);
  // The raw bytes are kept, so the check after the loop would notice any rewrite that changed the
  // entry, not only a changed list of names.
  const std::string before = home.read(entry().lexically_relative(home.path()));
  struct Case {
    std::string name, value, error;
  };
  const Case cases[] = {
      {"1KEY", "value-1234",
       "1KEY is not a valid name: use letters, numbers and _, not starting with a number (like STRIPE_KEY)"},
      {"KEY-1", "value-1234",
       "KEY-1 is not a valid name: use letters, numbers and _, not starting with a number (like STRIPE_KEY)"},
      {"BLANK", " \t\n ", "BLANK has no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A good pair before the bad one is not saved either.
    Answer answer = change({{"FIRST", "first-value-1"}, {c.name, c.value}}, {});
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(*answer.error, c.error);
    EXPECT_FALSE(answer.broadcast);
  }
  EXPECT_EQ(home.read(entry().lexically_relative(home.path())), before);
  ASSERT_EQ(list().size(), 1u);
  EXPECT_EQ(list()[0].names, std::vector<std::string>{"KEEP"});
}

// The home is new, so neither an entry nor a list exists yet. The request still succeeds, writes
// vault.json and leaves an audit record for a name that was never there.
TEST_F(VaultDaemon, DeletingAnAbsentNameRewritesAndRecordsTheDeletionAlone) {
  Answer answer = change({}, {"NEVER_SET"});
  ASSERT_FALSE(answer.error) << *answer.error;
  ASSERT_TRUE(answer.broadcast);
  EXPECT_TRUE(answer.broadcast->empty());
  EXPECT_TRUE(fs::exists(home.path() / "vault.json"));
  EXPECT_EQ(last_audit_what(), "Vault of Shop App: deleted NEVER_SET");
}

TEST_F(VaultDaemon, ADamagedEntryFailsTheRequestAndStaysUntouched) {
  home.write(entry().lexically_relative(home.path()), "{not json");
  ::chmod(entry().c_str(), 0600);
  // The new pair has to be merged into what the entry already holds, so an entry that does not
  // parse fails the whole request. Starting again from an empty one would lose the other values.
  Answer answer = change({{"KEY", "a-new-value"}}, {});
  ASSERT_TRUE(answer.error);
  EXPECT_EQ(*answer.error, "Could not read the vault of Shop App");
  EXPECT_EQ(home.read(entry().lexically_relative(home.path())), "{not json");
}

TEST_F(VaultDaemon, AnUnreadableListKeepsTheOtherProjectsNames) {
  const fs::path other = home.path() / "work" / "other";
  fs::create_directories(other);
  {
    ClientMsg::SetSecrets request{other, {{"OTHER_KEY", auth::Secret{"other-value-1"}}}, {}};
    // The reply is not read here. It stays on the connection until the next change(), whose
    // callback reads past it on the way to the Pong.
    ASSERT_TRUE(daemon.connection().send(request).ok());
  }
  ASSERT_FALSE(change({{"A_KEY", "a-value-12"}}, {}).error);
  // Cuts the list off in the middle of an array, so it no longer parses and OTHER_KEY and A_KEY
  // cannot be read back from it. Both must still be in the list that the next change writes.
  home.write("vault.json", "{\"projects\": [");
  ASSERT_FALSE(change({{"B_KEY", "b-value-12"}}, {}).error);
  nlohmann::json projects = nlohmann::json::parse(home.read("vault.json"))["projects"];
  EXPECT_EQ(projects[other.native()], nlohmann::json({"OTHER_KEY"}));
  EXPECT_EQ(projects[project.native()], nlohmann::json({"A_KEY", "B_KEY"}));
  const std::string log = daemon.launcher().log();
  EXPECT_NE(log.find("vault.json is unreadable"), std::string::npos) << log;
  EXPECT_NE(log.find("line 1"), std::string::npos) << log;
  bool kept = false;
  // The end of the file name is not known beforehand, so the home is searched by prefix. The copy
  // must hold the damaged text byte for byte.
  for (const auto& e : fs::directory_iterator(home.path())) {
    if (e.path().filename().native().starts_with("vault.json.bad-")) {
      kept = home.read(e.path().filename()) == "{\"projects\": [";
    }
  }
  EXPECT_TRUE(kept);
}

}  // namespace
