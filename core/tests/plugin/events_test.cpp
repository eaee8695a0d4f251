// Project events as extensions get them, and the limits on what extensions show.
#include "core/plugin/events.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/i18n.h"
#include "core/proto/automation.h"
#include "core/proto/plugin.h"
#include "core/utf8.h"

namespace {

using plugin::Outcome;
using plugin::View;

std::string letters(std::size_t n) { return std::string(n, 'a'); }
// Each é is one character but two bytes in UTF-8, so these texts tell a limit in characters from
// one in bytes.
std::string accented(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "é";
  return s;
}

// The toast that takes the place of a refused address. It is the English text, so tests that
// compare it must fix the language first.
const std::string kNotHttps = "The extension tried to open an address that is not https.";

TEST(PluginEvents, TopicsByName) {
  const char* names[] = {"turn_done", "check_failed", "check_passed", "needs_input"};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto topic = plugin::topic_named(names[i]);
    ASSERT_TRUE(topic) << names[i];
    // The position in this list must match the value of the enumerator, so reordering either one
    // breaks the check.
    EXPECT_EQ(i, static_cast<std::size_t>(*topic));
    EXPECT_EQ(names[i], plugin::topic_name(*topic));
  }
  // review_done comes from a trigger that extensions don't get, and the second name shows that the
  // spelling must match exactly.
  EXPECT_FALSE(plugin::topic_named("review_done"));
  EXPECT_FALSE(plugin::topic_named("TurnDone"));
}

TEST(PluginEvents, FromProjectEvents) {
  automation::Event e;
  e.at = 1760000000000;
  e.project = "/work/p";
  // Only the ids of these subjects are set, since the plugin event carries a list of ids, in the
  // same order.
  e.agents = {automation::Subject{}, automation::Subject{}};
  e.agents[0].id = *proto::SessionId::parse("6f1c2a8e-0d4b-4c3a-9e2f-1b7d5a9c0e11");
  e.agents[1].id = *proto::SessionId::parse("00000000-0000-4000-8000-000000000002");
  e.detail = "make check";

  e.when = automation::Trigger::CheckFailed;
  const auto failed = plugin::Event::from_event(e);
  ASSERT_TRUE(failed);
  EXPECT_EQ(plugin::Topic::CheckFailed, failed->topic);
  EXPECT_EQ(1760000000000u, failed->at);
  EXPECT_EQ(std::filesystem::path("/work/p"), failed->project);
  EXPECT_EQ((std::vector<proto::SessionId>{e.agents[0].id, e.agents[1].id}), failed->agents);
  EXPECT_EQ(std::optional<std::string>("make check"), failed->detail);

  e.when = automation::Trigger::TurnDone;
  EXPECT_EQ(plugin::Topic::TurnDone, plugin::Event::from_event(e)->topic);
  e.when = automation::Trigger::CheckPassed;
  EXPECT_EQ(plugin::Topic::CheckPassed, plugin::Event::from_event(e)->topic);
  // These triggers have no topic, so from_event gives nothing and the event doesn't reach
  // extensions.
  for (automation::Trigger other :
       {automation::Trigger::ReviewDone, automation::Trigger::LimitHit, automation::Trigger::AgentLost,
        automation::Trigger::PrOpened, automation::Trigger::PrMerged, automation::Trigger::WorkMerged,
        automation::Trigger::QueueDone, automation::Trigger::Emit}) {
    e.when = other;
    EXPECT_FALSE(plugin::Event::from_event(e)) << proto::enum_name(other);
  }
}

// Each case is also clamped twice: the host and then the daemon apply it.
void expect_view(const View& given, const View& wanted) {
  const View once = View::clamp(given);
  EXPECT_EQ(wanted, once);
  // The second clamp must change nothing. A cut text therefore has to fit the limit with its "…"
  // included, or it would be cut again.
  EXPECT_EQ(once, View::clamp(once));
}

void expect_outcome(const Outcome& given, const Outcome& wanted) {
  const Outcome once = Outcome::clamp(given);
  EXPECT_EQ(wanted, once);
  // This also covers an address turned into a toast: the second clamp sees a short toast and
  // leaves it alone.
  EXPECT_EQ(once, Outcome::clamp(once));
}

TEST(PluginViewClamp, TextsAreCutToTheirCharacters) {
  // 300 accented letters are 600 bytes and still pass uncut, because the limit counts characters.
  EXPECT_EQ(accented(300), View::clamp(View{View::List{{{accented(300), {}, {}, plugin::Tone::Good, {}}}}})
                               .get_if<View::List>()
                               ->items[0]
                               .title);
  View::List list;
  // 301 characters become 299 and "…", which makes 300. The detail of 1000 ends at the same
  // length.
  list.items.push_back({letters(301), letters(1000), accented(301), plugin::Tone::Bad, "https://a.io/x"});
  View::List cut;
  cut.items.push_back({letters(299) + "…", letters(299) + "…", accented(299) + "…", plugin::Tone::Bad, "https://a.io/x"});
  expect_view(View{list}, View{cut});
  EXPECT_EQ(300u, utf8::count(View::clamp(View{list}).get_if<View::List>()->items[0].title));
}

TEST(PluginViewClamp, ListsKeepFiftyRowsAndHttpsAddresses) {
  View::List list;
  for (int i = 0; i < 60; ++i) list.items.push_back({std::to_string(i), {}, {}, plugin::Tone::Neutral, {}});
  list.items[0].url = "http://a.io/";
  list.items[0].detail = "kept";
  list.items[1].url = "HTTPS://a.io/";
  list.items[2].url = "https://a.io/";
  View::List wanted = list;
  wanted.items.resize(50);
  // A refused address is removed from its row; the row stays, with its title and detail.
  wanted.items[0].url.reset();
  wanted.items[1].url.reset();
  expect_view(View{list}, View{wanted});
}

TEST(PluginViewClamp, CardsKeepTwelveFields) {
  plugin::Card card;
  card.title = letters(400);
  card.subtitle = letters(5);
  // Twenty fields are cut to twelve. Field 0 also has a long value, to show that the kept values
  // are shortened too.
  for (int i = 0; i < 20; ++i) card.fields_.emplace_back("label " + std::to_string(i), i == 0 ? letters(301) : "v");
  card.url = "ftp://a.io/";
  plugin::Card wanted = card;
  wanted.title = letters(299) + "…";
  wanted.fields_.resize(12);
  wanted.fields_[0].second = letters(299) + "…";
  wanted.url.reset();
  expect_view(View{View::Card{card}}, View{View::Card{wanted}});
}

TEST(PluginViewClamp, TableRowsAreAsLongAsTheColumns) {
  View::Table table;
  for (int i = 0; i < 15; ++i) table.columns.push_back("c" + std::to_string(i));
  // Columns are cut from 15 to 12 first, and each row is then fitted to them: 20 cells lose 8, 3
  // cells gain 9 empty ones, and an empty row gets 12.
  table.rows.push_back(std::vector<std::string>(20, "x"));
  table.rows.push_back({"a", "b", letters(301)});
  for (int i = 0; i < 250; ++i) table.rows.push_back({});
  View::Table wanted;
  wanted.columns.assign(table.columns.begin(), table.columns.begin() + 12);
  wanted.rows.push_back(std::vector<std::string>(12, "x"));
  wanted.rows.push_back({"a", "b", letters(299) + "…", "", "", "", "", "", "", "", "", ""});
  // 198 rows and the two above make 200, out of 252 given.
  for (int i = 0; i < 198; ++i) wanted.rows.push_back(std::vector<std::string>(12));
  expect_view(View{table}, View{wanted});
}

TEST(PluginViewClamp, ChartValuesFollowTheLabels) {
  const double inf = std::numeric_limits<double>::infinity();
  View::Chart chart;
  chart.labels = {"a", "b", "c"};
  // Three labels, so five values are cut to three and one value is followed by two gaps. Infinity
  // and NaN become gaps as well. NaN is not equal to itself, so keeping it would also make the
  // comparison in expect_view fail.
  chart.series = {{"long", {1, 2, 3, 4, 5}}, {"short", {7}}, {"odd", {inf, std::nan(""), -1}}};
  for (int i = 0; i < 7; ++i) chart.series.push_back({"more", {}});
  chart.unit = letters(301);
  View::Chart wanted = chart;
  wanted.series.resize(8);
  wanted.series[0].values = {1, 2, 3};
  wanted.series[1].values = {7, std::nullopt, std::nullopt};
  wanted.series[2].values = {std::nullopt, std::nullopt, -1};
  // Ten series are cut to eight, and the ones without values get a gap for each label.
  for (std::size_t i = 3; i < 8; ++i) wanted.series[i].values.assign(3, std::nullopt);
  wanted.unit = letters(299) + "…";
  expect_view(View{chart}, View{wanted});

  // Labels are cut to 500 before the values are fitted, so the single value grows to 500 entries,
  // not 600.
  View::Chart many;
  for (int i = 0; i < 600; ++i) many.labels.push_back(std::to_string(i));
  many.series = {{"s", {1}}};
  const View cut = View::clamp(View{many});
  EXPECT_EQ(500u, cut.get_if<View::Chart>()->labels.size());
  EXPECT_EQ(500u, cut.get_if<View::Chart>()->series[0].values.size());
  expect_view(View{View::Empty{}}, View{View::Empty{}});
}

TEST(PluginOutcomeClamp, Cases) {
  // The toast for a refused address is translated while clamping, so the language of this thread
  // is fixed before the comparison.
  i18n::set_thread_override(i18n::Lang::En);
  struct Case {
    const char* name;
    Outcome given;
    Outcome wanted;
  };
  // A toast holds 300 characters and a draft 8000, the "…" included, while a copy has no limit.
  // "https:/" has 7 characters, one less than the scheme it is compared with, and must be refused
  // like any other. A shown view goes through the clamp of views.
  const Case cases[] = {
      {"a toast of 1000 characters", Outcome::Toast{letters(1000)}, Outcome::Toast{letters(299) + "…"}},
      {"a draft of 9000 characters", Outcome::DraftAgent{letters(9000)}, Outcome::DraftAgent{letters(7999) + "…"}},
      {"a copy of any length", Outcome::Copy{letters(20000)}, Outcome::Copy{letters(20000)}},
      {"done", Outcome::Done{}, Outcome::Done{}},
      {"https", Outcome::OpenUrl{"https://a.io/x"}, Outcome::OpenUrl{"https://a.io/x"}},
      {"plain http", Outcome::OpenUrl{"http://a.io/x"}, Outcome::Toast{kNotHttps}},
      {"another scheme", Outcome::OpenUrl{"file:///etc/passwd"}, Outcome::Toast{kNotHttps}},
      {"the scheme alone, short", Outcome::OpenUrl{"https:/"}, Outcome::Toast{kNotHttps}},
      {"a shown view", Outcome::Show{View{View::Table{{letters(301)}, {}}}},
       Outcome::Show{View{View::Table{{letters(299) + "…"}, {}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_outcome(c.given, c.wanted);
  }
  i18n::set_thread_override(i18n::Lang::PtBr);
  EXPECT_EQ(Outcome{Outcome::Toast{"A extensão tentou abrir um endereço que não é https."}},
            Outcome::clamp(Outcome::OpenUrl{"javascript:alert(1)"}));
  // Without this, later tests on the same thread would get Portuguese texts.
  i18n::clear_thread_override();
}

}  // namespace
