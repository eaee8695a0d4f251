// The board's JSON form and the split-flap spec, to the byte the phone reads.
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/agents/catalogue.h"
#include "core/departures/build.h"
#include "core/i18n.h"

namespace departures {
namespace {

using Json = nlohmann::ordered_json;

// A 32-bit value as the double it widens to; null when not finite.
Json single(float value) { return std::isfinite(value) ? Json(static_cast<double>(value)) : Json(nullptr); }

// The key stays in the object with null when there is no value, so a reader finds the same keys
// either way.
template <class T>
Json optional(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

std::string name_of(proto::StepState state) { return std::string(proto::enum_name(state)); }

// An alternative without data is a bare string, and one with data is an object whose single key
// names it, as in {"Arrived": {"at": …}}. A new alternative needs its own branch, or it would be
// written under an empty key.
Json sub_to_json(const RowSub& sub) {
  if (std::holds_alternative<SubNone>(sub)) return "None";
  if (std::holds_alternative<SubHeld>(sub)) return "Held";
  Json body = Json::object();
  std::string name;
  if (const SubRoute* route = std::get_if<SubRoute>(&sub)) {
    name = "Route";
    Json marks = Json::array();
    for (proto::StepState state : route->marks) marks.push_back(name_of(state));
    body["marks"] = std::move(marks);
    body["step"] = optional(route->step);
    body["doing"] = optional(route->doing);
  } else if (const SubRequest* request = std::get_if<SubRequest>(&sub)) {
    name = "Request";
    body["lead"] = request->lead;
    body["command"] = optional(request->command);
  } else if (const SubArrived* arrived = std::get_if<SubArrived>(&sub)) {
    name = "Arrived";
    body["at"] = arrived->at;
    body["trip"] = arrived->trip;
    body["summary"] = optional(arrived->summary);
  }
  Json out = Json::object();
  out[name] = std::move(body);
  return out;
}

// The JSON type keeps insertion order, so the order of these assignments is the order of the
// output bytes. Moving a line changes the text even though the data is equal.
Json row_to_json(const BoardRow& row) {
  Json out = Json::object();
  out["id"] = row.id.text();
  out["departure"] = row.departure;
  out["flight"] = row.flight;
  out["kind"] = std::string(proto::enum_name(row.kind));
  out["destination"] = row.destination;
  out["pier"] = row.pier;
  out["eta"] = row.eta;
  out["state"] = std::string(proto::enum_name(row.state));
  out["lamp"] = optional(row.lamp);
  out["sub"] = sub_to_json(row.sub);
  // The group is a pair in array form, its first value followed by the name of its second, and
  // null for a row without a group.
  out["group"] = row.group ? Json::array({row.group->first, std::string(proto::enum_name(row.group->second))})
                           : Json(nullptr);
  return out;
}

Json route_to_json(const BoardRoute& route) {
  Json out = Json::object();
  out["request"] = route.request;
  out["project"] = route.project;
  // Starting from an explicit array makes a route without marks come out as [] and not as null,
  // which is what an untouched value would give.
  Json marks = Json::array();
  for (const Mark& mark : route.marks) marks.push_back(mark_to_json(mark));
  out["marks"] = std::move(marks);
  out["position"] = route.position;
  return out;
}

// "#" and two upper-case hexadecimal digits each for red, green and blue.
std::string colour(const std::array<std::uint8_t, 3>& rgb) {
  // Seven characters and the closing zero fill the buffer exactly. The values 242, 163 and 58 give
  // "#F2A33A".
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
  return text;
}

// Entry 0 is the blank flap, so the state with value i sits at position i + 1. The blank has no
// "state" key.
Json status_list() {
  Json list = Json::array();
  list.push_back(Json{{"text", ""}, {"bg", nullptr}, {"dark", false}});
  // The cast relies on the enumerators running from 0 without gaps.
  for (std::size_t i = 0; i < proto::enum_count<RowState>; ++i) {
    const auto state = static_cast<RowState>(i);
    Json bg = nullptr;
    bool dark = false;
    switch (state) {
      case RowState::NeedsYou:
      case RowState::LastCall: bg = "#F2A33A"; dark = true; break;
      case RowState::Rescheduled: bg = "#E5C04A"; dark = true; break;
      case RowState::Arrived:
      case RowState::Merged: bg = "#2F8F5B"; break;
      case RowState::Held:
      case RowState::Failed:
      case RowState::Expired: bg = "#C4453A"; break;
      case RowState::Ended:
      case RowState::Interrupted: bg = "#5A5A5E"; break;
      // The states not listed, such as Boarding and Docked, keep a null background and
      // light-on-dark text. A new state lands here without a warning from the compiler.
      default: break;
    }
    Json entry = Json::object();
    // The word is translated when the list is built, so the list must be built again after a
    // change of language; "state" carries the untranslated name.
    entry["text"] = board_word(state);
    entry["bg"] = std::move(bg);
    entry["dark"] = dark;
    entry["state"] = std::string(proto::enum_name(state));
    list.push_back(std::move(entry));
  }
  return list;
}

// The leading null is the blank, as in the status list. The kinds are written out by hand, so a
// new one appears only once it is added here, and their order is the order of the output.
Json logo_list() {
  using proto::AgentKind;
  Json list = Json::array();
  list.push_back(nullptr);
  for (AgentKind kind : {AgentKind::Claude, AgentKind::Codex, AgentKind::Antigravity, AgentKind::OpenCode, AgentKind::Amp,
                         AgentKind::Cursor, AgentKind::Grok, AgentKind::Muse, AgentKind::Shell, AgentKind::Custom}) {
    const agents::Entry entry = agents::entry(kind);
    Json logo = Json::object();
    logo["kind"] = std::string(proto::enum_name(kind));
    // A kind without a brand gets an explicit null but still has a colour.
    logo["brand"] = entry.brand ? Json(std::string(*entry.brand)) : Json(nullptr);
    logo["color"] = colour(entry.color);
    list.push_back(std::move(logo));
  }
  return list;
}

// An object of constants, keys in the order given.
Json object(std::initializer_list<std::pair<const char*, Json>> fields) {
  Json out = Json::object();
  // The elements of an initializer list are const, so the values are copied here and cannot be
  // moved out.
  for (const auto& [key, value] : fields) out[key] = value;
  return out;
}

}  // namespace

// NaN never equals itself, so two badges that both lack a percentage would differ on each
// comparison and look like a change. Here two NaN values count as the same.
bool LimitBadge::operator==(const LimitBadge& other) const {
  const bool same_percent = percent == other.percent || (std::isnan(percent) && std::isnan(other.percent));
  return kind == other.kind && label == other.label && same_percent && renews == other.renews && warn == other.warn;
}

// The words are picked by the numeric value of the state, so this table must follow the
// enumerators in order and number. A state added without a word would read past its end.
std::string board_word(RowState state) {
  static constexpr std::string_view kWords[] = {"BOARDING", "EN ROUTE", "NEEDS YOU",   "CHECKING", "RESCHEDULED",
                                                "ARRIVED",  "DOCKED",   "HELD",        "MERGED",   "ENDED",
                                                "FAILED",   "INTERRUPTED", "LAST CALL", "EXPIRED"};
  return i18n::translate(kWords[static_cast<std::size_t>(state)]);
}

Json mark_to_json(const Mark& mark) { return Json::array({name_of(mark.state), optional(mark.note)}); }

// A percentage that is NaN or infinite is written as null, because JSON has no form for it.
Json badge_to_json(const LimitBadge& badge) {
  Json out = Json::object();
  out["kind"] = std::string(proto::enum_name(badge.kind));
  out["label"] = badge.label;
  out["percent"] = single(badge.percent);
  out["renews"] = optional(badge.renews);
  out["warn"] = badge.warn;
  return out;
}

// Keeps the order given, and gives [] for no badges.
Json badges_to_json(const std::vector<LimitBadge>& badges) {
  Json out = Json::array();
  for (const LimitBadge& badge : badges) out.push_back(badge_to_json(badge));
  return out;
}

// Assembles the whole board from the helpers above, with keys in the order of assignment. It reads
// only the board's own fields; flight codes, estimates and states must already be in the rows.
Json Board::to_json() const {
  Json out = Json::object();
  Json row_list = Json::array();
  for (const BoardRow& row : rows) row_list.push_back(row_to_json(row));
  out["rows"] = std::move(row_list);
  Json route_list = Json::array();
  for (const BoardRoute& route : routes) route_list.push_back(route_to_json(route));
  out["routes"] = std::move(route_list);
  // Written through the helper so that the three counts keep this order.
  out["counts"] = object({{"en_route", counts.en_route}, {"needs_you", counts.needs_you},
                          {"arrived_today", counts.arrived_today}});
  out["usage"] = badges_to_json(usage);
  out["calm"] = std::string(proto::enum_name(calm));
  out["night"] = night;
  return out;
}

// Builds the constants a display needs to draw the board. It takes no arguments, but the status
// words inside follow the current language, so the result is not the same text in each language.
Json flap_spec() {
  Json spec = Json::object();
  // The accented letters and the middle dot take more than one byte in UTF-8, so positions in this
  // string must be counted in characters, not bytes. The blank comes first.
  spec["letters"] = " ABCDEFGHIJKLMNOPQRSTUVWXYZÁÀÂÃÇÉÊÍÓÔÕÚ0123456789.,:-/'&()?!·~";
  spec["letterCap"] = 12;
  // Short linking words in Portuguese, English and Spanish, in upper case like the letters above.
  spec["dangling"] = Json::array({"DE",  "DO",  "DA", "DOS", "DAS", "COM",  "SEM", "E",   "OU",   "EM",
                                  "NO",  "NA",  "NOS", "NAS", "PARA", "PRA", "POR", "PELO", "PELA", "A",
                                  "O",   "AS",  "OS", "AO",  "AOS", "UM",   "UMA", "THE", "OF",   "AND",
                                  "OR",  "TO",  "FOR", "WITH", "IN", "ON",   "AT",  "BY",  "DEL",  "EL",
                                  "LA",  "LOS", "LAS", "CON", "Y",   "EN",   "UN",  "UNA", "AL"});
  // Each of these characters is also in the letters above; one added here should be there too if
  // it is to be shown.
  spec["hanging"] = ":,-·/&('";
  spec["status"] = status_list();
  spec["logos"] = logo_list();
  // The kind of literal decides the bytes: 62.0 is written with its decimal point and 3 without. A
  // value passed through `single` shows its float rounding, so 0.3f comes out as
  // 0.30000001192092896. Changing a literal's type therefore changes the output.
  spec["timing"] = object({{"land", 62.0},
                           {"transit", 40.0},
                           {"landings", 3},
                           {"bounceDeg", 4.0},
                           {"bounceMs", 18.0},
                           {"ghost", single(0.3f)},
                           {"saturation", single(0.35f)},
                           {"sweepUnit", 14.0},
                           {"sweepRow", 40.0},
                           {"pulse", 20000},
                           {"fade", 200},
                           {"reduced", 150}});
  spec["light"] = object({{"shade", single(0.45f)},
                          {"backFrom", single(0.55f)},
                          {"shadow", single(0.35f)},
                          {"strips", 6},
                          {"perspective", single(0.06f)}});
  spec["personality"] = object({{"tempo", 0.06}, {"delay", 12}, {"skew", 0.4}, {"ink", 0.02}, {"pitch", 0.03}});
  // Whole numbers, doubles and widened floats are mixed on purpose of the output format, so a new
  // value should take the form its reader expects.
  spec["size"] = object({{"cap", single(0.62f)},
                         {"cell", single(0.72f)},
                         {"gap", single(0.1f)},
                         {"gapMin", 2.0},
                         {"fieldGap", single(0.6f)},
                         {"sub", single(0.42f)},
                         {"rowGap", single(0.35f)},
                         {"header", single(2.2f)},
                         {"footer", single(1.2f)},
                         {"radius", single(0.06f)},
                         {"eyeTest", Json::array({9.0, 12.0, 16.0, 21.0, 28.0})},
                         {"eyeMargin", 1.25},
                         {"eyeDefault", 16.0},
                         {"status", 12},
                         {"statusNarrow", 8},
                         {"destAcross", 12},
                         {"destPortrait", 10}});
  // Amber, yellow, green, red and gray repeat the backgrounds written in the status list. The two
  // places share no constant, so a colour must be changed in both.
  spec["palette"] = object({{"case", "#0B0E14"},
                            {"fillet", "#1E222B"},
                            {"flapTop", "#1B202A"},
                            {"flapBottom", "#161A22"},
                            {"ink", "#E7E5EC"},
                            {"nightInk", "#D9C8B0"},
                            {"blackInk", "#121214"},
                            {"amber", "#F2A33A"},
                            {"yellow", "#E5C04A"},
                            {"green", "#2F8F5B"},
                            {"red", "#C4453A"},
                            {"gray", "#5A5A5E"},
                            {"filament", "#FFB04A"}});
  // The last value is a plain double and is written as 0.35, while single(0.35f) elsewhere comes
  // out as 0.3499999940395355.
  spec["lamp"] = object({{"on", 120}, {"off", 280}, {"cycle", 1200}, {"blinkFor", 10000}, {"halo", 1.6}, {"haloAlpha", 0.35}});
  spec["night"] = object({{"light", 0.7}});
  spec["calm"] = object({{"dim", 0.45}, {"clock", 0.35}, {"moveEvery", 600000}});
  spec["burnIn"] = object({{"every", 180000}, {"px", 1}});
  return spec;
}

}  // namespace departures
