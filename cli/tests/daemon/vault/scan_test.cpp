// Stored secrets never show: values stored with `voro secrets set` (or
// planted in a damaged store before the daemon starts) are printed by a
// session in every awkward way a terminal allows, put in the cards it shows
// through `voro_show` (a table and a diagram) and written in an agent's
// transcript line, and afterwards no file of the home (but the store), no
// stream a client receives (the chat included) and no log holds one, raw or
// JSON-escaped; nor does a permission request whose command holds one.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/voro_run.h"
#include "core/audit/log.h"
#include "core/proto/client_msg.h"
#include "core/proto/codec.h"
#include "core/proto/server_msg.h"
#include "core/runner.h"
#include "core/times.h"
#include "core/vault/index.h"
#include "core/vault/store.h"
#include "tests/support/audit_chain.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using proto::ClientMsg;
using proto::ServerMsg;
using test_support::wait_until;

using test_support::kPatience;
constexpr int kCols = 100;

struct Secret {
  std::string name;
  std::string value;
};

// A quote and a backslash; non-ASCII; a 40-character token; two plain ones.
const std::vector<Secret> kProjectSecrets = {
    {"QUOTED", "pa\"ss\\word-XYZ12"},
    {"GREEK", "cl\xc3\xa9-\xc3\xb1\x61nd\xc3\xba-\xce\xa9\xce\xb1\xce\xb2-77"},
    {"TOKEN", "tok0123456789abcdefghijklmnopqrstuvwxyzA"},
    {"DB_PASS", "hunter2-database-pass"},
    {"STRIPE_KEY", "sk-live-ZZ9876543210"},
};
const std::string kToolServerValue = "mcp-token-AAAA1111BBBB";

std::vector<std::string> all_values() {
  std::vector<std::string> out;
  for (const auto& s : kProjectSecrets) out.push_back(s.value);
  out.push_back(kToolServerValue);
  return out;
}

std::string json_escaped(const std::string& value) {
  std::string quoted = nlohmann::json(value).dump();
  return quoted.substr(1, quoted.size() - 2);
}

std::string bullets(const std::string& value) {
  std::string out;
  for (unsigned char c : value) {
    if ((c & 0xC0) != 0x80) out += "\u2022";
  }
  return out;
}

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The `voro_show` calls of the session: a table and a Mermaid diagram.
std::vector<nlohmann::json> show_calls() {
  const std::string& quoted = kProjectSecrets[0].value;
  const std::string& token = kProjectSecrets[2].value;
  const std::string& pass = kProjectSecrets[3].value;
  return {
      {{"name", "voro_show"},
       {"arguments",
        {{"title", "Keys " + token},
         {"kind", "table"},
         {"columns", nlohmann::json::array({"name", "value"})},
         {"rows", nlohmann::json::array({nlohmann::json::array({"db", pass}),
                                         nlohmann::json::array({"quoted", "pw=" + quoted})})}}}},
      {{"name", "voro_show"},
       {"arguments",
        {{"title", "Flow"},
         {"diagram", "graph TD; A[" + kProjectSecrets[1].value + "]-->B[" + kToolServerValue + "]"},
         {"caption", "uses " + kProjectSecrets[4].value}}}},
  };
}

// The session's program: prints each value whole, in two writes with a wait
// between them (until the test creates go<N>), wrapped at the right edge,
// cut by a colour sequence and JSON-escaped; then half of one followed by
// another whole; then asks permission to run a command that holds a value
// (through the hook); then echoes each line it reads until "bye", and once the
// test creates "end" prints a value and ends.
std::string printing_script() {
  std::string s = "printf '%s\\n' 'printing'\n";
  for (std::size_t i = 0; i < kProjectSecrets.size() + 1; ++i) {
    const std::string v = i < kProjectSecrets.size() ? kProjectSecrets[i].value : kToolServerValue;
    const std::string n = std::to_string(i);
    const std::size_t half = v.size() / 2;
    s += "printf '%s\\n' " + shell_quoted("whole" + n + ": " + v) + "\n";
    s += "printf '%s' " + shell_quoted("split" + n + ": " + v.substr(0, half)) + "\n";
    s += "while [ ! -e go" + n + " ]; do sleep 0.02; done\n";
    s += "printf '%s\\n' " + shell_quoted(v.substr(half)) + "\n";
    s += "printf '%s\\n' " + shell_quoted(std::string(kCols - 4, 'w') + v) + "\n";
    s += "printf '%s\\033[31m%s\\033[0m\\n' " + shell_quoted("colour" + n + ": " + v.substr(0, 3)) + " " +
         shell_quoted(v.substr(3)) + "\n";
    s += "printf '%s\\n' " + shell_quoted("{\"json" + n + "\":\"" + json_escaped(v) + "\"}") + "\n";
  }
  const std::string& a = kProjectSecrets[3].value;
  s += "printf '%s\\n' " + shell_quoted("last: " + a.substr(0, a.size() / 2) + kProjectSecrets[4].value) + "\n";
  // It asks, as an agent's hook does, to run a command that holds a value.
  const std::string asked = nlohmann::json{{"hook_event_name", "PermissionRequest"},
                                           {"tool_name", "Bash"},
                                           {"tool_input", {{"command", "deploy --token " + kProjectSecrets[2].value}}}}
                                .dump();
  s += "printf '%s' " + shell_quoted(asked) + " | " + shell_quoted(VORO_BINARY) + " hook claude\n";
  // It shows two cards through the tool server, a table and a diagram, with
  // values in their title, cells and code.
  for (const nlohmann::json& call : show_calls()) {
    s += "printf '%s' " + shell_quoted(call.dump()) + " | " + shell_quoted(VORO_BINARY) + " mcp-call\n";
    s += "echo\n";
  }
  s += "printf '%s\\n' 'all printed'\n";
  s += "while read -r line; do printf 'got %s\\n' \"$line\"; [ \"$line\" = bye ] && break; done\n";
  // Printed while no daemon runs, so that it ends in the holder's tail.bin.
  s += "while [ ! -e end ]; do sleep 0.02; done\n";
  s += "printf '%s\\n' " + shell_quoted("last words: " + kProjectSecrets[0].value) + "\n";
  return s;
}

class Daemon : public test_support::LiveDaemon {
 public:
  Daemon() : LiveDaemon(VORO_BINARY) {}

  bool screen_shows(const proto::SessionId& id, const std::string& text) {
    return LiveDaemon::screen_shows(id, text, kPatience);
  }

  // The session's whole chat as a client watching it gets it first, as JSON
  // text; empty when there is no answer. Changes pushed since an earlier
  // call are passed over.
  std::string chat(const proto::SessionId& id) {
    auto got = connection().request<std::string>(ClientMsg::GetChat{id, true}, [](const ServerMsg& m) {
      auto* c = m.get_if<ServerMsg::Chat>();
      return c && c->reset ? std::optional(proto::to_json_text(*c, json::Layout::Compact).value_or(""))
                           : std::nullopt;
    });
    return got ? *got : std::string();
  }

  std::string attach_snapshot(const proto::SessionId& id) {
    auto got = connection().request<std::string>(ClientMsg::Attach{id, kCols, 30}, [](const ServerMsg& m) {
      auto* s = m.get_if<ServerMsg::Snapshot>();
      return s ? std::optional(std::string(s->data.begin(), s->data.end())) : std::nullopt;
    });
    return got ? *got : std::string();
  }
};

// Every place of `text` where a value or its JSON-escaped form shows.
std::vector<std::string> leaks(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& v : all_values()) {
    if (text.find(v) != std::string::npos) out.push_back(v);
    if (text.find(json_escaped(v)) != std::string::npos) out.push_back(json_escaped(v));
  }
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SecretScan : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    ASSERT_TRUE(vault::write_file(vault::secrets_dir(), "mcp.example", "{\"token\":\"" + kToolServerValue + "\"}"));
    project_.write("print.sh", printing_script());
  }

  // The project's values written straight into the store, as a daemon
  // finds them when it starts.
  void plant_in_store() {
    vault::Map map;
    vault::VaultList list;
    for (const auto& s : kProjectSecrets) {
      map[s.name] = s.value;
      list.projects[project_.path()].push_back(s.name);
    }
    ASSERT_TRUE(vault::store(vault::secrets_dir(), "vault." + vault::project_key(project_.path()), map));
    ASSERT_TRUE(vault::write_list(vault::list_path(), list));
  }

  // The project's values stored the way a user does, with the daemon running.
  void store_with_command() {
    for (const auto& s : kProjectSecrets) {
      voro_run::Ran set =
          voro_run::run_with_input({"secrets", "set", s.name, "--project", project_.path().string()}, s.value);
      ASSERT_EQ(set.code, 0) << set.err;
      EXPECT_EQ(set.out.rfind(s.name + " stored in ", 0), 0u) << set.out;
    }
  }
  void TearDown() override { holder::end_orphans(); }

  // Runs `voro args...` against the home's daemon; its output.
  std::string voro(std::vector<std::string> args) {
    Result<runner::Finished> done = runner::run({.program = VORO_BINARY, .args = std::move(args), .timeout = 30s});
    if (!done) {
      ADD_FAILURE() << done.error().text();
      return {};
    }
    EXPECT_EQ(done->code, 0) << done->err;
    return done->out + done->err;
  }

  void expect_no_leak(const std::string& where, const std::string& text) {
    for (const std::string& v : leaks(text)) ADD_FAILURE() << where << " holds " << v;
  }

  void expect_home_clean() {
    for (const auto& e : fs::recursive_directory_iterator(home_.path())) {
      if (!e.is_regular_file()) continue;
      const fs::path rel = e.path().lexically_relative(home_.path());
      if (*rel.begin() == "secrets") continue;
      expect_no_leak(rel.string(), read_file(e.path()));
    }
  }

  // The output events of the session's recording, joined.
  std::string recorded_output(const proto::SessionId& id) {
    std::string out;
    std::ifstream in(home_.path() / "sessions" / id.text() / "session.cast");
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      auto event = nlohmann::json::parse(line, nullptr, false);
      if (event.is_array() && event.size() == 3 && event[1] == "o") out += event[2].get<std::string>();
    }
    return out;
  }

  // Runs the whole scan on this home; `log_has` must each show in the log.
  void scan(const std::vector<std::string>& log_has = {}, bool with_command = false) {
    std::optional<Daemon> daemon;
    daemon.emplace();
    if (with_command) {
      store_with_command();
      if (HasFatalFailure()) return;
    }
    proto::CreateRequest request;
    request.agent.kind = proto::AgentKind::Custom;
    request.agent.command = "exec sh '" + (project_.path() / "print.sh").string() + "'";
    request.cwd = project_.path();
    request.cols = kCols;
    request.rows = 30;
    auto created = daemon->create(request);
    ASSERT_TRUE(created) << created.error().text();
    const proto::SessionId id = *created;
    for (std::size_t i = 0; i < kProjectSecrets.size() + 1; ++i) {
      const std::string n = std::to_string(i);
      ASSERT_TRUE(daemon->screen_shows(id, "split" + n + ":")) << daemon->capture(id);
      project_.write("go" + n, "");
    }
    ASSERT_TRUE(daemon->screen_shows(id, "all printed")) << daemon->capture(id);
    ASSERT_TRUE(wait_until([&] { return daemon->info(id) && daemon->info(id)->permission; }, kPatience));
    // Both cards are stored, masked.
    std::vector<std::string> cards;
    for (const auto& e : fs::directory_iterator(home_.path() / "sessions" / id.text() / "shows"))
      if (e.path().extension() == ".json") cards.push_back(read_file(e.path()));
    ASSERT_EQ(cards.size(), 2u) << daemon->capture(id);
    for (const std::string& card : cards) EXPECT_NE(card.find(vault::kMaskText), std::string::npos) << card;

    voro({"send", id.text(), kProjectSecrets[4].value});
    ASSERT_TRUE(daemon->screen_shows(id, "got ")) << daemon->capture(id);


    const std::string screen = daemon->capture(id);
    expect_no_leak("the screen", screen);
    // One bullet per character, wherever the value was printed whole.
    EXPECT_NE(screen.find("whole2: " + bullets(kProjectSecrets[2].value)), std::string::npos) << screen;
    EXPECT_NE(screen.find("whole1: " + bullets(kProjectSecrets[1].value)), std::string::npos) << screen;
    expect_no_leak("voro capture", voro({"capture", id.text()}));
    expect_no_leak("voro log", voro({"log", id.text()}));
    expect_no_leak("voro ls --json", voro({"ls", "--json"}));
    expect_no_leak("an attached client's snapshot", daemon->attach_snapshot(id));

    // A restart: the session is adopted, its screen and recording kept.
    ASSERT_TRUE(daemon->launcher().stop());
    daemon.reset();
    daemon.emplace();
    ASSERT_TRUE(daemon->screen_shows(id, "all printed")) << daemon->capture(id);
    expect_no_leak("the screen after a restart", daemon->capture(id));

    // The program's last words, printed while no daemon runs, come from the
    // holder's tail.bin: masked on adoption, and the file removed.
    daemon->type(id, "bye");
    ASSERT_TRUE(daemon->screen_shows(id, "got bye")) << daemon->capture(id);
    ASSERT_TRUE(daemon->launcher().stop());
    daemon.reset();
    const fs::path folder = home_.path() / "sessions" / id.text();
    project_.write("end", "");
    ASSERT_TRUE(wait_until([&] { return fs::exists(folder / "tail.bin"); }, kPatience));
    daemon.emplace();
    ASSERT_TRUE(daemon->screen_shows(id, "last words: ")) << daemon->capture(id);
    const std::string last = daemon->capture(id);
    expect_no_leak("the screen after the last words", last);
    EXPECT_NE(last.find("last words: " + bullets(kProjectSecrets[0].value)), std::string::npos) << last;
    EXPECT_FALSE(fs::exists(folder / "tail.bin"));
    ASSERT_TRUE(daemon->launcher().stop());
    const std::string log = daemon->launcher().log();
    daemon.reset();

    const std::string recorded = recorded_output(id);
    EXPECT_NE(recorded.find("whole2: " + bullets(kProjectSecrets[2].value)), std::string::npos);
    EXPECT_NE(recorded.find("\x1b[31m"), std::string::npos);
    expect_home_clean();
    for (const std::string& line : log_has) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }

  test_support::TempHome home_;
  test_support::TempDir project_{"voro-project"};
};

TEST_F(SecretScan, NoValueShowsAnywhere) {
  // Stored with `voro secrets set` while the daemon runs; the restart then
  // loads them from the store.
  scan({"5 project secrets of 1 projects loaded"}, /*with_command=*/true);
}

TEST_F(SecretScan, ATranscriptLineReachesTheChatMasked) {
  plant_in_store();
  test_support::TempDir user_home("voro-scan-home");
  test_support::ScopedEnv home_env("HOME", user_home.path().string());
  test_support::ScopedEnv shell_env("SHELL", std::string("/bin/sh"));
  // A Claude Code that reports its transcript through its hook, then waits.
  const fs::path transcript = project_.path() / "transcript.jsonl";
  const std::string hook = nlohmann::json{{"hook_event_name", "SessionStart"},
                                          {"session_id", "abc"},
                                          {"transcript_path", transcript.string()}}
                               .dump();
  const fs::path claude = user_home.write(".local/bin/claude", "#!/bin/sh\nprintf '%s' " + shell_quoted(hook) + " | " +
                                                                  shell_quoted(VORO_BINARY) + " hook claude\n: > " +
                                                                  shell_quoted((project_.path() / "hooked").string()) +
                                                                  "\nexec sleep 600\n");
  fs::permissions(claude, fs::perms::owner_all);

  Daemon daemon;
  proto::CreateRequest request;
  request.agent.kind = proto::AgentKind::Claude;
  request.cwd = project_.path();
  request.cols = kCols;
  request.rows = 30;
  auto created = daemon.create(request);
  ASSERT_TRUE(created) << created.error().text();
  ASSERT_TRUE(wait_until([&] { return fs::exists(project_.path() / "hooked"); }, kPatience)) << daemon.capture(*created);

  std::string said = "keys";
  for (const std::string& v : all_values()) said += " " + v;
  const nlohmann::json line = {{"timestamp", "2025-06-01T10:00:00Z"},
                               {"type", "user"},
                               {"uuid", "u1"},
                               {"message", {{"role", "user"}, {"content", said}}}};
  std::ofstream(transcript, std::ios::binary) << line.dump() << "\n";

  std::string chat;
  ASSERT_TRUE(wait_until([&] { return (chat = daemon.chat(*created)).find("keys ") != std::string::npos; }, kPatience))
      << chat;
  expect_no_leak("the chat", chat);
  EXPECT_NE(chat.find("keys " + std::string(vault::kMaskText)), std::string::npos) << chat;
  ASSERT_TRUE(daemon.launcher().stop());
  expect_home_clean();
}

TEST_F(SecretScan, DamagedStoreFilesAreNamedKeptAndMaskingHolds) {
  plant_in_store();
  const fs::path list = vault::list_path();
  const std::string bad_list = "{\n  \"projects\": {\n    oops\n";
  std::ofstream(list, std::ios::trunc) << bad_list;
  const std::string bad_entry = "{\"K\": \"other-project-value\"";
  ASSERT_TRUE(vault::write_file(vault::secrets_dir(), "vault.other-00000000000000aa", bad_entry));
  // The black box too: today's file ends mid-line, the anchor is garbage.
  // Storing the secrets again with the command appends to both.
  const std::string day = audit::day_of(times::now_ms()) + ".jsonl";
  const std::string bad_day = "{\"at\":1,\"ki";
  fs::create_directories(audit::dir());
  std::ofstream(audit::dir() / day, std::ios::trunc) << bad_day;
  std::ofstream(audit::dir() / "anchor", std::ios::trunc) << "garbage";

  scan({"vault.json", "line 3", "vault.other-00000000000000aa", "line 1", day + ":1", "anchor"},
       /*with_command=*/true);
  EXPECT_EQ(test_support::verify_audit_chain(audit::dir()), "");
  int audit_kept = 0;
  for (const auto& e : fs::directory_iterator(audit::dir())) {
    const std::string name = e.path().filename().native();
    if (name.starts_with(day + ".bad-")) audit_kept += read_file(e.path()) == bad_day;
    if (name.starts_with("anchor.bad-")) audit_kept += read_file(e.path()) == "garbage";
  }
  EXPECT_EQ(audit_kept, 2);

  // The damaged list is set aside, the damaged entry left as it was.
  bool set_aside = false;
  for (const auto& e : fs::directory_iterator(home_.path())) {
    if (e.path().filename().native().starts_with("vault.json.bad-")) set_aside = read_file(e.path()) == bad_list;
  }
  EXPECT_TRUE(set_aside);
  EXPECT_EQ(read_file(vault::secrets_dir() / "vault.other-00000000000000aa"), bad_entry);
}

}  // namespace
