// Each project's board: what a reader takes from the file, and notes posted
// from inside an agent's session through the tool server.
#include "cli/daemon/board/board.h"

#include <string>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"

namespace {

namespace fs = std::filesystem;
using proto::ClientMsg;
using proto::ServerMsg;

// Checks the board from two sides: the file reader, given hand-written lines, and a live daemon
// used by an agent's shell and by a client connection. The fixture tests write raw text where
// board::load looks and compare the texts that come back, so order, limit and skipped lines show
// directly. The live test posts with `mcp-call` inside a session, waits for the terminal to show
// the note, then asks the daemon for the same board. post_line escapes nothing, so its text must
// hold no quotes or backslashes.
std::string post_line(std::uint64_t at, const std::string& text) {
  return R"({"at":)" + std::to_string(at) + R"(,"from":null,"author":"You","text":")" + text + "\"}\n";
}

class Board : public ::testing::Test {
 protected:
  void write(const std::string& text) {
    home_.write(paths::board_dir(project_.path()).lexically_relative(home_.path()), text);
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const proto::BoardPost& p : board::load(project_.path())) out.push_back(p.text);
    return out;
  }

  test_support::TempHome home_;
  test_support::TempDir project_{"voro-project"};
};

TEST_F(Board, KeepsTheNewestSixtyNotesInFileOrder) {
  EXPECT_TRUE(texts().empty()) << "no board file";
  std::string lines;
  // The first note gets time 99 and the last 39, so sorting by time would reverse the list and
  // show up in the order checked below.
  for (int i = 1; i <= 61; ++i) lines += post_line(100 - i, "n" + std::to_string(i));  // times out of order
  // The broken line comes last and must not take one of the sixty places; if it did, the front
  // would be n3 instead of n2.
  write(lines + "{broken\n");
  std::vector<std::string> got = texts();
  ASSERT_EQ(60u, got.size());
  EXPECT_EQ("n2", got.front());
  EXPECT_EQ("n61", got.back());
}

TEST_F(Board, SkipsLinesThatAreNotNotesAndReadsTheRest) {
  // A missing "from", another key order and an unknown key are accepted. A time must be a whole
  // number, not negative and not a string; a repeated key, text after the closing brace, a missing
  // text or a malformed "from" costs that line alone.
  write(post_line(1, "plain") +
        R"({"at":2,"author":"a","text":"no from"})"
        "\n"
        R"({"text":"keys in any order","author":"a","at":3,"extra":[1]})"
        "\n"
        R"({"at":-4,"author":"a","text":"negative"})"
        "\n"
        R"({"at":4.5,"author":"a","text":"fraction"})"
        "\n"
        R"({"at":"5","author":"a","text":"string"})"
        "\n"
        R"({"at":6,"at":7,"author":"a","text":"twice"})"
        "\n"
        R"({"at":8,"author":"a","text":"trailing"} x)"
        "\n"
        R"({"at":9,"author":"a"})"
        "\n"
        "\n"
        R"({"at":10,"from":"not-a-uuid","author":"a","text":"bad from"})"
        "\n"
        R"({"at":11,"author":"a","text":"last, no line feed"} )");
  EXPECT_EQ((std::vector<std::string>{"plain", "no from", "keys in any order", "last, no line feed"}), texts());
}

TEST_F(Board, OneByteThatIsNotUtf8EmptiesTheWholeBoard) {
  // The byte 0xff never occurs in UTF-8. Unlike broken JSON, which loses only its own line, it
  // also takes the good notes before and after it.
  write(post_line(1, "fine") + "\xff\n" + post_line(2, "also fine"));
  EXPECT_TRUE(texts().empty());
}

TEST(BoardLive, AnAgentPostsFromItsSessionUnderItsNameAndReadsItBack) {
  test_support::become_terminal_user();
  test_support::TempHome home;
  test_support::TempDir project{"voro-project"};
  test_support::ScopedEnv no_session{"VORO_SESSION_ID", std::nullopt};
  {
    test_support::LiveDaemon daemon(VORO_BINARY);
    proto::CreateRequest request;
    request.agent.kind = proto::AgentKind::Shell;
    request.cwd = project.path();
    request.name = "scribe";
    request.cols = 200;
    request.rows = 30;
    Result<proto::SessionId> id = daemon.create(request);
    ASSERT_TRUE(id) << id.error().text();
    const std::string voro = VORO_BINARY;
    // The typed command never contains "scribe:", so its echo on the terminal cannot satisfy the
    // wait below; only the output of a tool call can.
    daemon.type(*id, "echo '{\"name\":\"voro_board_post\",\"arguments\":{\"text\":\"  tests are green  \"}}' | " +
                         voro + " mcp-call; echo '{\"name\":\"voro_board_read\",\"arguments\":{}}' | " + voro +
                         " mcp-call");
    ASSERT_TRUE(daemon.screen_shows(*id, "scribe: tests are green", std::chrono::seconds(60))) << daemon.capture(*id);
    auto read = daemon.connection().request<ServerMsg::Board>(
        ClientMsg{ClientMsg::ReadBoard{project.path()}}, [](ServerMsg& m) -> std::optional<ServerMsg::Board> {
          if (auto* b = m.get_if<ServerMsg::Board>()) return *b;
          return std::nullopt;
        });
    ASSERT_TRUE(read) << read.error().text();
    ASSERT_EQ(1u, read->posts.size());
    EXPECT_EQ("scribe", read->posts[0].author);
    EXPECT_EQ(*id, read->posts[0].from);
    // The blanks around the posted text are gone, while author and sender come from the session,
    // as the tool call named neither.
    EXPECT_EQ("tests are green", read->posts[0].text);

    // The user writes under "You"; an empty note is refused.
    auto posted = daemon.connection().request<bool>(ClientMsg{ClientMsg::PostToBoard{project.path(), std::nullopt, " \n "}},
                                                    [](ServerMsg&) { return std::optional<bool>(true); });
    // The callback would turn a message handed to it into success, so this holds only if the
    // request ends in an error. The text is not zero-length: blanks and a line feed alone count as
    // empty.
    ASSERT_FALSE(posted);
    EXPECT_EQ("The note is empty.", posted.error().text());
  }
  // Called after the inner scope has destroyed the daemon, since a session's holder can outlive
  // its daemon.
  holder::end_orphans();
}

}  // namespace
