// The saved state of a project's browser: what is written, what is read
// back, and the files that do not read.
#include "cli/daemon/browser/state.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

proto::SessionId agent_id() {
  Result<proto::SessionId> id = proto::SessionId::from_str("0f3c2a9e-6b1d-4c8e-9a7f-2b5d8e1c4a60");
  EXPECT_TRUE(id);
  return id ? *id : proto::SessionId{};
}

browser::SavedBrowser sample() {
  browser::SavedBrowser saved;
  saved.project = "/home/u/P";
  saved.pid = 4242;
  saved.exe = "/usr/lib/chromium/chromium";
  saved.started_at = 1700000000123;
  browser::SavedAgent agent;
  agent.context_id = "CTX1";
  agent.active = 2;
  agent.next_tab = 3;
  agent.emulation.viewport = std::make_tuple(std::uint16_t{390}, std::uint16_t{844}, true);
  agent.emulation.theme = proto::Theme::Dark;
  agent.login = "work";
  agent.tabs = {{1, "T1"}, {2, "T2"}};
  agent.sealed = {"https://bank.example"};
  agent.seals = 1;
  saved.agents.emplace(agent_id(), agent);
  return saved;
}

TEST(SavedBrowserState, IsWrittenInItsFormatAndReadsBack) {
  Result<std::string> text = browser::encode_saved(sample());
  ASSERT_TRUE(text) << text.error().text();
  const nlohmann::ordered_json written = nlohmann::ordered_json::parse(*text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "project", "pid", "port", "ws_path", "exe", "started_at", "agents"}));
  EXPECT_EQ(written["v"], 1);
  EXPECT_EQ(written["port"], 0);
  const auto& agent = written["agents"]["0f3c2a9e-6b1d-4c8e-9a7f-2b5d8e1c4a60"];
  EXPECT_EQ(agent["emulation"]["viewport"], nlohmann::ordered_json::parse("[390,844,true]"));
  EXPECT_EQ(agent["control"], "Agent");
  EXPECT_EQ(agent["tabs"][1].dump(), R"({"id":2,"target":"T2","refs":[],"next_ref":0,"unseen":0})");
  EXPECT_EQ(agent["journal"].dump(), R"({"route":[],"actions":[],"from":[]})");

  Result<browser::SavedBrowser> read = browser::decode_saved(*text);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->project, "/home/u/P");
  EXPECT_EQ(read->pid, 4242);
  EXPECT_EQ(read->started_at, 1700000000123u);
  ASSERT_EQ(read->agents.size(), 1u);
  const browser::SavedAgent& back = read->agents.begin()->second;
  EXPECT_EQ(back.context_id, "CTX1");
  EXPECT_EQ(back.active, 2u);
  EXPECT_EQ(back.tabs.size(), 2u);
  EXPECT_EQ(back.tabs[1].target, "T2");
  EXPECT_EQ(back.emulation, sample().agents.begin()->second.emulation);
  EXPECT_EQ(back.login, "work");
  EXPECT_EQ(back.sealed, std::vector<std::string>{"https://bank.example"});
}

TEST(SavedBrowserState, FilesThatDoNotRead) {
  const std::string head = R"({"v":1,"project":"/p","pid":1,"port":0,"ws_path":"","exe":"/x","started_at":5,"agents":)";
  const std::string id = "\"0f3c2a9e-6b1d-4c8e-9a7f-2b5d8e1c4a60\"";
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // part of the error; none: it reads
  };
  const Case cases[] = {
      {"the least an agent needs", head + "{" + id + R"(:{"context_id":"C","active":1,"next_tab":2,"tabs":[]}}})",
       nullptr},
      {"unknown keys are passed over", head + R"({},"later":true})", nullptr},
      {"no agents", R"({"v":1,"project":"/p","pid":1,"port":0,"ws_path":"","exe":"/x","started_at":5})",
       "missing field `agents`"},
      {"an agent without tabs", head + "{" + id + R"(:{"context_id":"C","active":1,"next_tab":2}}})",
       "missing field `tabs`"},
      {"a pid as text", R"({"v":1,"project":"/p","pid":"1","port":0,"ws_path":"","exe":"/x","started_at":5,"agents":{}})",
       "`pid`"},
      {"an agent key that is no session id", head + R"({"A":{"context_id":"C","active":1,"next_tab":2,"tabs":[]}}})",
       "agents"},
      {"a pid given twice", R"({"v":1,"project":"/p","pid":1,"pid":2,"port":0,"ws_path":"","exe":"/x","started_at":5,"agents":{}})",
       "duplicate field `pid`"},
      {"a pid out of range", R"({"v":1,"project":"/p","pid":4294967296,"port":0,"ws_path":"","exe":"/x","started_at":5,"agents":{}})",
       "`pid`"},
      {"text after the value", head + "{}} x", " at line 1"},
      {"not JSON at all", "{", " at line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<browser::SavedBrowser> read = browser::decode_saved(c.text);
    if (!c.error) {
      EXPECT_TRUE(read) << read.error().text();
    } else {
      ASSERT_FALSE(read);
      EXPECT_NE(read.error().text().find(c.error), std::string::npos) << read.error().text();
    }
  }
}

TEST(SavedBrowserState, APathThatIsNoUtf8IsNotWritten) {
  browser::SavedBrowser saved = sample();
  saved.project = std::string("/home/u/\xff");
  Result<std::string> text = browser::encode_saved(saved);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "path contains invalid UTF-8 characters");
}

}  // namespace

TEST(SavedBrowserState, KeepsATakeoverAndItsJournal) {
  browser::SavedBrowser saved = sample();
  browser::SavedAgent& agent = saved.agents.begin()->second;
  proto::Control::Person person;
  person.since = 1700000000999;
  person.signed_in = {"shop.example"};
  agent.control = person;
  agent.route = {"https://shop.example/form"};
  agent.actions = {"typed in “Name”"};
  agent.from = {"shop.example"};
  agent.human = true;
  Result<std::string> text = browser::encode_saved(saved);
  ASSERT_TRUE(text) << text.error().text();
  const auto written = nlohmann::ordered_json::parse(*text)["agents"]["0f3c2a9e-6b1d-4c8e-9a7f-2b5d8e1c4a60"];
  EXPECT_EQ(written["journal"].dump(),
            R"({"route":["https://shop.example/form"],"actions":["typed in “Name”"],"from":["shop.example"]})");
  Result<browser::SavedBrowser> read = browser::decode_saved(*text);
  ASSERT_TRUE(read) << read.error().text();
  const browser::SavedAgent& back = read->agents.begin()->second;
  EXPECT_EQ(back.control, agent.control);
  EXPECT_EQ(back.route, agent.route);
  EXPECT_EQ(back.actions, agent.actions);
  EXPECT_EQ(back.from, agent.from);
  EXPECT_TRUE(back.human);

  const std::string head = R"({"v":1,"project":"/p","pid":1,"port":0,"ws_path":"","exe":"/x","started_at":5,"agents":)";
  const std::string id = "\"0f3c2a9e-6b1d-4c8e-9a7f-2b5d8e1c4a60\"";
  Result<browser::SavedBrowser> odd =
      browser::decode_saved(head + "{" + id + R"(:{"context_id":"C","active":1,"next_tab":2,"tabs":[],"journal":[]}}})");
  ASSERT_FALSE(odd);
  EXPECT_NE(odd.error().text().find("`journal`"), std::string::npos) << odd.error().text();
}
