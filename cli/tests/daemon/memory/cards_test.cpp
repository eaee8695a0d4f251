// Memory cards, in-process: the list and its file, the user's answers to
// cards, and the decisions answers to agents' questions make.
#include "cli/daemon/memory/cards.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/daemon/memory/answers.h"
#include "cli/daemon/memory/card_acts.h"
#include "cli/daemon/memory/requests.h"
#include "cli/daemon/memory/store.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/memory/decisions.h"
#include "core/proto/questions.h"
#include "core/utf8.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

memory::Card card(const std::string& key, const std::string& memory_id = "m_aaaaaa") {
  memory::Card c;
  c.key = "memory:" + key;
  c.project = "/p";
  c.kind = memory::CardKind::Learned;
  c.memory = memory_id;
  c.title = "t";
  c.detail = "d";
  return c;
}

std::vector<std::string> keys() {
  std::vector<std::string> out;
  for (const memory::Card& c : memory::cards()) out.push_back(c.key);
  return out;
}

class MemoryCards : public ::testing::Test {
 protected:
  void SetUp() override {
    memory::forget_cache();
    memory::forget_cards();
  }
  void TearDown() override {
    memory::forget_cache();
    memory::forget_cards();
  }

  test_support::TempHome home_;
  vorod::DaemonState state_;
};

TEST_F(MemoryCards, KeepsTheLatestTwentyOnePerKey) {
  for (int i = 0; i < 20; ++i) memory::add_card(state_, card(std::to_string(i)));
  ASSERT_EQ(20U, memory::cards().size());
  memory::add_card(state_, card("3"));
  EXPECT_EQ(20U, memory::cards().size());
  EXPECT_EQ("memory:3", keys().back()) << "the same key moves to the end";
  memory::add_card(state_, card("new"));
  EXPECT_EQ(20U, memory::cards().size());
  EXPECT_EQ("memory:1", keys().front()) << "the oldest went";

  memory::forget_cards();
  EXPECT_EQ(20U, memory::cards().size()) << "read back from cards.json";
  memory::remove_cards(state_, [](const memory::Card&) { return true; });
  EXPECT_FALSE(fs::exists(memory::cards_path()));
  memory::forget_cards();
  EXPECT_TRUE(memory::cards().empty());
}

TEST_F(MemoryCards, ABadCardIsSkippedAndTheFileKeptAside) {
  memory::add_card(state_, card("a"));
  memory::add_card(state_, card("b"));
  std::string text;
  {
    std::ifstream in(memory::cards_path());
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::size_t kind = text.find("\"Learned\"");
  ASSERT_NE(std::string::npos, kind);
  text.replace(kind, 9, "\"Nonsense\"");
  std::ofstream(memory::cards_path(), std::ios::trunc) << text;
  memory::forget_cards();
  EXPECT_EQ((std::vector<std::string>{"memory:b"}), keys());
  bool aside = false;
  for (const auto& entry : fs::directory_iterator(memory::dir())) {
    aside = aside || entry.path().filename().string().starts_with("cards.json.bad-");
  }
  EXPECT_TRUE(aside);
}

TEST_F(MemoryCards, AnswersToCards) {
  const test_support::TempDir project{"voro-project"};
  memory::Memory pending;
  pending.text = "Use Postgres";
  pending.kind = memory::Kind::Decision;
  pending.origin.by = memory::Author::You{};
  pending.status = memory::Status::Pending{};
  pending.seen = 1;
  memory::update(state_, project.path(), pending);
  std::string id;
  memory::with_entry(project.path(), [&](memory::CacheEntry& e) { id = e.store.items[0].id; });
  memory::Card learned = card("learned", id);
  learned.project = project.path();
  memory::add_card(state_, learned);
  memory::add_card(state_, card("other"));

  EXPECT_FALSE(memory::act_on_card(state_, "noticed:x", intel::SignalAct::Do));
  EXPECT_TRUE(memory::act_on_card(state_, "memory:gone", intel::SignalAct::Do));
  EXPECT_TRUE(memory::act_on_card(state_, "memory:other", intel::SignalAct::Dismiss));
  EXPECT_EQ((std::vector<std::string>{"memory:learned"}), keys());
  EXPECT_TRUE(memory::act_on_card(state_, "memory:learned", intel::SignalAct::Do));
  EXPECT_TRUE(memory::cards().empty());
  memory::with_entry(project.path(), [&](memory::CacheEntry& e) {
    EXPECT_TRUE(e.store.items[0].status.is<memory::Status::Active>());
    EXPECT_TRUE(e.store.items[0].confirmed);
  });
}

TEST_F(MemoryCards, ContradictionMessage) {
  memory::Memory decision;
  decision.text = "Use pnpm";
  decision.why = "because npm breaks the lockfile";
  EXPECT_EQ(
      "This goes against a decision of the project: Use pnpm, because npm breaks the lockfile (npm install). Follow "
      "the decision or explain to me why to change it.",
      memory::contradiction_message(decision, std::string("Bash:    npm install ")));
  decision.why.reset();
  EXPECT_EQ("This goes against a decision of the project: Use pnpm. Follow the decision or explain to me why to "
            "change it.",
            memory::contradiction_message(decision, std::string("no run here")));
}

TEST(MemoryDecisions, FromAnAnswer) {
  const struct {
    const char* name;
    std::vector<std::string> labels;
    std::size_t chosen;
    std::optional<std::string> decision;
  } cases[] = {
      {"a real choice", {"Use SQLite", " Use Postgres "}, 1, "Which database? \u2192 Use Postgres"},
      {"plain yes and no", {"Yes", "No"}, 0, std::nullopt},
      {"control words with marks", {"Sim!", "Pode seguir."}, 1, std::nullopt},
      {"one control word among choices", {"Use Postgres", "Cancel"}, 0, "Which database? \u2192 Use Postgres"},
      {"one option", {"Use Postgres"}, 0, std::nullopt},
      {"out of range", {"Use SQLite", "Use Postgres"}, 2, std::nullopt},
      {"blank label", {"Use SQLite", "  "}, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.decision, memory::decision_from_answer("  Which database?  ", c.labels, c.chosen));
  }
  EXPECT_EQ(200U, utf8::count(*memory::decision_from_answer(std::string(300, 'q'), {"a1", "b1"}, 0)));
}

TEST_F(MemoryCards, AnAnswerBecomesAPendingDecisionWithItsCard) {
  const test_support::TempDir project{"voro-project"};
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.agent.kind = proto::AgentKind::Codex;
  info.cwd = project.path();
  info.project = project.path();
  vorod::insert_session(state_, std::make_shared<vorod::Session>(info));

  ask::Question question;
  question.id = "q1";
  question.session = info.id;
  question.text = "Which database for the API tests?";
  question.options = {ask::Choice{"Use SQLite"}, ask::Choice{"Use Postgres"}};
  memory::learn_from_answer(state_, question, ask::Reply{1, std::string("  it matches production ")});
  ask::Question yes_no = question;
  yes_no.options = {ask::Choice{"Yes"}, ask::Choice{"No"}};
  memory::learn_from_answer(state_, yes_no, ask::Reply{0, std::nullopt});

  std::vector<memory::Memory> items;
  memory::with_entry(project.path(), [&](memory::CacheEntry& e) { items = e.store.items; });
  ASSERT_EQ(1U, items.size());
  EXPECT_EQ("Which database for the API tests? \u2192 Use Postgres", items[0].text);
  EXPECT_EQ("it matches production", items[0].why.value_or(""));
  EXPECT_TRUE(items[0].status.is<memory::Status::Pending>());
  EXPECT_EQ(memory::Kind::Decision, items[0].kind);
  EXPECT_EQ(memory::Via::Answer, items[0].origin.via);
  ASSERT_EQ(1U, memory::cards().size());
  const memory::Card made = memory::cards()[0];
  EXPECT_EQ(items[0].id, made.memory);
  EXPECT_EQ(memory::CardKind::Learned, made.kind);

  EXPECT_TRUE(memory::act_on_card(state_, made.key, intel::SignalAct::Do));
  memory::with_entry(project.path(), [&](memory::CacheEntry& e) {
    EXPECT_TRUE(e.store.items[0].status.is<memory::Status::Active>());
  });
  EXPECT_TRUE(memory::cards().empty());
}

}  // namespace
