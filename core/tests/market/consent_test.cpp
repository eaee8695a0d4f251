// What the user reads before installing an extension or a Store item.
#include "core/market/consent.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/i18n.h"

namespace {

using market::Permission;
using nlohmann::ordered_json;

// Sentences name the user's machine as this system does ("this computer" off macOS).
std::string shown(std::string_view text, i18n::Lang lang = i18n::Lang::En) { return i18n::machine_words(text, lang); }

// Pins the language to English, as the sentences are compared word for word. Some tests switch
// language midway, and clearing the override in TearDown keeps that from reaching the next test.
class MarketConsent : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_thread_override(i18n::Lang::En); }
  void TearDown() override { i18n::clear_thread_override(); }
};

// One tool, a remote and a loopback host, a secret and the agent list: what
// its manifest's tool definitions and grant come to.
struct Sample {
  std::vector<ordered_json> tool_defs = {ordered_json{{"name", "search"},
                                                      {"description", "Search the issues"},
                                                      {"inputSchema", {{"type", "object"}}},
                                                      {"annotations", {{"readOnlyHint", true}, {"openWorldHint", true}}}}};
  // Filled by position, so a new field in the middle of plugin::Grant would shift the rest. The
  // true after the secrets yields the Fleet line; the false and the empty list after it yield no
  // line.
  plugin::Grant grant{{"api.example.com", "localhost:8080"},
                      {plugin::SecretGrant{"token", "API token", true, {"api.example.com"}}},
                      true,
                      false,
                      {}};
};

TEST_F(MarketConsent, AnExtensionsLinesInOrderAndTheirSentences) {
  const Sample s;
  const std::vector<Permission> lines = market::extension_permissions(s.tool_defs, s.grant);
  // Order matters, as it is the order the user reads. The sandbox and the tools come first, then
  // what the grant adds. The 20 is an estimate from the size of the definition: 83 bytes at four
  // to a token is 20.75, cut to 20. Counting the annotations would raise it.
  const std::vector<Permission> wanted = {
      Permission::Sandboxed{},
      Permission::Tools{1, 20},  // 83 bytes without the annotations
      Permission::Network{{"api.example.com", "localhost:8080"}},
      Permission::Secret{"API token", true, {"api.example.com"}},
      Permission::Fleet{},
  };
  // Stops here on a mismatch, because the loop below pairs each line with a sentence by position.
  ASSERT_EQ(wanted, lines);

  struct Language {
    i18n::Lang lang;
    std::vector<std::string> sentences;
    std::string note;
  };
  const Language languages[] = {
      {i18n::Lang::En,
       {"Runs isolated inside Voro.", "Give the agents 1 tool (~20 tokens in each).",
        "Reach api.example.com and talk to programs running on this Mac.",
        "Use API token only with api.example.com; the value is kept on this Mac.",
        "See the name, state, project and branch of your agents, not what they write."},
       "It cannot read your files, run commands or reach other sites."},
      {i18n::Lang::PtBr,
       {"Roda isolado dentro do Voro.", "Dar aos agentes 1 ferramenta (~20 tokens em cada um).",
        "Acessar api.example.com e conversar com programas rodando neste Mac.",
        "Usar API token só com api.example.com; o valor fica guardado neste Mac.",
        "Ver o nome, o estado, o projeto e o branch dos seus agentes, não o que eles escrevem."},
       "Não pode ler seus arquivos, executar comandos nem acessar outros sites."},
  };
  // The same lines are described once per language, without being rebuilt. A Permission holds data
  // only, and its words are chosen when describe() is called.
  for (const Language& l : languages) {
    SCOPED_TRACE(i18n::code(l.lang));
    i18n::set_thread_override(l.lang);
    std::vector<std::string> sentences;
    for (const Permission& line : lines) sentences.push_back(line.describe());
    std::vector<std::string> expected;
    // The expected sentences go through shown() because they name the machine, whose wording
    // depends on the system. The note names no machine and is compared as it stands.
    for (const std::string& sentence : l.sentences) expected.push_back(shown(sentence, l.lang));
    EXPECT_EQ(expected, sentences);
    EXPECT_EQ(l.note, market::sandbox_note(lines));
  }
}

TEST_F(MarketConsent, GrantLinesFollowTheirOrder) {
  // With no tools and an empty grant the sandbox line remains and no Tools line appears. The same
  // grant gives nothing through grant_permissions, so the sandbox line comes from
  // extension_permissions and not from the grant.
  EXPECT_EQ(std::vector<Permission>{Permission::Sandboxed{}}, market::extension_permissions({}, plugin::Grant{}));
  EXPECT_TRUE(market::grant_permissions(plugin::Grant{}).empty());
  // The fields are set in another order than the lines expected below, which shows that the order
  // of the output is fixed: secrets in their given order, then fleet, events and notify.
  plugin::Grant grant;
  grant.notify = true;
  grant.events = {"turn_done", "needs_input"};
  grant.fleet = true;
  grant.secrets = {plugin::SecretGrant{"a", "A", false, {}}, plugin::SecretGrant{"b", "B", true, {"x.io"}}};
  const std::vector<Permission> wanted = {
      Permission::Secret{"A", false, {}},
      Permission::Secret{"B", true, {"x.io"}},
      Permission::Fleet{},
      Permission::Events{{"turn_done", "needs_input"}},
      Permission::Notify{},
  };
  EXPECT_EQ(wanted, market::grant_permissions(grant));
}

TEST_F(MarketConsent, SentencesOfEachLine) {
  struct Case {
    Permission line;
    const char* sentence;
  };
  // Some sentences change with the data. A loopback host turns "Runs on the servers of" into an
  // app on this machine. A secret that is not required gains "if you provide it", and one without
  // hosts drops the "only with" part. In a mixed network list the loopback host leaves the list of
  // sites and becomes the closing phrase, so a.io, [::1]:80 and *.b.io read as two sites plus
  // local programs. An event without a phrase of its own, such as deploy, is shown by its raw
  // name.
  const Case cases[] = {
      {Permission::RunsLocal{"npx", "@acme/server"},
       "Runs on your Mac as your user (npx @acme/server): it can read your files and reach the internet."},
      {Permission::RunsRemote{"localhost:3845"}, "Talks to an app open on this Mac (localhost:3845)."},
      {Permission::RunsRemote{"mcp.acme.io"}, "Runs on the servers of mcp.acme.io; Voro sends only what the agents ask for."},
      {Permission::TextOnly{}, "Text only: instructions the agents read."},
      {Permission::Login{"Acme"}, "Sign in to your Acme account; the access stays on this Mac only."},
      {Permission::Secret{"Key", true, {}}, "Use Key; the value is kept on this Mac."},
      {Permission::Secret{"Key", false, {}}, "Use Key, if you provide it; the value is kept on this Mac."},
      {Permission::Secret{"Key", false, {"a.io", "b.io"}},
       "Use Key, if you provide it, only with a.io and b.io; the value is kept on this Mac."},
      {Permission::Secret{"Key", false, {"a.io", "b.io", "c.io"}},
       "Use Key, if you provide it, only with a.io, b.io and c.io; the value is kept on this Mac."},
      {Permission::Network{{"127.0.0.1:9000"}}, "Talk to programs running on this Mac (local servers)."},
      {Permission::Network{{"a.io", "[::1]:80", "*.b.io"}}, "Reach a.io and *.b.io and talk to programs running on this Mac."},
      {Permission::Network{{"a.io"}}, "Reach a.io."},
      {Permission::Notify{}, "Show notifications, up to 6 per hour."},
      {Permission::Tools{1, 1100}, "Give the agents 1 tool (~1.1k tokens in each)."},
      {Permission::Tools{25, 4300}, "Give the agents 25 tools (~4.3k tokens in each)."},
      {Permission::Events{{"turn_done", "needs_input"}}, "Know when a turn ends or an agent needs you."},
      {Permission::Events{{"check_passed", "check_failed", "deploy"}},
       "Know when a verification passes, a verification fails or deploy."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    EXPECT_EQ(shown(c.sentence), c.line.describe());
  }
}

TEST_F(MarketConsent, SandboxNotes) {
  // A network line with only loopback hosts does not count as reaching out, so the note still says
  // "the internet". Adding a.io changes the ending to "other sites", because some sites are then
  // reachable.
  const Permission local = Permission::Network{{"localhost:8080"}};
  EXPECT_EQ("It cannot read your files, run commands or reach the internet.",
            market::sandbox_note({Permission::Sandboxed{}, local}));
  EXPECT_EQ("It cannot read your files, run commands or reach other sites.",
            market::sandbox_note({Permission::Sandboxed{}, local, Permission::Network{{"a.io"}}}));
  EXPECT_EQ("It cannot read your files, run commands or reach the internet.", market::sandbox_note({Permission::Sandboxed{}}));
  // Without a Sandboxed line there is no note at all, whatever other lines are present, since its
  // promises hold only for isolated code.
  EXPECT_EQ(std::nullopt, market::sandbox_note({Permission::Network{{"a.io"}}, Permission::Fleet{}}));
}

TEST_F(MarketConsent, TokenTextsListsAndPhrases) {
  // Below 1000 the number is shown as it is; from there it is in thousands with one decimal, and a
  // zero decimal is dropped. So 1049 is 1.049, shown as 1k; 1050 rounds up to 1.1k; and 1950
  // rounds to 2.0, shown as 2k. The last case is the largest 32-bit value, which must not overflow
  // while rounding.
  const std::pair<std::uint32_t, const char*> labels[] = {
      {0, "~0 tokens"},       {999, "~999 tokens"},     {1000, "~1k tokens"},        {1049, "~1k tokens"},
      {1050, "~1.1k tokens"}, {1950, "~2k tokens"},     {12345, "~12.3k tokens"},   {4294967295u, "~4294967.3k tokens"},
  };
  for (const auto& [n, text] : labels) EXPECT_EQ(text, market::tokens_label(n)) << n;
  EXPECT_EQ("", market::join_list({}, market::Joiner::And));
  EXPECT_EQ("a", market::join_list({"a"}, market::Joiner::Or));
  EXPECT_EQ("a or b", market::join_list({"a", "b"}, market::Joiner::Or));
  EXPECT_EQ("a, b and c", market::join_list({"a", "b", "c"}, market::Joiner::And));
  // Event names are looked up whole. This one starts with a known name but is not one, so it comes
  // back unchanged.
  EXPECT_EQ("turn_done_later", market::event_phrase("turn_done_later"));

  // Switching the language changes more than the words: Spanish writes a decimal comma, so 12345
  // becomes 12,3k, and the joiner becomes "o".
  i18n::set_thread_override(i18n::Lang::Es);
  EXPECT_EQ("~12,3k tokens", market::tokens_label(12345));
  EXPECT_EQ("a, b o c", market::join_list({"a", "b", "c"}, market::Joiner::Or));
  EXPECT_EQ("Saber cuándo termina un turno o un agente te necesita.",
            Permission(Permission::Events{{"turn_done", "needs_input"}}).describe());
}

TEST_F(MarketConsent, LoopbackAuthorities) {
  const std::pair<const char*, bool> cases[] = {
      {"localhost", true},       {"localhost:3845", true}, {"127.0.0.1", true},  {"127.0.0.1:9000", true},
      {"[::1]", true},           {"[::1]:8080", true},     {"::1", false},       {"localhost.evil.io", false},
      {"localhostx:80", false},  {"127.0.0.2", false},     {"LOCALHOST", false}, {"", false},
      {"[::2]:80", false},       {"a.io:443", false},
  };
  for (const auto& [host, loopback] : cases) EXPECT_EQ(loopback, market::is_loopback_authority(host)) << host;
}

}  // namespace
