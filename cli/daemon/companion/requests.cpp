/*
 * Turns one JSON request from a phone into the client messages it stands for. dispatch reads "t"
 * and offers the request first to the push stage, then to answer_own, and last to the table of
 * daemon requests; the first that claims it ends the matter. Table rows check their fields with
 * the shared readers and return an empty list when a required one is missing or malformed, so such
 * a request is dropped without a reply. The messages are returned to the caller, not sent from
 * here.
 */
#include "cli/daemon/companion/requests.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/daemon/companion/session.h"
#include "cli/daemon/push/store.h"
#include "cli/daemon/runtime/log.h"
#include "core/json.h"
#include "core/keys.h"
#include "core/launch/model_args.h"
#include "core/models/catalogue.h"
#include "core/models/files.h"
#include "core/proto/client_msg.h"
#include "core/times.h"

namespace companion {
namespace {

using Json = nlohmann::ordered_json;
using proto::ClientMsg;
using Msgs = std::vector<ClientMsg>;

// --- Reading the keys of a request: any other JSON type counts as missing.

const Json* member(const Json& message, std::string_view key) {
  // Also covers nested values such as "input", which may be of any JSON type. A key holding null
  // is found and gives a non-null pointer; the typed readers then reject it. The pointer leads
  // into message and must not outlive it.
  if (!message.is_object()) return nullptr;
  auto it = message.find(key);
  return it == message.end() ? nullptr : &*it;
}

std::optional<std::string> text(const Json& message, std::string_view key) {
  const Json* v = member(message, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> flag(const Json& message, std::string_view key) {
  const Json* v = member(message, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

// A non-negative whole number, whatever form the phone's JSON gave it; one
// too large for 64 bits counts as missing.
std::optional<std::uint64_t> count(const Json& message, std::string_view key) {
  const Json* v = member(message, key);
  if (!v) return std::nullopt;
  // This test has to come first: nlohmann's is_number_integer is also true for unsigned numbers,
  // and those above the signed 64-bit maximum would be misread by the branch below.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    const std::int64_t n = v->get<std::int64_t>();
    if (n < 0) return std::nullopt;
    return static_cast<std::uint64_t>(n);
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    // 3.0 is taken as 3 and 3.5 is refused. The limit is 2^64 itself, compared with >=, because a
    // double can't hold 2^64 - 1 and casting a value out of range is undefined.
    if (!std::isfinite(d) || d < 0 || d != std::floor(d) || d >= 18446744073709551616.0) return std::nullopt;
    return static_cast<std::uint64_t>(d);
  }
  return std::nullopt;
}

// Keeps the low 16 bits, so a larger number wraps instead of counting as missing: 65616 gives 80.
std::optional<std::uint16_t> count16(const Json& message, std::string_view key) {
  if (std::optional<std::uint64_t> n = count(message, key)) return static_cast<std::uint16_t>(*n & 0xFFFF);
  return std::nullopt;
}

std::optional<std::uint32_t> count32(const Json& message, std::string_view key) {
  if (std::optional<std::uint64_t> n = count(message, key)) return static_cast<std::uint32_t>(*n & 0xFFFF'FFFF);
  return std::nullopt;
}

// An empty text is blank too, since all_of holds for no characters. The range from tab to carriage
// return also covers newline, vertical tab and form feed; spaces outside ASCII count as content.
bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// A text with something besides white space; sent as the phone wrote it.
std::optional<std::string> non_blank(const Json& message, std::string_view key) {
  std::optional<std::string> t = text(message, key);
  if (!t || blank(*t)) return std::nullopt;
  return t;
}

std::optional<proto::SessionId> session_id(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  Result<proto::SessionId> id = proto::SessionId::from_str(v.get_ref<const std::string&>());
  if (!id) return std::nullopt;
  return *id;
}

std::optional<proto::SessionId> id_of(const Json& message) {
  const Json* v = member(message, "id");
  return v ? session_id(*v) : std::nullopt;
}

// A missing or non-numeric value reads as 0 and doesn't refuse the input, so a scroll that gives
// only "dy" has a "dx" of 0.
float coordinate(const Json& input, std::string_view key) {
  const Json* v = member(input, key);
  if (!v || !v->is_number()) return 0;
  return static_cast<float>(v->get<double>());
}

wire::Bytes bytes_of(std::string_view s) { return wire::Bytes(s.begin(), s.end()); }

// --- The terminal keys the phone's key bar sends.

std::optional<std::string_view> key_bytes(std::string_view name) {
  // Names on the left, the bytes a terminal expects on the right: "up" is ESC [ A. The size must
  // match the rows, since spare slots would be empty pairs that match an empty name. A hex escape
  // runs on through following hex digits, so check what comes after \x1b in a new row. The
  // returned views point at literals and stay valid.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kKeys = {{
      {"1", "1"},
      {"2", "2"},
      {"3", "3"},
      {"y", "y"},
      {"n", "n"},
      {"enter", "\r"},
      {"tab", "\t"},
      {"shift-tab", "\x1b[Z"},
      {"esc", "\x1b"},
      {"backspace", "\x7f"},
      {"ctrl-c", "\x03"},
      {"ctrl-d", "\x04"},
      {"up", "\x1b[A"},
      {"down", "\x1b[B"},
      {"right", "\x1b[C"},
      {"left", "\x1b[D"},
  }};
  for (const auto& [n, bytes] : kKeys) {
    if (n == name) return bytes;
  }
  return std::nullopt;
}

// --- Requests with more than one check.

std::optional<proto::CreateRequest> create_request(const Json& message) {
  // The agent kind and the folder are required and their absence refuses the request. Model,
  // effort and prompt are optional, and an unusable one is left out while the session is still
  // created.
  const Json* cli = member(message, "cli");
  if (!cli || !cli->is_string()) return std::nullopt;
  Result<proto::AgentKind> kind = proto::from_json<proto::AgentKind>(*cli);
  // Shell and Custom parse as agent kinds, but a phone can't create them through this request.
  if (!kind || *kind == proto::AgentKind::Shell || *kind == proto::AgentKind::Custom) return std::nullopt;
  std::optional<std::string> cwd = text(message, "cwd");
  // Only an absolute path is accepted; "~/work" and "work" are both refused.
  if (!cwd || !cwd->starts_with('/')) return std::nullopt;

  const models::ModelCache cache = models::load_cache();
  std::optional<std::string> model = text(message, "model");
  if (model && (model->empty() || !models::has_model(cache, *kind, *model))) model.reset();
  std::optional<std::string> effort = text(message, "effort");
  // Runs after the model check because it is given the model that survived it. With an unknown
  // model dropped, the effort is judged with no model named.
  if (effort && (effort->empty() || !models::has_effort(cache, *kind, model, *effort))) effort.reset();

  proto::CreateRequest request;
  request.agent.kind = *kind;
  request.agent.args = launch::model_args(*kind, model, effort);
  request.cwd = *cwd;
  request.prompt = non_blank(message, "prompt");
  // A fixed starting size, as the request carries none; "attach" and "resize" bring the phone's
  // own.
  request.cols = 100;
  request.rows = 30;
  return request;
}

// For requests that need nothing but a valid session id. make runs before this returns, so callers
// may capture the request by reference.
Msgs with_id(const Json& message, const std::function<ClientMsg(const proto::SessionId&)>& make) {
  std::optional<proto::SessionId> id = id_of(message);
  if (!id) return {};
  return {make(*id)};
}

Msgs say(const Json& message) {
  const Json* ids = member(message, "ids");
  std::optional<std::string> words = non_blank(message, "text");
  if (!ids || !ids->is_array() || !words) return {};
  // Unreadable ids are skipped one by one, and a single valid one is enough: [valid id, 7] sends
  // to one session. Repeated ids are kept as given.
  std::vector<proto::SessionId> valid;
  for (const Json& one : *ids) {
    if (std::optional<proto::SessionId> id = session_id(one)) valid.push_back(*id);
  }
  if (valid.empty()) return {};
  return {ClientMsg::SendText{std::move(valid), std::move(*words)}};
}

Msgs queue(const Json& message) {
  std::optional<proto::SessionId> id = id_of(message);
  if (!id) return {};
  // A missing or non-array "queue" still sends SetQueue, with an empty list. Entries that aren't
  // strings are skipped, while empty strings are kept.
  std::vector<std::string> texts;
  if (const Json* list = member(message, "queue"); list && list->is_array()) {
    for (const Json& one : *list) {
      if (one.is_string()) texts.push_back(one.get<std::string>());
    }
  }
  return {ClientMsg::SetQueue{*id, std::move(texts)}};
}

Msgs resize(const Json& message) {
  std::optional<proto::SessionId> id = id_of(message);
  // Missing sizes become 0 and so fail the minimum below: 20 by 5 passes, 19 by 5 doesn't. The
  // test sees the value after count16 has cut it to 16 bits.
  const std::uint16_t cols = count16(message, "cols").value_or(0);
  const std::uint16_t rows = count16(message, "rows").value_or(0);
  if (!id || cols < 20 || rows < 5) return {};
  return {ClientMsg::Resize{*id, cols, rows}};
}

Msgs reply(const Json& message) {
  std::optional<std::string> q = text(message, "q");
  if (!q) return {};
  // Only the question's id is required. Choice and text are passed on as found, each possibly
  // absent, and a blank text isn't filtered here.
  return {ClientMsg::AnswerQuestion{std::move(*q), ask::Reply{count(message, "choice"), text(message, "text")}}};
}

Msgs live_watch(const Json& message) {
  std::optional<proto::SessionId> id = id_of(message);
  if (!id) return {};
  // The limit is applied in 64 bits before narrowing, so a width of 70000 becomes 1080 and not the
  // 4464 that cutting to 16 bits would give. A missing side is 0, and a missing "on" means off.
  const auto side = [&](std::string_view key, std::uint64_t most) {
    return static_cast<std::uint16_t>(std::min(count(message, key).value_or(0), most));
  };
  return {ClientMsg::LiveOpen{proto::LiveTarget::Browser{*id}, flag(message, "on").value_or(false), side("w", 1080),
                              side("h", 2400)}};
}

// The number is read at 32 bits, the same width as "seq" in frame_header. Without it there is no
// frame to acknowledge, so it has no default.
Msgs live_ack(const Json& message) {
  std::optional<proto::SessionId> id = id_of(message);
  std::optional<std::uint32_t> seq = count32(message, "seq");
  if (!id || !seq) return {};
  return {ClientMsg::LiveAck{proto::LiveTarget::Browser{*id}, *seq}};
}

Msgs live_inputs(const Json& message) {
  std::optional<proto::SessionId> id = id_of(message);
  const Json* input = member(message, "input");
  if (!id || !input) return {};
  Msgs out;
  // One request can become several messages, such as three for a tap. Their order must be kept, or
  // a release could arrive before its press.
  for (proto::LiveInput& one : live_input(*input)) {
    out.emplace_back(ClientMsg::LiveInput{proto::LiveTarget::Browser{*id}, std::move(one)});
  }
  return out;
}

Msgs orchestrator_say(const Json& message) {
  std::optional<std::string> project = text(message, "project");
  std::optional<std::string> words = non_blank(message, "text");
  if (!project || !words) return {};
  return {ClientMsg::TellOrchestrator{*project, std::move(*words)}};
}

using Request = std::function<Msgs(const Json&)>;

// Built once, on the first call, then shared. Each row maps a "t" to a function that gives the
// messages, or none when its fields don't pass. The rows that take no fields ignore the request's
// other keys.
const std::map<std::string, Request, std::less<>>& daemon_requests() {
  static const std::map<std::string, Request, std::less<>> table = {
      {"list", [](const Json&) -> Msgs { return {ClientMsg::ListSessions{}}; }},
      {"here", [](const Json&) -> Msgs { return {ClientMsg::Ping{}}; }},
      {"clis", [](const Json&) -> Msgs { return {ClientMsg::ListAgents{}}; }},
      {"stats", [](const Json&) -> Msgs { return {ClientMsg::GetStats{}}; }},
      {"chat",
       [](const Json& m) {
         return with_id(m, [&](const proto::SessionId& id) {
           // A request without "on" counts as on, unlike "live-watch", where it counts as off.
           return ClientMsg(ClientMsg::GetChat{id, flag(m, "on").value_or(true)});
         });
       }},
      {"read",
       [](const Json& m) {
         return with_id(m, [](const proto::SessionId& id) { return ClientMsg(ClientMsg::MarkRead{id}); });
       }},
      {"attach",
       [](const Json& m) {
         return with_id(m, [&](const proto::SessionId& id) {
           // Missing sizes are sent as 0, and the minimum that "resize" demands isn't applied
           // here.
           return ClientMsg(ClientMsg::Attach{id, count16(m, "cols").value_or(0), count16(m, "rows").value_or(0)});
         });
       }},
      {"detach",
       [](const Json& m) {
         return with_id(m, [](const proto::SessionId& id) { return ClientMsg(ClientMsg::Detach{id}); });
       }},
      {"resize", resize},
      {"restart",
       [](const Json& m) {
         return with_id(m, [](const proto::SessionId& id) { return ClientMsg(ClientMsg::Restart{id}); });
       }},
      {"input",
       [](const Json& m) -> Msgs {
         std::optional<proto::SessionId> id = id_of(m);
         std::optional<std::string> data = text(m, "data");
         if (!id || !data) return {};
         // The data goes through unchanged, including control characters, white space or an empty
         // text.
         return {ClientMsg::Input{*id, bytes_of(*data)}};
       }},
      {"key",
       [](const Json& m) -> Msgs {
         std::optional<proto::SessionId> id = id_of(m);
         std::optional<std::string> name = text(m, "key");
         if (!id || !name) return {};
         std::optional<std::string_view> bytes = key_bytes(*name);
         // A name outside the key table sends nothing, rather than the name's own letters.
         if (!bytes) return {};
         return {ClientMsg::Input{*id, bytes_of(*bytes)}};
       }},
      {"say", say},
      {"queue", queue},
      {"answer",
       [](const Json& m) {
         return with_id(m, [&](const proto::SessionId& id) {
           // Only a JSON true allows. A missing "allow", or the string "true", is sent as a
           // refusal.
           return ClientMsg(ClientMsg::AnswerPermission{id, flag(m, "allow").value_or(false)});
         });
       }},
      {"reply", reply},
      {"awake",
       [](const Json& m) -> Msgs {
         // The clock is read once here; awake_change itself only works from the instant it is
         // given.
         std::optional<proto::AwakeChange> change = awake_change(m, times::now_ms());
         if (!change) return {};
         return {ClientMsg::SetAwake{std::move(*change)}};
       }},
      {"create",
       [](const Json& m) -> Msgs {
         std::optional<proto::CreateRequest> request = create_request(m);
         if (!request) return {};
         return {ClientMsg::CreateSession{std::move(*request)}};
       }},
      {"live-watch", live_watch},
      {"live-ack", live_ack},
      {"live-input", live_inputs},
      {"orchestrator",
       [](const Json& m) -> Msgs {
         std::optional<std::string> project = text(m, "project");
         if (!project) return {};
         return {ClientMsg::GetOrchestrator{*project}};
       }},
      {"orchestrator-say", orchestrator_say},
      {"artifacts_login",
       [](const Json&) -> Msgs {
         // The fixed request number lets artifacts_login_record in records.cpp recognise the
         // result as the phone's.
         return {ClientMsg::ArtifactCall{kPhoneArtifactRequest, artifact::ArtifactCall::SignIn{}}};
       }},
  };
  return table;
}

void send_json(PhoneSession& session, const Json& record) {
  // With no phone connection the record is dropped. Otherwise the part is a view into text, which
  // must live until write_frame returns; the write's result isn't passed to the caller.
  if (!session.phone) return;
  const std::string text = json::dump(record, json::Layout::Compact);
  const std::string_view parts[] = {text};
  (void)session.phone->write_frame(0, parts);
}

// The web push requests; true when the request ends here.
bool push_stage(PhoneSession& session, std::string_view t, const Json& message) {
  if (t == "here") {
    // "here" does two jobs: it marks the phone as in the foreground, then returns false so that
    // the table below also turns it into a Ping. Returning true would lose the Ping.
    push::set_foreground(session.number, true, times::now_ms());
    return false;
  }
  if (t == "visible") {
    push::set_foreground(session.number, flag(message, "on").value_or(false), times::now_ms());
    return true;
  }
  if (t == "push-sub") {
    // A subscription request ends here whatever comes of it: an invalid one is logged, and one
    // found to be gone is answered with "push-gone". It is filed under the peer's endpoint, while
    // the foreground mark goes by session number.
    std::optional<push::Subscription> sub = push::parse_subscription(message);
    if (!sub) {
      vorod::log("phone: the phone sent an invalid notification subscription");
      return true;
    }
    if (push::subscribe(session.endpoint, *sub) == push::Subscribed::Gone) {
      Json gone = Json::object();
      gone["t"] = "push-gone";
      send_json(session, gone);
    }
    return true;
  }
  return false;
}

// A key of the live view, pressed then released.
std::vector<proto::LiveInput> live_key(const Json& input) {
  std::optional<std::string> name = text(input, "key");
  // Only these three keys are accepted, even if parse_key knows more; ordinary characters come in
  // as "text" input.
  if (!name || (*name != "Tab" && *name != "Backspace" && *name != "Enter")) return {};
  std::optional<keys::Key> key = keys::parse_key(*name);
  if (!key) return {};
  std::vector<proto::LiveInput> out;
  // The press must come before the release, so one key request yields two inputs.
  for (bool down : {true, false}) {
    out.emplace_back(proto::LiveInput::Key{down, key->key, key->code, key->key_code, 0, {}});
  }
  return out;
}

// A touch has no hovering pointer, so the mouse is first moved to the spot, then pressed and
// released there, giving the page the sequence of a left click.
std::vector<proto::LiveInput> tap(const Json& input) {
  using In = proto::LiveInput;
  const float x = coordinate(input, "x");
  const float y = coordinate(input, "y");
  return {
      In::Mouse{proto::MouseKind::Moved, x, y, proto::MouseButton::None, 0, 1, 0},
      In::Mouse{proto::MouseKind::Pressed, x, y, proto::MouseButton::Left, 1, 1, 0},
      In::Mouse{proto::MouseKind::Released, x, y, proto::MouseButton::Left, 0, 1, 0},
  };
}

// Strips the same characters that blank() counts as white space; a text of nothing else becomes
// empty.
std::string trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// Translates one "input" object by its "k". A tap gives three inputs, a key two and the other
// kinds one; an unknown kind or a missing required text gives an empty list, which sends nothing.
std::vector<proto::LiveInput> live_input(const Json& input) {
  using In = proto::LiveInput;
  std::optional<std::string> k = text(input, "k");
  if (!k) return {};
  if (*k == "tap") return tap(input);
  if (*k == "scroll") {
    return {In::Wheel{coordinate(input, "x"), coordinate(input, "y"), coordinate(input, "dx"), coordinate(input, "dy"),
                      0}};
  }
  if (*k == "text") {
    std::optional<std::string> t = text(input, "text");
    // Only an empty text is refused. White space alone is kept, since a typed space is real input.
    if (!t || t->empty()) return {};
    return {In::Text{std::move(*t)}};
  }
  if (*k == "key") return live_key(input);
  if (*k == "take") return {In::TakeOver{}};
  if (*k == "stay") return {In::Stay{}};
  if (*k == "give_back") {
    std::optional<std::string> note = text(input, "note");
    // Trimming comes before the empty test, so " ok " becomes "ok" and a note of spaces becomes no
    // note. Control is given back either way.
    if (note) note = trimmed(*note);
    if (note && note->empty()) note.reset();
    return {In::GiveBack{std::move(note), std::nullopt}};
  }
  if (*k == "unseal") {
    std::optional<std::string> origin = text(input, "origin");
    if (!origin) return {};
    return {In::Unseal{std::move(*origin)}};
  }
  return {};
}

std::optional<proto::AwakeChange> awake_change(const Json& message, std::uint64_t now_ms) {
  using Change = proto::AwakeChange;
  // A known mode wins over "temp" when both are present. An unknown mode isn't an error by itself:
  // the request falls through and may still give a temporary change.
  if (std::optional<std::string> mode = text(message, "mode")) {
    if (*mode == "Agents") return Change::Mode{proto::AwakeMode::Agents};
    if (*mode == "Always") return Change::Mode{proto::AwakeMode::Always};
    if (*mode == "Never") return Change::Mode{proto::AwakeMode::Never};
  }
  std::optional<std::string> temp = text(message, "temp");
  if (!temp) return std::nullopt;
  const auto until = [](std::uint64_t at) { return Change::Temp{proto::AwakeEnd::At{at}}; };
  // The added lengths are milliseconds: one hour is 3,600,000 and three are 10,800,000.
  if (*temp == "1h") return until(now_ms + 3'600'000);
  if (*temp == "3h") return until(now_ms + 10'800'000);
  // Unlike the two above, this adds no fixed length to now; next_local works out the end from 8 *
  // 60 and the current instant.
  if (*temp == "8h") return until(times::next_local(8 * 60, now_ms));
  // A real change whose end is absent, not to be confused with the plain nullopt below, which
  // means that the request holds no change at all.
  if (*temp == "end") return Change::Temp{std::nullopt};
  return std::nullopt;
}

// The order of the stages matters: a "t" claimed by an earlier one never reaches the table. An
// empty result can mean handled here, unknown or malformed, and the caller can't tell these apart.
std::vector<proto::ClientMsg> dispatch(PhoneSession& session, const Json& message) {
  std::optional<std::string> t = text(message, "t");
  if (!t) return {};
  if (push_stage(session, *t, message)) return {};
  if (answer_own(session, message)) return {};
  const auto& table = daemon_requests();
  auto row = table.find(*t);
  if (row == table.end()) return {};
  return row->second(message);
}

}  // namespace companion
