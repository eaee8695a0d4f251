// The departures board as a value: its rows and their states, the flight
// codes, the arrival estimate, the summary lines, the cadence and the exact
// JSON the phone reads.
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/departures/build.h"
#include "tests/support/lang.h"

namespace {

using namespace departures;
using proto::SessionInfo;
using proto::Status;
using proto::StepState;

// Times on the board are in milliseconds, so this is one minute.
constexpr std::uint64_t kMin = 60'000;
// 2026-03-02 12:00:00 UTC, a slot start.
constexpr std::uint64_t kNoon = 1'772'452'800'000;

// Local time is São Paulo's (UTC-3 all year) for every test here.
class Departures : public ::testing::Test {
 protected:
  // The C library rereads TZ only when tzset runs, so the order matters. Nothing restores the old
  // zone, so it stays set for the rest of the process.
  void SetUp() override {
    ::setenv("TZ", "America/Sao_Paulo", 1);
    ::tzset();
  }
};

proto::SessionId id_of(std::uint32_t n) {
  proto::SessionId id;
  // Writes n with its highest byte first into bytes 12 to 15, so ids sort in the order of their
  // numbers. Tests that break ties by id depend on this.
  for (int i = 0; i < 4; ++i) id.bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  return id;
}

SessionInfo session(std::uint32_t n, Status status, std::uint64_t since = kNoon) {
  SessionInfo s;
  s.id = id_of(n);
  s.agent.kind = proto::AgentKind::Claude;
  s.name = "task " + std::to_string(n);
  s.project = "/home/u/app";
  s.status = status;
  // Created about an hour before the status began. Adding n makes sessions with the same since
  // value sort by their number, so a test gets a known row order without setting creation times.
  s.created_at = since - 60 * kMin + n;
  s.status_since = since;
  return s;
}

// Comparing serialized text also checks key order, number formatting and explicit nulls.
std::string dump(const nlohmann::ordered_json& value) { return value.dump(); }

TEST_F(Departures, AnEmptyBoardHasEveryKeyInOrder) {
  Board board;
  EXPECT_EQ(dump(board.to_json()),
            R"({"rows":[],"routes":[],"counts":{"en_route":0,"needs_you":0,"arrived_today":0},"usage":[],)"
            R"("calm":"Awake","night":0})");
  BoardMemory memory;
  // A default Board is Awake, but one built from empty inputs shows the clock, so the two calm
  // values in this test differ on purpose.
  const Board built = build(memory, BoardInputs{}, kNoon);
  EXPECT_TRUE(built.rows.empty());
  EXPECT_TRUE(built.usage.empty());
  EXPECT_EQ(built.calm, Calm::Clock);  // nothing was ever active
  EXPECT_EQ(built.night, 0);
}

TEST_F(Departures, ARowCarriesNullsAndTheSecondLineByItsForm) {
  BoardRow row;
  // Parsing takes 32 hex digits without dashes and in mixed case; the JSON below has the dashed,
  // lower-case form.
  row.id = *proto::SessionId::parse("0123456789abcdef0123456789ABCDEF");
  row.flight = "472";
  row.state = RowState::NeedsYou;
  row.lamp = 5;
  row.sub = SubRequest{"Wants to run", std::nullopt};
  row.group = std::make_pair(std::string("g1"), proto::GroupKind::Compare);
  BoardRoute route{"ship it", "app", {{StepState::Done, "472"}, {StepState::Todo, std::nullopt}}, "2ND OF 2"};
  // JSON has no way to write NaN, so an unreadable percentage has to reach the phone as null.
  LimitBadge nan{proto::AgentKind::Codex, "Codex", std::numeric_limits<float>::quiet_NaN(), std::nullopt, false};
  LimitBadge fifty{proto::AgentKind::Claude, "Claude", 50.0f, "17:05", false};
  // A float widened to double prints its full binary value, which is why the expected text has
  // 0.10000000149011612 and not 0.1.
  LimitBadge tenth{proto::AgentKind::Claude, "Claude", 0.1f, std::nullopt, false};
  Board board{{row}, {route}, {nan, fifty, tenth}, {1, 2, 3}, Calm::Dim, 2};
  EXPECT_EQ(dump(board.to_json()),
            R"({"rows":[{"id":"01234567-89ab-cdef-0123-456789abcdef","departure":"","flight":"472","kind":"Claude",)"
            R"("destination":"","pier":"","eta":"","state":"NeedsYou","lamp":5,)"
            R"("sub":{"Request":{"lead":"Wants to run","command":null}},"group":["g1","Compare"]}],)"
            R"("routes":[{"request":"ship it","project":"app","marks":[["Done","472"],["Todo",null]],"position":"2ND OF 2"}],)"
            R"("counts":{"en_route":1,"needs_you":2,"arrived_today":3},)"
            R"("usage":[{"kind":"Codex","label":"Codex","percent":null,"renews":null,"warn":false},)"
            R"({"kind":"Claude","label":"Claude","percent":50.0,"renews":"17:05","warn":false},)"
            R"({"kind":"Claude","label":"Claude","percent":0.10000000149011612,"renews":null,"warn":false}],)"
            R"("calm":"Dim","night":2})");
  // A second line without data is written as a bare string, and one with data as an object whose
  // single key names its form. The reader has to accept both shapes.
  const struct {
    RowSub sub;
    const char* json;
  } subs[] = {
      {SubNone{}, R"("None")"},
      {SubHeld{}, R"("Held")"},
      {SubRoute{}, R"({"Route":{"marks":[],"step":null,"doing":null}})"},
      {SubArrived{"10:00", "", std::nullopt}, R"({"Arrived":{"at":"10:00","trip":"","summary":null}})"},
  };
  for (const auto& c : subs) {
    Board one{{row}, {}, {}, {}, Calm::Awake, 0};
    one.rows[0].sub = c.sub;
    // Clearing the group and the lamp fixes the text on both sides of the second line, so the
    // search pins exactly what stands between them.
    one.rows[0].group.reset();
    one.rows[0].lamp.reset();
    const std::string text = dump(one.to_json());
    EXPECT_NE(text.find(std::string("\"lamp\":null,\"sub\":") + c.json + ",\"group\":null}"), std::string::npos) << text;
  }
  // An unreadable quota equals itself, so the same board is not sent again.
  EXPECT_EQ(board, board);
}

TEST_F(Departures, TheSpecIsTheOneThePhoneDraws) {
  const std::string text = dump(flap_spec());
  // Some numbers are floats and print long, such as 0.30000001192092896 for 0.3, while others are
  // doubles and print short, such as 0.06. Changing a field between the two types changes this
  // text even when the value looks the same.
  const std::string expected =
      R"({"letters":" ABCDEFGHIJKLMNOPQRSTUVWXYZÁÀÂÃÇÉÊÍÓÔÕÚ0123456789.,:-/'&()?!·~","letterCap":12,)"
      R"("dangling":["DE","DO","DA","DOS","DAS","COM","SEM","E","OU","EM","NO","NA","NOS","NAS","PARA","PRA","POR",)"
      R"("PELO","PELA","A","O","AS","OS","AO","AOS","UM","UMA","THE","OF","AND","OR","TO","FOR","WITH","IN","ON","AT",)"
      R"("BY","DEL","EL","LA","LOS","LAS","CON","Y","EN","UN","UNA","AL"],"hanging":":,-·/&('",)"
      R"("status":[{"text":"","bg":null,"dark":false},)"
      R"({"text":"BOARDING","bg":null,"dark":false,"state":"Boarding"},)"
      R"({"text":"EN ROUTE","bg":null,"dark":false,"state":"EnRoute"},)"
      R"({"text":"NEEDS YOU","bg":"#F2A33A","dark":true,"state":"NeedsYou"},)"
      R"({"text":"CHECKING","bg":null,"dark":false,"state":"Checking"},)"
      R"({"text":"RESCHEDULED","bg":"#E5C04A","dark":true,"state":"Rescheduled"},)"
      R"({"text":"ARRIVED","bg":"#2F8F5B","dark":false,"state":"Arrived"},)"
      R"({"text":"DOCKED","bg":null,"dark":false,"state":"Docked"},)"
      R"({"text":"HELD","bg":"#C4453A","dark":false,"state":"Held"},)"
      R"({"text":"MERGED","bg":"#2F8F5B","dark":false,"state":"Merged"},)"
      R"({"text":"ENDED","bg":"#5A5A5E","dark":false,"state":"Ended"},)"
      R"({"text":"FAILED","bg":"#C4453A","dark":false,"state":"Failed"},)"
      R"({"text":"INTERRUPTED","bg":"#5A5A5E","dark":false,"state":"Interrupted"},)"
      R"({"text":"LAST CALL","bg":"#F2A33A","dark":true,"state":"LastCall"},)"
      R"({"text":"EXPIRED","bg":"#C4453A","dark":false,"state":"Expired"}],)"
      R"("logos":[null,{"kind":"Claude","brand":"claude","color":"#D97757"},)"
      R"({"kind":"Codex","brand":"codex","color":"#9CA3F6"},)"
      R"({"kind":"Antigravity","brand":"antigravity","color":"#5B9CF6"},)"
      R"({"kind":"OpenCode","brand":"opencode","color":"#F2C14E"},)"
      R"({"kind":"Amp","brand":"amp","color":"#F36E5B"},)"
      R"({"kind":"Cursor","brand":"cursor","color":"#F54E00"},)"
      R"({"kind":"Grok","brand":"grok","color":"#9A9DA8"},)"
      R"({"kind":"Muse","brand":"muse","color":"#0064E0"},)"
      R"({"kind":"Shell","brand":null,"color":"#5C5B66"},)"
      R"({"kind":"Custom","brand":null,"color":"#6FC2A8"}],)"
      R"("timing":{"land":62.0,"transit":40.0,"landings":3,"bounceDeg":4.0,"bounceMs":18.0,)"
      R"("ghost":0.30000001192092896,"saturation":0.3499999940395355,"sweepUnit":14.0,"sweepRow":40.0,)"
      R"("pulse":20000,"fade":200,"reduced":150},)"
      R"("light":{"shade":0.44999998807907104,"backFrom":0.550000011920929,"shadow":0.3499999940395355,"strips":6,)"
      R"("perspective":0.05999999865889549},)"
      R"("personality":{"tempo":0.06,"delay":12,"skew":0.4,"ink":0.02,"pitch":0.03},)"
      R"("size":{"cap":0.6200000047683716,"cell":0.7200000286102295,"gap":0.10000000149011612,"gapMin":2.0,)"
      R"("fieldGap":0.6000000238418579,"sub":0.41999998688697815,"rowGap":0.3499999940395355,)"
      R"("header":2.200000047683716,"footer":1.2000000476837158,"radius":0.05999999865889549,)"
      R"("eyeTest":[9.0,12.0,16.0,21.0,28.0],"eyeMargin":1.25,"eyeDefault":16.0,"status":12,"statusNarrow":8,)"
      R"("destAcross":12,"destPortrait":10},)"
      R"("palette":{"case":"#0B0E14","fillet":"#1E222B","flapTop":"#1B202A","flapBottom":"#161A22","ink":"#E7E5EC",)"
      R"("nightInk":"#D9C8B0","blackInk":"#121214","amber":"#F2A33A","yellow":"#E5C04A","green":"#2F8F5B",)"
      R"("red":"#C4453A","gray":"#5A5A5E","filament":"#FFB04A"},)"
      R"("lamp":{"on":120,"off":280,"cycle":1200,"blinkFor":10000,"halo":1.6,"haloAlpha":0.35},)"
      R"("night":{"light":0.7},"calm":{"dim":0.45,"clock":0.35,"moveEvery":600000},"burnIn":{"every":180000,"px":1}})";
  EXPECT_EQ(text, expected);
  const nlohmann::ordered_json spec = flap_spec();
  const std::string letters = spec["letters"];
  // This counts bytes: the 62 characters include 12 accented letters and a middle dot that take
  // two bytes each, so 49 + 26 = 75.
  EXPECT_EQ(letters.size(), 75u);
  EXPECT_EQ(spec["status"].size(), 15u);
  // Eight characters, of which the middle dot takes two bytes.
  EXPECT_EQ(spec["hanging"].get<std::string>().size(), 9u);
  // In Spanish only the words change.
  const std::string spanish = test_support::in_lang(i18n::Lang::Es, [] { return flap_spec().dump(); });
  const nlohmann::ordered_json es = nlohmann::ordered_json::parse(spanish);
  EXPECT_EQ(es["status"][2]["text"], "EN VUELO");
  nlohmann::ordered_json same = es;
  // Puts the English words back over the Spanish ones, so the comparison that follows proves that
  // nothing else differs. Entry 0 is the blank status and has no word to restore.
  for (std::size_t i = 1; i < 15; ++i) same["status"][i]["text"] = spec["status"][i]["text"];
  EXPECT_EQ(same, spec);
}

TEST_F(Departures, StatesFollowStatusCheckAndTime) {
  const struct {
    const char* name;
    Status status;
    std::optional<proto::CheckState> check;
    bool unread;
    std::optional<std::int32_t> exit_code;
    // Milliseconds since the status began; the limits are inclusive, so a row changes only one
    // millisecond after 15 minutes for an unread arrival.
    std::uint64_t age;
    bool late, merged;
    // No value means that the session has left the board.
    std::optional<RowState> state;
  } cases[] = {
      {"starting", Status::Starting, {}, false, {}, 0, false, false, RowState::Boarding},
      {"asking", Status::NeedsInput, {}, false, {}, 0, false, false, RowState::NeedsYou},
      {"working", Status::Working, {}, false, {}, 0, false, false, RowState::EnRoute},
      {"late", Status::Working, {}, false, {}, 0, true, false, RowState::Rescheduled},
      {"checking, never late", Status::Working, proto::CheckState::Running, false, {}, 0, true, false, RowState::Checking},
      {"idle checking", Status::Idle, proto::CheckState::Running, true, {}, 0, false, true, RowState::Checking},
      {"merged beats held", Status::Idle, proto::CheckState::Failed, true, {}, 0, false, true, RowState::Merged},
      {"held even unread", Status::Idle, proto::CheckState::Failed, true, {}, 0, false, false, RowState::Held},
      {"unread 15 min", Status::Idle, {}, true, {}, 15 * kMin, false, false, RowState::Arrived},
      {"unread later", Status::Idle, {}, true, {}, 15 * kMin + 1, false, false, RowState::Docked},
      {"read", Status::Idle, proto::CheckState::Passed, false, {}, 0, false, false, RowState::Docked},
      {"ended 29 min", Status::Exited, {}, false, 0, 29 * kMin, false, false, RowState::Ended},
      {"ended 30 min", Status::Exited, {}, false, {}, 30 * kMin, false, false, RowState::Ended},
      {"ended 31 min", Status::Exited, {}, false, 0, 31 * kMin, false, false, std::nullopt},
      {"failed", Status::Exited, {}, false, 1, 0, false, false, RowState::Failed},
      {"lost", Status::Lost, {}, false, {}, 5 * kMin, false, false, RowState::Interrupted},
      {"lost long ago", Status::Lost, {}, false, {}, 5 * kMin + 1, false, false, std::nullopt},
  };
  // no
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The status starts at noon and the clock is moved forward by the age, so each row tests only
    // the time since its status began.
    SessionInfo s = session(1, c.status, kNoon);
    s.check = c.check;
    s.unread = c.unread;
    s.exit_code = c.exit_code;
    EXPECT_EQ(row_state(s, c.late, c.merged, kNoon + c.age), c.state);
  }
}

TEST_F(Departures, SeatsDropOldEndsAndOrderByCreationThenId) {
  // Session 2 ended 31 minutes ago and loses its seat, while session 1 was lost exactly 5 minutes
  // ago and keeps it.
  std::vector<SessionInfo> sessions = {session(3, Status::Idle), session(2, Status::Exited, kNoon - 31 * kMin),
                                       session(1, Status::Lost, kNoon - 5 * kMin), session(4, Status::Working)};
  sessions[0].created_at = sessions[3].created_at = 7;  // same millisecond: by id
  const std::vector<proto::SessionId> seated = seats(sessions, kNoon);
  // Sessions 3 and 4 come first because their creation time of 7 is far older than that of session
  // 1.
  EXPECT_EQ(seated, (std::vector<proto::SessionId>{id_of(3), id_of(4), id_of(1)}));
}

TEST_F(Departures, RowsShowTheirTextsAndDockedRowsGoLast) {
  BoardInputs in;
  // This session was created first, so its place at the end of the board comes from being docked
  // and not from creation order.
  SessionInfo docked = session(1, Status::Idle, kNoon - 20 * kMin);
  SessionInfo arrived = session(2, Status::Idle, kNoon - 10 * kMin);
  arrived.unread = true;
  arrived.turns = 1;
  arrived.last_message = "## Done\n**All** tests pass";
  SessionInfo asking = session(3, Status::NeedsInput);
  in.sessions = {docked, arrived, asking};
  // The trip runs from the start of work to the start of the idle status: 11:38 to 11:50 UTC,
  // which gives the departure 08:38, the arrival 08:50 and 12 minutes.
  in.working_since[arrived.id] = arrived.status_since - 12 * kMin;
  BoardMemory memory;
  const Board board = build(memory, in, kNoon);
  ASSERT_EQ(board.rows.size(), 3u);
  EXPECT_EQ(board.rows[0].state, RowState::Arrived);
  EXPECT_EQ(board.rows[0].eta, "08:50");  // 11:50 UTC in São Paulo
  EXPECT_EQ(board.rows[0].departure, "08:38");
  const auto* sub = std::get_if<SubArrived>(&board.rows[0].sub);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->trip, "12 min trip");
  // The summary takes the first line of the last message and drops the Markdown heading marks.
  EXPECT_EQ(sub->summary, "Done");
  EXPECT_EQ(board.rows[1].state, RowState::NeedsYou);
  EXPECT_EQ(board.rows[1].eta, "WAITING");
  EXPECT_EQ(board.rows[1].lamp, kNoon);
  const auto* request = std::get_if<SubRequest>(&board.rows[1].sub);
  ASSERT_NE(request, nullptr);
  // The session carries no attention text, so the row falls back to a general phrase and has no
  // command.
  EXPECT_EQ(request->lead, "Needs you");
  EXPECT_EQ(request->command, std::nullopt);
  EXPECT_EQ(board.rows[2].state, RowState::Docked);
  // No start of work was given for this session, so the departure stays empty, but the row still
  // gets its three-digit flight number.
  EXPECT_EQ(board.rows[2].departure, "");
  EXPECT_EQ(board.rows[2].flight.size(), 3u);
  EXPECT_EQ(board.counts.needs_you, 1u);
  EXPECT_EQ(board.counts.arrived_today, 1u);
}

TEST_F(Departures, TripsReadInMinutesThenHours) {
  const struct {
    std::uint64_t span;
    const char* text;
  } cases[] = {
      {10'000, "1 min trip"},
      {29 * kMin + 36'000, "30 min trip"},
      {59 * kMin + 29'000, "59 min trip"},
      {59 * kMin + 31'000, "1 h 00 trip"},
      {65 * kMin, "1 h 05 trip"},
      {0, "1 min trip"},
  };
  // The span is rounded to the nearest minute, with a minimum of one, before hours are split off.
  // So 59 min 31 s becomes 60 minutes and reads "1 h 00", while 59 min 29 s stays at "59 min".
  for (const auto& c : cases) EXPECT_EQ(trip_text(kNoon, kNoon + c.span), c.text) << c.span;
  EXPECT_EQ(trip_text(kNoon + kMin, kNoon), "1 min trip");  // a start after the end counts as none
}

TEST_F(Departures, OrdinalsAndThePosition) {
  const struct {
    std::uint64_t n;
    // Numbers ending in 11, 12 and 13 take TH although their last digits are 1, 2 and 3, and this
    // holds again past one hundred.
    const char* text;
  } cases[] = {{1, "1ST"}, {2, "2ND"}, {3, "3RD"}, {4, "4TH"}, {11, "11TH"}, {12, "12TH"}, {13, "13TH"},
               {21, "21ST"}, {22, "22ND"}, {101, "101ST"}, {111, "111TH"}, {112, "112TH"}, {113, "113TH"}};
  for (const auto& c : cases) EXPECT_EQ(ordinal(c.n), c.text);
  proto::OrchestratorState state;
  // With three steps done, the one in progress is the fourth of five, and that is the position
  // shown.
  for (StepState s : {StepState::Done, StepState::Done, StepState::Done, StepState::Doing, StepState::Todo}) {
    state.plan.push_back(proto::PlanStep{"step", s, std::nullopt});
  }
  // The request is the first line with text in the user's message, trimmed; the blank line before
  // it and the line after it are ignored.
  state.messages = {{1, proto::Speaker::User, "\n  ship the login page\nand more"}, {2, proto::Speaker::Orchestrator, "ok"}};
  const BoardRoute route = route_of("/home/u/app", state, {});
  EXPECT_EQ(route.position, "4TH OF 5");
  EXPECT_EQ(route.request, "ship the login page");
  EXPECT_EQ(route.project, "app");
  // Only the orchestrator's message remains, and it does not count as a request, so the project
  // name takes its place.
  state.messages.erase(state.messages.begin());
  EXPECT_EQ(route_of("/home/u/app", state, {}).request, "app");
  EXPECT_EQ(test_support::in_lang(i18n::Lang::Es, [&] { return route_of("/a", state, {}).position; }), "4 DE 5");
}

TEST_F(Departures, NightStepsAtSixAndEight) {
  // Local midnight of the day of kNoon in São Paulo: 03:00 UTC.
  const std::uint64_t midnight = kNoon - 9 * 60 * kMin;
  // Turns a local clock time into a UTC timestamp. The unsigned 64-bit factor makes the result
  // match the type of midnight; the seconds of a day fit an int before that.
  auto at = [&](int h, int m, int s) { return midnight + (h * 3600 + m * 60 + s) * 1000ull; };
  const struct {
    int h, m, s;
    // Levels run from 0 by day to 3 at night and change in steps within the minute after 20:00 and
    // after 06:00, so the board does not jump. Midnight and 05:59:59 are still at 3.
    int night;
  } cases[] = {{19, 59, 59, 0}, {20, 0, 0, 1}, {20, 0, 25, 2}, {20, 0, 45, 3}, {5, 59, 59, 3},
               {6, 0, 10, 2},   {6, 0, 30, 1}, {6, 0, 40, 0},  {0, 0, 0, 3},   {12, 0, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(night_at(at(c.h, c.m, c.s)), c.night) << c.h << ":" << c.m << ":" << c.s;
  // Three hours behind UTC: 3 × 3,600,000 ms, negative to the west.
  EXPECT_EQ(local_offset_ms(kNoon), -10'800'000);
  EXPECT_EQ(local_day_start(kNoon), midnight);
}

TEST_F(Departures, CalmFollowsTheLastActivity) {
  BoardInputs in;
  in.sessions = {session(1, Status::Idle)};
  const struct {
    std::uint64_t quiet;
    Calm calm;
  } cases[] = {{9 * kMin, Calm::Awake}, {10 * kMin, Calm::Dim}, {119 * kMin, Calm::Dim}, {120 * kMin, Calm::Clock}};
  for (const auto& c : cases) {
    // Each limit belongs to the quieter state: exactly 10 minutes is already Dim and exactly 120
    // already Clock.
    in.last_active = kNoon - c.quiet;
    EXPECT_EQ(calm_of(in, kNoon), c.calm) << c.quiet;
  }
  // The last activity is still 120 minutes back from the final loop turn, so it is the working
  // session alone that keeps the board awake.
  in.sessions.push_back(session(2, Status::Working));
  EXPECT_EQ(calm_of(in, kNoon), Calm::Awake);
}

// Ids whose codes land on the numbers given, found by counting up.
std::vector<proto::SessionId> ids_hashing_to(std::uint32_t number, std::size_t count, std::uint32_t from = 1) {
  std::vector<proto::SessionId> ids;
  for (std::uint32_t n = from; ids.size() < count; ++n) {
    // Repeats the first step of the flight code: the hash modulo 900, plus 100, gives 100 to 999.
    // If that formula changes, this search has to change with it, or the ids found no longer
    // collide.
    if (fnv1a(id_of(n)) % 900 + 100 == number) ids.push_back(id_of(n));
  }
  return ids;
}

// The pointers refer into the given vector, so it has to outlive them and must not grow or be
// moved from while they are in use.
std::vector<const SessionInfo*> pointers(const std::vector<SessionInfo>& sessions) {
  std::vector<const SessionInfo*> out;
  for (const SessionInfo& s : sessions) out.push_back(&s);
  return out;
}

TEST_F(Departures, FlightCodesProbeOnCollisionsAndNumberChildren) {
  // The standard 32-bit FNV-1a of sixteen zero bytes.
  EXPECT_EQ(fnv1a(proto::SessionId{}), 0x69691905u);
  // The second number is the top of the range, where the probe has to wrap: the loser of 472 gets
  // 473, but the loser of 999 gets 100.
  for (std::uint32_t number : {472u, 999u}) {
    SCOPED_TRACE(number);
    const std::vector<proto::SessionId> same = ids_hashing_to(number, 2);
    std::vector<SessionInfo> sessions(2);
    // The larger id is made the older session on purpose. If ties went by id instead of creation
    // time, the numbers would come out swapped.
    sessions[0].id = same[1];
    sessions[0].created_at = 1;  // made first: it keeps the number
    sessions[1].id = same[0];
    sessions[1].created_at = 2;
    std::map<proto::SessionId, std::string> codes = flight_codes(pointers(sessions));
    EXPECT_EQ(codes[same[1]], std::to_string(number));
    EXPECT_EQ(codes[same[0]], number == 999 ? "100" : std::to_string(number + 1));
  }
  std::vector<SessionInfo> family(6);
  for (std::uint32_t i = 0; i < family.size(); ++i) {
    family[i].id = id_of(100 + i);
    // Rising creation times decide which child is lettered first.
    family[i].created_at = i;
  }
  family[1].parent = family[0].id;   // first child: A
  family[2].parent = family[0].id;   // second child: B
  family[3].parent = family[1].id;   // grandchild: numbered from "xxxA"'s first three, its own counter
  family[4].parent = family[5].id;   // a loop: 4 and 5 are each other's parents
  family[5].parent = family[4].id;
  std::map<proto::SessionId, std::string> codes = flight_codes(pointers(family));
  const std::string root = codes[family[0].id];
  ASSERT_EQ(root.size(), 3u);
  EXPECT_EQ(codes[family[1].id], root + "A");
  EXPECT_EQ(codes[family[2].id], root + "B");
  // The same code as its parent: the letters are counted per parent, and only the three digits are
  // passed down. A code is therefore not a unique key for a session.
  EXPECT_EQ(codes[family[3].id], root + "A");
  // Neither session in the loop leads back to a root, so neither gets a code, and the walk must
  // still end. Using contains matters here, since indexing the map would insert an empty entry.
  EXPECT_FALSE(codes.contains(family[4].id));
  EXPECT_FALSE(codes.contains(family[5].id));
  // A parent that is not seated makes its child a root.
  std::vector<SessionInfo> orphan(1);
  orphan[0].id = id_of(7);
  orphan[0].parent = id_of(8);
  EXPECT_EQ(flight_codes(pointers(orphan))[id_of(7)].size(), 3u);
}

TEST_F(Departures, NineHundredRootsTakeEveryNumberAndTheNextGoesWithout) {
  // One more than the 900 numbers from 100 to 999, so the last session created finds none free.
  std::vector<SessionInfo> sessions(901);
  for (std::uint32_t i = 0; i < sessions.size(); ++i) {
    sessions[i].id = id_of(i + 1);
    sessions[i].created_at = i;
  }
  std::vector<SessionInfo> first(sessions.begin(), sessions.begin() + 900);
  std::map<proto::SessionId, std::string> codes = flight_codes(pointers(first));
  std::set<std::string> numbers;
  for (const auto& [id, code] : codes) numbers.insert(code);
  // A set drops duplicates, so 900 entries prove that the codes are distinct.
  EXPECT_EQ(numbers.size(), 900u);
  // Text order equals number order here because the codes have three digits each.
  EXPECT_EQ(*numbers.begin(), "100");
  EXPECT_EQ(*numbers.rbegin(), "999");
  codes = flight_codes(pointers(sessions));
  EXPECT_EQ(codes.size(), 900u);
  EXPECT_FALSE(codes.contains(sessions[900].id));
  // Its row still shows, with an empty flight.
  BoardInputs in;
  // An idle session keeps its row however long it has been idle, while exited and lost ones drop
  // out with time.
  for (SessionInfo& s : sessions) s.status = Status::Idle;
  in.sessions = sessions;
  BoardMemory memory;
  const Board board = build(memory, in, kNoon);
  ASSERT_EQ(board.rows.size(), 901u);
  EXPECT_EQ(board.rows.back().flight, "");
}

// The plan and its times are parallel lists, one time per step in the same order, so both grow
// together here.
SessionInfo planned(std::initializer_list<std::pair<StepState, std::uint64_t>> steps) {
  SessionInfo s = session(1, Status::Working);
  for (const auto& [state, at] : steps) {
    s.plan.push_back(proto::PlanStep{"step", state, std::nullopt});
    s.plan_since.push_back(at);
  }
  return s;
}

TEST_F(Departures, TheWorkedEstimateIsMinuteForty) {
  const std::uint64_t origin = kNoon - 60 * kMin;  // on a 5-minute boundary
  const SessionInfo s = planned({{StepState::Done, origin + 10 * kMin},
                                 {StepState::Done, origin + 20 * kMin},
                                 {StepState::Doing, origin + 20 * kMin},
                                 {StepState::Todo, origin}});
  // The finished steps came 10 minutes apart, so a step counts as 10 minutes. The current one
  // began at minute 20 and has 5 left at minute 25, and the remaining one adds 10: 25 + 5 + 10 =
  // 40.
  EXPECT_EQ(eta_raw(s, origin + 25 * kMin), origin + 40 * kMin);
  const struct {
    const char* name;
    SessionInfo session;
  } none[] = {
      {"one done", planned({{StepState::Done, origin}, {StepState::Doing, origin}})},
      {"blocked", planned({{StepState::Done, origin}, {StepState::Done, origin}, {StepState::Blocked, origin}})},
      {"nothing left", planned({{StepState::Done, origin}, {StepState::Done, origin}})},
      {"past eight hours", planned({{StepState::Done, origin - 500 * kMin},
                                    {StepState::Done, origin},
                                    {StepState::Todo, origin - 1000 * kMin},
                                    {StepState::Todo, origin}})},
  };
  // Each plan gives no estimate for its own reason: too few finished steps to measure a pace, a
  // blocked step, nothing left to do, or an end more than 480 minutes away, since these steps take
  // 500 minutes each.
  for (const auto& c : none) EXPECT_EQ(eta_raw(c.session, origin + 25 * kMin), std::nullopt) << c.name;
  SessionInfo missing = s;
  // Now there is one time fewer than there are steps, so the lists no longer match and no estimate
  // is given.
  missing.plan_since.pop_back();
  EXPECT_EQ(eta_raw(missing, origin + 25 * kMin), std::nullopt);
  const SessionInfo five = planned({{StepState::Done, origin + kMin},
                                    {StepState::Done, origin + 2 * kMin},
                                    {StepState::Doing, origin + 2 * kMin},
                                    {StepState::Todo, origin},
                                    {StepState::Todo, origin},
                                    {StepState::Todo, origin}});
  // Four of the six steps are still open here, and that is not too many for an estimate; its value
  // is not checked.
  EXPECT_TRUE(eta_raw(five, origin + 3 * kMin));
}

TEST_F(Departures, TheRememberedEstimateHoldsThenTurnsLate) {
  SessionInfo s = session(1, Status::Working);
  // Holds the remembered estimate and the late flag; this first value is replaced before the first
  // update.
  EtaMemory memory{kNoon, false};
  const std::uint64_t now = kNoon - 30 * kMin;
  // Done at -10 and -5 from now (m = 5 min), doing since now, one todo: now + 5 + 5.
  s.plan = {{"a", StepState::Done, {}}, {"b", StepState::Done, {}}, {"c", StepState::Doing, {}}, {"d", StepState::Todo, {}}};
  s.plan_since = {now - 5 * kMin, now, now, now - 10 * kMin};
  const std::uint64_t fresh = *eta_raw(s, now);
  EXPECT_EQ(fresh, now + 10 * kMin);
  // The shown time moves only when a new estimate is far enough away: 4 minutes of difference
  // keeps the old one and 6 replaces it. This stops small changes from flipping the row again and
  // again.
  memory = {fresh - 4 * kMin, false};
  update_estimate(memory, s, now);
  EXPECT_EQ(memory.estimate, fresh - 4 * kMin);  // less than 5 minutes apart: kept
  memory = {fresh - 6 * kMin, false};
  update_estimate(memory, s, now);
  EXPECT_EQ(memory.estimate, fresh);
  // One millisecond more than 5 minutes past the remembered time, which makes the session late;
  // the estimate itself is renewed at the same moment.
  memory = {now - 5 * kMin - 1, false};
  update_estimate(memory, s, now);
  EXPECT_TRUE(memory.late);
  EXPECT_EQ(memory.estimate, fresh);
  // Waiting for the user does not clear the flag, although the renewed estimate lies in the
  // future. Leaving work for idle clears both the flag and the estimate.
  s.status = Status::NeedsInput;
  update_estimate(memory, s, now);
  EXPECT_TRUE(memory.late);
  s.status = Status::Idle;
  update_estimate(memory, s, now);
  EXPECT_FALSE(memory.late);
  EXPECT_EQ(memory.estimate, std::nullopt);
}

TEST_F(Departures, QuotaLinesTakeTheHighestUnscopedWindow) {
  auto window = [](float used, std::optional<std::string> scope = {}) {
    proto::LimitWindow w;
    w.used_percent = used;
    w.scope = std::move(scope);
    return w;
  };
  BoardInputs in;
  // A provider gets a line only while one of its sessions has not ended, so the Codex limits
  // passed in below must not show.
  in.sessions = {session(1, Status::Idle), session(2, Status::Exited)};
  in.sessions[1].agent.kind = proto::AgentKind::Codex;
  const struct {
    const char* name;
    std::vector<proto::LimitWindow> windows;
    // No value means that no line is expected at all, which is different from a line whose
    // percentage is NaN.
    std::optional<float> percent;
    bool warn;
  } cases[] = {
      {"86 warns", {window(10), window(86), window(99, "opus")}, 86.0f, true},
      {"85 does not", {window(85)}, 85.0f, false},
      {"120 shows 100", {window(120)}, 100.0f, true},
      {"below 0", {window(-3)}, 0.0f, false},
      {"only scoped", {window(50, "opus")}, std::nullopt, false},
      {"not a number wins", {window(std::numeric_limits<float>::quiet_NaN()), window(40)},
       std::numeric_limits<float>::quiet_NaN(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    proto::ProviderLimits claude;
    claude.agent = proto::AgentKind::Claude;
    claude.windows = c.windows;
    proto::ProviderLimits codex = claude;  // only ended Codex sessions: no line
    codex.agent = proto::AgentKind::Codex;
    // Codex stands first, so a result that merely took the first entry would carry the wrong
    // label.
    in.limits = {codex, claude};
    const std::vector<UsageLine> lines = usage_lines(in);
    if (!c.percent) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].label, "Claude");
    // NaN does not equal itself, so a plain comparison would fail even on the right result.
    if (std::isnan(*c.percent)) EXPECT_TRUE(std::isnan(lines[0].percent));
    else EXPECT_EQ(lines[0].percent, *c.percent);
    EXPECT_EQ(lines[0].warn, c.warn);
  }
}

TEST_F(Departures, MidSlotOnlyUrgentRowsChangeAndTheSlotFlipsTheWhole) {
  BoardInputs in;
  in.sessions = {session(1, Status::Working), session(2, Status::Working), session(3, Status::Idle)};
  BoardMemory memory;
  // Five seconds into a slot that lasts 20, so the calls before the next boundary can only bring
  // urgent changes.
  const std::uint64_t mid = kNoon + 5'000;
  ASSERT_TRUE(next_board(memory, in, mid));  // the first call always sends
  // Same inputs and same moment: nothing has changed, so nothing is sent.
  EXPECT_FALSE(next_board(memory, in, mid));
  // One asks, a new one starts working, the idle one is removed.
  in.sessions[0].status = Status::NeedsInput;
  in.sessions[0].attention = "Bash · npm test";
  SessionInfo fresh = session(4, Status::Working);
  // One millisecond after session 2, which places the new row directly behind it.
  fresh.created_at = in.sessions[1].created_at + 1;
  in.sessions.push_back(fresh);
  in.doing[fresh.id] = "Reading x";
  // Index 2 is still the idle session, because the new one was added at the end.
  in.sessions.erase(in.sessions.begin() + 2);
  std::optional<Board> sent = next_board(memory, in, mid + 1'000);
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->rows.size(), 4u);
  // A request for the user does not wait for the slot to end; the row, its lamp and the count
  // change together.
  EXPECT_EQ(sent->rows[0].state, RowState::NeedsYou);
  EXPECT_EQ(sent->rows[0].eta, "WAITING");
  EXPECT_TRUE(sent->rows[0].lamp);
  EXPECT_EQ(sent->counts.needs_you, 1u);
  EXPECT_EQ(sent->rows[2].id, fresh.id);  // after the row before it on the new board
  // A new row starts as Boarding although its session is already working, and turns to EnRoute at
  // the next slot.
  EXPECT_EQ(sent->rows[2].state, RowState::Boarding);
  EXPECT_EQ(sent->rows[2].eta, "");
  EXPECT_EQ(sent->rows[3].id, id_of(3));  // removed, kept until the slot ends
  // The next whole change falls on the slot boundary, 20 seconds after noon, and not 20 seconds
  // after this call.
  const std::uint64_t next = next_change(memory, in, mid + 1'000);
  EXPECT_EQ(next, kNoon + 20'000);
  sent = next_board(memory, in, next);
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->rows.size(), 3u);
  EXPECT_EQ(sent->rows[2].state, RowState::EnRoute);
  // At the boundary the board sent equals a fresh build, so nothing held back during the slot
  // remains and the removed row is gone.
  EXPECT_EQ(*sent, build(memory, in, next));
}

TEST_F(Departures, TheMachineLabel) {
  const struct {
    const char* raw;
    const char* label;
  } cases[] = {{"  Ana's laptop (2) ", "Ana's laptop"}, {"", "Mac"}, {"   ", "Mac"}, {"box (x)", "box (x)"}, {"db", "db"}};
  for (const auto& c : cases) EXPECT_EQ(machine_label(c.raw), c.label) << c.raw;
}

}  // namespace
