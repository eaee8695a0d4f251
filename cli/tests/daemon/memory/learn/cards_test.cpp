// The learner's cards and the redaction of what it keeps.
#include "cli/daemon/memory/learn/cards.h"

#include <gtest/gtest.h>

#include "cli/daemon/runtime/state.h"
#include "core/paths.h"
#include "tests/support/lang.h"
#include "tests/support/temp_home.h"

namespace {

memory::Memory preference(std::uint32_t seen, std::string text) {
  memory::Memory m;
  m.id = "m_pref01";
  m.kind = memory::Kind::Preference;
  m.text = std::move(text);
  m.seen = seen;
  m.origin.at = 111;
  return m;
}

TEST(MemoryLearnCards, PreferenceCard) {
  const std::filesystem::path project = "/work/shop";
  memory::Memory m = preference(1, "Use early returns.");
  const vorod::learn::PreferenceCard one = vorod::learn::preference_card(project, m, 5000);
  EXPECT_EQ("memory:" + paths::project_key(project) + ":aprendi:m_pref01:", one.card.key);
  EXPECT_EQ("I learned a way of yours", one.card.title);
  EXPECT_EQ("Use early returns. Seen in 1 correction of yours.", one.card.detail);
  EXPECT_EQ(memory::CardKind::Learned, one.card.kind);
  EXPECT_EQ("m_pref01", one.card.memory);
  EXPECT_EQ(std::nullopt, one.card.quote);
  EXPECT_EQ(5000U, one.card.at);
  EXPECT_EQ(std::nullopt, one.owner);  // from the origin, which has no session
  EXPECT_EQ(111U, one.seen_at);

  m = preference(3, "Use early returns...");
  proto::SessionId newest{};
  newest.bytes[0] = 7;
  m.evidence = {memory::Evidence{newest, 2, 900, "q"}, memory::Evidence{std::nullopt, 1, 800, "p"}};
  const vorod::learn::PreferenceCard three = vorod::learn::preference_card(project, m, 5000);
  EXPECT_EQ("Use early returns. Seen in 3 corrections of yours.", three.card.detail);
  EXPECT_EQ(newest, three.owner);
  EXPECT_EQ(newest, three.card.owner);
  EXPECT_EQ(900U, three.seen_at);
}

TEST(MemoryLearnCards, ConfirmationCard) {
  memory::Memory m;
  m.kind = memory::Kind::Decision;
  m.text = "Use Postgres.";
  const memory::Card card = vorod::learn::confirmation_card("/p", "m_abcdef", m, 9);
  EXPECT_EQ("memory:" + paths::project_key("/p") + ":confirmar:m_abcdef:", card.key);
  EXPECT_EQ("I noted a decision of yours", card.title);
  EXPECT_EQ("Use Postgres. It applies to the agents once you confirm.", card.detail);
  EXPECT_EQ(std::nullopt, card.owner);
  const std::string title = test_support::in_lang(i18n::Lang::PtBr, [&] {
    return vorod::learn::confirmation_card("/p", "m_abcdef", m, 9).title;
  });
  EXPECT_EQ("Anotei uma decis\u00e3o sua", title);
}

TEST(MemoryLearnCards, RedactForMemory) {
  test_support::TempHome home;
  vorod::DaemonState state;
  const std::string out = vorod::learn::redact_for_memory(
      state, "/p", "call with Authorization: Bearer abcDEF0123456789abcdef0123 and \u2022\u2022\u2022\u2022\u2022\u2022");
  EXPECT_EQ(std::string::npos, out.find("abcDEF"));
  EXPECT_EQ(std::string::npos, out.find("\u2022"));
  EXPECT_NE(std::string::npos, out.find("\u2039segredo\u203a and \u2039segredo\u203a"));
}

}  // namespace
