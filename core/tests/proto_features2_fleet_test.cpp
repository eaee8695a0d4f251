// Fleet machines, project stations, the HTTP tool and the agent CLI installer.
#include <gtest/gtest.h>

#include "core/i18n.h"
#include "core/proto/http.h"
#include "core/proto/installer.h"
#include "core/proto/machines.h"
#include "core/proto/stations.h"
#include "core/tests/proto_checks.h"
#include "core/tests/proto_support.h"

// Pins the wire bytes, JSON forms and user-visible labels of the machine, station, HTTP and
// installer records. The two lists run each record through the shared ProtoCodec checks, and the
// tests after them compare single values with literal bytes, JSON text or sentences. Much of the
// attention goes to proto::Outcome, whose leading byte is 0 for success and 1 for failure, and to
// the difference between an absent value and a zero one. Label tests switch the language of the
// running thread and must set it back to English, because later tests compare English text.
INSTANTIATE_TEST_SUITE_P(
    Fleet, ProtoCodec,
    ::testing::Values(proto_checks::subject<machines::Machine>(), proto_checks::subject<machines::Link>(),
                      proto_checks::subject<machines::MachineView>(), proto_checks::subject<machines::MachineStats>(),
                      proto_checks::subject<postos::Posto>(), proto_checks::subject<postos::ProjectPostos>(),
                      proto_checks::subject<postos::PostoRule>(), proto_checks::subject<postos::RunOutput>(),
                      proto_checks::subject<http::HttpRequest>(), proto_checks::subject<http::HttpCall>()),
    proto_checks::subject_name);

INSTANTIATE_TEST_SUITE_P(
    Shipyard, ProtoCodec,
    ::testing::Values(proto_checks::subject<shipyard::Installed>(), proto_checks::subject<shipyard::Change>(),
                      proto_checks::subject<shipyard::Action>(), proto_checks::subject<shipyard::Job>(),
                      proto_checks::subject<shipyard::Regression>(), proto_checks::subject<shipyard::CliState>()),
    proto_checks::subject_name);

namespace {

using namespace proto_test;  // hex(), text_bytes(), cat() and the other byte helpers
using wire::WireError;

// A view is its machine, its link and a last text written back to back, with no marker between the
// nested records.
TEST(MachinesWire, ViewsWithTheirLink) {
  machines::MachineView v{{"box", "Box", "me@box", std::nullopt, std::string("x86_64"), 5, std::nullopt},
                          machines::Link::Offline{300, "gone"},
                          "SSH"};
  // The byte 05 occurs twice with different roles: first as added_at, then, after the empty
  // endpoint, as the index of Offline. Its number 300 follows as ac 02.
  expect_wire(v, cat({text_bytes("box"), text_bytes("Box"), text_bytes("me@box"), {0x00, 0x01}, text_bytes("x86_64"), {0x05, 0x00},
                          {0x05}, hex("ac 02"), text_bytes("gone"), text_bytes("SSH")}));
  expect_wire(machines::Link{machines::Link::Mismatch{65}}, hex("02 41"));
  // Offline is index 5, so 6 is the first index past the end.
  EXPECT_EQ("Decoding failed", wire_error<machines::Link>(hex("06")));
}

// Saved machines may lack newer keys, and unknown ones such as `later` are dropped on reading.
// Writing puts out the full set, with null or 0 for what was absent.
TEST(MachinesJson, SavedMachinesAndStats) {
  auto m = proto::from_json_text<machines::Machine>(R"({"id":"box","name":"Box","ssh":"","later":true})");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(0u, m->added_at);
  EXPECT_FALSE(m->remote_socket || m->arch || m->endpoint);
  // `ssh` must be present even when it is empty, as in the text read above. Column 25 is the
  // closing brace.
  EXPECT_EQ("missing field `ssh` at line 1 column 25", json_error<machines::Machine>(R"({"id":"box","name":"Box"})"));
  EXPECT_EQ(R"({"id":"box","name":"Box","ssh":"","remote_socket":null,"arch":null,"added_at":0,"endpoint":null})",
            json_of(*m));

  machines::MachineStats s;
  s.load = 0.5f;
  // cpus starts at 1 where the other counts start at 0. That default shows in the JSON and again
  // as the 01 after three empty texts on the wire.
  EXPECT_EQ(R"({"name":"","os":"","arch":"","cpus":1,"load":0.5,"mem_total":0,"mem_used":0,"disk_total":0,)"
            R"("disk_free":0,"uptime_secs":0,"agents_running":0,"approvals_open":0,"build":"","protocol":0})",
            json_of(s));
  expect_wire(s, hex("00 00 00 01 0000003f 00 00 00 00 00 00 00 00 00"));
}

// Checks that a run's exit code keeps three cases apart, and how an outcome treats bytes it does
// not need or does not know.
TEST(StationsWire, StationsAndRunOutputs) {
  expect_wire(postos::Posto{"db", std::nullopt, "/srv/db", std::nullopt},
                  cat({text_bytes("db"), {0x00}, text_bytes("/srv/db"), {0x00}}));
  using Result = proto::Outcome<postos::RunOutput>;
  struct Case { const char* name; std::optional<std::int32_t> code; Bytes bytes; };
  // After the outcome byte comes the optional's tag: exit 0 is 01 00, exit -1 is 01 01 by zigzag,
  // and no code is a lone 00. That makes the last message one byte shorter.
  const Case codes[] = {{"exit 0", 0, hex("00 01 00 00 00 00 00")},
                        {"exit -1", -1, hex("00 01 01 00 00 00 00")},
                        {"no exit code", std::nullopt, hex("00 00 00 00 00 00")}};
  for (const Case& c : codes) {
    SCOPED_TRACE(c.name);
    expect_wire(Result::success({c.code, "", "", false, ""}), c.bytes);
  }
  // With no exit code and two empty texts, the fifth byte is `truncated`, and 2 is not a bool.
  EXPECT_EQ(wire_text(WireError::BadBool), wire_error<Result>(hex("00 00 00 00 02 00")));
  auto failed = wire::decode<Result>(cat({{0x01}, text_bytes("refused"), {0x07, 0x07}}));
  ASSERT_TRUE(failed);  // what follows belongs to the enclosing message
  EXPECT_EQ("refused", failed->error());
  expect_wire(Result::failure("refused"), cat({{0x01}, text_bytes("refused")}));
  EXPECT_EQ("Decoding failed", wire_error<Result>(hex("02")));
}

// A rules file may omit approval_minutes, which then reads as 15 and is written out explicitly.
// `peers` has no such default and its absence is an error.
TEST(StationsJson, RulesFiles) {
  auto rule = proto::from_json_text<postos::PostoRule>(R"({"path":"/srv","peers":["ss"],"run":"leitura","agents":true})");
  ASSERT_TRUE(rule) << rule.error().text();
  EXPECT_EQ(15u, rule->approval_minutes);
  EXPECT_EQ(postos::RunMode::Leitura, rule->run);
  EXPECT_EQ("missing field `peers` at line 1 column 45",
            json_error<postos::PostoRule>(R"({"path":"/srv","run":"leitura","agents":true})"));
  EXPECT_EQ(R"({"path":"/srv","peers":["ss"],"run":"leitura","agents":true,"approval_minutes":15})",
            json_of(*rule));
  auto posto = proto::from_json_text<postos::Posto>(R"({"name":"db","path":"/srv/db"})");
  ASSERT_TRUE(posto);
  // A station read without `machine` and `resident` leaves both unset.
  EXPECT_FALSE(posto->machine || posto->resident);
  EXPECT_EQ(R"({"code":null,"stdout":"","stderr":"","truncated":false,"allowed":"rule"})",
            json_of(postos::RunOutput{std::nullopt, "", "", false, "rule"}));
}

// The override outlives the test body, so it is reset at the end. The comparisons use EXPECT,
// which does not return early, so a wrong label still reaches that reset.
TEST(StationsLabels, RunModes) {
  EXPECT_EQ("nothing runs", postos::label(postos::RunMode::Fechado));
  i18n::set_thread_override(i18n::Lang::Es);
  EXPECT_EQ("todo necesita aprobación", postos::label(postos::RunMode::Aprovacao));
  i18n::set_thread_override(i18n::Lang::En);
}

// A call that failed keeps its id, request, time, headers and body beside the error.
TEST(HttpWire, ACallWithoutAnAnswerStillCarriesTheRest) {
  http::HttpCall call;
  call.id = "0123456789ab";
  call.request = {"GET", "https://a", {{"Accept", "*/*"}}, std::nullopt};
  call.reason = "";
  call.ms = 300;
  call.headers = {{"x", "y"}};
  call.body = "b";
  call.error = "host not found";
  // The 01 before "host not found" is the tag of the optional error. Both header lists are a count
  // followed by name and value texts, and 300 ms is ac 02.
  expect_wire(call, cat({text_bytes("0123456789ab"), {0x00}, text_bytes("GET"), text_bytes("https://a"), {0x01}, text_bytes("Accept"),
                             text_bytes("*/*"), {0x00}, {0x00}, {0x00}, {0x00}, hex("ac 02"), {0x01}, text_bytes("x"), text_bytes("y"),
                             text_bytes("b"), {0x00, 0x01}, text_bytes("host not found")}));
  // In JSON a header is a two-element array, not an object, so order and repeated names can be
  // kept.
  EXPECT_EQ(R"({"method":"GET","url":"https://a","headers":[["Accept","*/*"]],"body":null})",
            json_of(call.request));
}

// Success and failure of a text outcome differ in the first byte alone, so the same "abc" is read
// as a value or as an error depending on it.
TEST(ReplyOutcomes, TextsAndMovedSessions) {
  using Text = proto::Outcome<std::string>;
  expect_wire(Text::failure("abc"), hex("01 03 61 62 63"));
  expect_wire(Text::success("abc"), hex("00 03 61 62 63"));
  EXPECT_EQ("Decoding failed", wire_error<Text>(hex("02 03 61 62 63")));
  // The text claims nine bytes and one is there.
  EXPECT_EQ(wire_text(WireError::UnexpectedEnd), wire_error<Text>(hex("00 09 61")));

  using Unpacked = proto::Outcome<std::pair<proto::SessionId, std::filesystem::path>>;
  expect_wire(Unpacked::success({test_id(), "/w"}), cat({{0x00}, kIdBytes, text_bytes("/w")}));
  Bytes short_id = cat({{0x00}, kIdBytes, text_bytes("/w")});
  // Index 0 is the outcome tag here, so the id's length byte is at index 1.
  short_id[1] = 15;
  EXPECT_EQ("Decoding failed", wire_error<Unpacked>(short_id));
  // The byte FF cannot occur in UTF-8. A path goes out as text, so encode reports failure instead
  // of producing bytes.
  EXPECT_FALSE(wire::encode(Unpacked::success({test_id(), "/w/\xFF"})));
}

// A default state is nine zero bytes, one for each field, which makes the filled example below
// easy to line up.
TEST(ShipyardWire, StatesAndActions) {
  expect_wire(shipyard::CliState{}, hex("00 00 00 00 00 00 00 00 00"));
  expect_wire(shipyard::Action{shipyard::Action::Pin{"1.2.3"}}, hex("02 05 31 2e 32 2e 33"));
  EXPECT_EQ("Decoding failed", wire_error<shipyard::Action>(hex("04")));
  shipyard::CliState s;
  s.kind = proto::AgentKind::Codex;
  s.installed = shipyard::Installed{std::nullopt, shipyard::Source::Brew, "/opt/bin/codex"};
  s.regression = shipyard::Regression{shipyard::Capability::Resume, "2", "1"};
  // The first four bytes are Codex, installed present, no version, and Brew as 3. After the path,
  // five fields stay empty before 01 01 opens the regression with capability Resume.
  expect_wire(s, cat({{0x01, 0x01, 0x00, 0x03}, text_bytes("/opt/bin/codex"), hex("00 00 00 00 00 01 01"), text_bytes("2"),
                          text_bytes("1"), {0x00}}));
}

// Checks that labels insert the pinned version, and that package manager names stay the same
// across languages while the other labels are translated.
TEST(ShipyardLabels, ActionsSourcesAndRegressions) {
  const shipyard::Action pin = shipyard::Action::Pin{"2.0.1"};
  EXPECT_EQ("Preparing 2.0.1", shipyard::doing_label(pin));
  EXPECT_EQ("Could not go back to 2.0.1", shipyard::failed_label(pin));
  EXPECT_EQ("Going back to the installed one", shipyard::doing_label(shipyard::Action::Unpin{}));
  EXPECT_EQ("Could not update", shipyard::failed_label(shipyard::Action::Update{}));
  // The sentence names the first version, where the capability broke, and leaves out the second.
  EXPECT_EQ("Codex 0.40.0 does not resume conversations in Voro",
            shipyard::sentence({shipyard::Capability::Resume, "0.40.0", "0.39.0"}, "Codex"));
  EXPECT_EQ("Claude Code notifications stopped arriving in 2.1",
            shipyard::sentence({shipyard::Capability::Status, "2.1", "2.0"}, "Claude Code"));
  // The loop ends on PtBr and leaves it set. The two Portuguese expectations after it depend on
  // that language being last in the list.
  for (auto lang : {i18n::Lang::En, i18n::Lang::Es, i18n::Lang::PtBr}) {
    i18n::set_thread_override(lang);
    EXPECT_EQ("npm", shipyard::label(shipyard::Source::Npm));
    EXPECT_EQ("Homebrew", shipyard::label(shipyard::Source::Brew));
  }
  EXPECT_EQ("instalador oficial", shipyard::label(shipyard::Source::Installer));
  EXPECT_EQ("Preparando 2.0.1", shipyard::doing_label(pin));
  i18n::set_thread_override(i18n::Lang::En);
}

}  // namespace
