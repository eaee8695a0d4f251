/*
 * Turns the daemon's messages into the JSON records a phone reads, and builds the session, live
 * page and frame header JSON. event_json hands a message to Translate, whose overload for that
 * message type builds a record tagged "t" or calls a helper for it; message types without an
 * overload come out as none. Absent optional values are mostly written as explicit nulls, so the
 * reader finds the key either way. Nothing is kept between calls.
 */
#include "cli/daemon/companion/records.h"

#include <cmath>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/daemon/companion/requests.h"
#include "core/agents/catalogue.h"
#include "core/awake/status.h"
#include "core/awake/verdict.h"
#include "core/base64.h"
#include "core/companion/views.h"
#include "core/i18n.h"
#include "core/models/files.h"
#include "core/paths.h"
#include "core/permission/workspace.h"
#include "core/proto/codec.h"
#include "core/proto/server_msg.h"

namespace companion {
namespace {

using Json = nlohmann::ordered_json;
using proto::ServerMsg;

Json id_text(const proto::SessionId& id) { return id.text(); }

// Terminal bytes may stop in the middle of a UTF-8 character, which a JSON string can't hold, so
// they travel as base64: the bytes 1b 5b 41 become "G1tB". The view reads the bytes in place and
// is used only within this call.
Json base64_text(const wire::Bytes& bytes) {
  return base64::encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

template <class E>
Json name_of(E value) {
  return std::string(proto::enum_name(value));
}

// Null stands for an absent text only; a text that is present but empty stays "".
Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

template <class N>
Json number_or_null(const std::optional<N>& n) {
  return n ? Json(*n) : Json(nullptr);
}

// JSON has no form for NaN or infinity, so those become null. Widening to double is exact, which
// can show more digits than expected: 0.1f is written as 0.10000000149011612.
Json float_json(float v) { return std::isfinite(v) ? Json(static_cast<double>(v)) : Json(nullptr); }

// A record's own JSON form; null in the unlikely case it has none.
template <class T>
Json form(const T& value) {
  Json out;
  if (!proto::to_json(value, out).ok()) return Json(nullptr);
  return out;
}

// A value that can't be serialised leaves a null in its place, so the array keeps the length and
// order of the input.
template <class T>
Json forms(const std::vector<T>& values) {
  // A default Json is null; starting from an array makes an empty input come out as [].
  Json out = Json::array();
  for (const T& v : values) out.push_back(form(v));
  return out;
}

// ordered_json keeps insertion order, so setting "t" here puts it ahead of the keys that callers
// add.
Json record(std::string_view t) {
  Json out = Json::object();
  out["t"] = t;
  return out;
}

Json sessions_record(const std::vector<proto::SessionInfo>& sessions) {
  Json out = record("sessions");
  out["list"] = session_list(sessions, [](const proto::SessionInfo& s) -> std::optional<Json> { return session_json(s); });
  return out;
}

// A show and a visual audit both become a "show" record, the audit pointing at the show it belongs
// to. Artifacts have a record of their own, and other activity kinds give none.
std::optional<Json> activity_record(const ServerMsg::Activity& m) {
  const auto show_record = [&](const auto& card, const auto& title) {
    Json out = record("show");
    out["id"] = id_text(m.id);
    out["card"] = card;
    out["title"] = title;
    return out;
  };
  if (const auto* show = m.entry.kind.get_if<proto::ActivityKind::Show>()) return show_record(show->id, show->title);
  if (const auto* audit = m.entry.kind.get_if<proto::ActivityKind::VisualAudit>()) {
    return show_record(audit->show, audit->title);
  }
  if (const auto* artifact = m.entry.kind.get_if<proto::ActivityKind::Artifact>()) {
    Json out = record("artifact");
    out["id"] = id_text(m.id);
    out["artifact"] = artifact->id;
    out["title"] = artifact->title;
    out["version"] = artifact->version;
    out["url"] = artifact->url;
    return out;
  }
  return std::nullopt;
}

// Whether the battery let go of a hold that real work asked for.
bool released_work(const awake::AwakeState& state) {
  // Narrower than state.released: one of the four work reasons must also be in the list. A release
  // with only other reasons, or with none, is reported as false.
  if (!state.released) return false;
  for (const awake::Reason& why : state.why) {
    using R = awake::Reason;
    if (why.is<R::Orchestrator>() || why.is<R::Work>() || why.is<R::Hold>() || why.is<R::Queue>()) return true;
  }
  return false;
}

// The sentences are worded on this side by the awake functions, so the record carries finished
// text next to the plain values.
Json awake_record(const awake::AwakeState& state) {
  Json out = record("awake");
  out["holding"] = state.holding;
  out["mode"] = name_of(state.mode);
  out["title"] = awake::title(state);
  out["headline"] = awake::status_line(state);
  out["context"] = text_or_null(awake::phone_detail(state));
  out["consequence"] = text_or_null(awake::consequence(state));
  out["temp_label"] = text_or_null(awake::temp_label(state));
  // Not a copy of state.released, which may be true where this is false.
  out["released"] = released_work(state);
  out["power"] = text_or_null(awake::power_label(state.power));
  out["asleep"] = text_or_null(awake::asleep_line(state.last_sleep));
  return out;
}

Json orchestrator_record(const ServerMsg::Orchestrator& m) {
  Json out = record("orchestrator");
  out["project"] = m.project.string();
  out["messages"] = conversation_view(m.state.messages);
  out["plan"] = plan_view(m.state.plan);
  out["thinking_since"] = number_or_null(m.state.thinking_since);
  out["last_error"] = text_or_null(m.state.last_error);
  return out;
}

// The request number ties the result to the sign-in that the "artifacts_login" request in
// requests.cpp starts with the same constant. Results for other callers must not reach the phone,
// so they give none.
std::optional<Json> artifacts_login_record(const ServerMsg::ArtifactResult& m) {
  if (m.req != kPhoneArtifactRequest) return std::nullopt;
  Json out = record("artifacts_login");
  // The error is handled first because value() may be read only on a successful result. The record
  // then has "error" and neither "code" nor "api".
  if (!m.result.ok()) {
    out["error"] = m.result.error();
    return out;
  }
  const auto* sign_in = m.result.value().get_if<artifact::ArtifactReply::SignIn>();
  // A successful reply of another kind has no code to show and gives no record.
  if (!sign_in) return std::nullopt;
  out["code"] = sign_in->code;
  out["api"] = sign_in->api;
  return out;
}

Json firing_record(const ServerMsg::Firing& m) {
  Json out = record("notice");
  out["title"] = m.title;
  // When an answer is wanted, the body is placed inside a translated sentence: "Deploy now?"
  // becomes "Deploy now? Answer on the Mac." in the untranslated wording.
  out["body"] = m.asks ? i18n::tr("%{body} Answer on the Mac.", {{"body", m.body}}) : m.body;
  return out;
}

// The visitor for ServerMsg. An exact overload wins over the template at the end, so a newly added
// message type still compiles and is silently dropped until it gets its own overload. All
// overloads return the same optional type, also those that always have a record.
struct Translate {
  std::optional<Json> operator()(const ServerMsg::Sessions& m) const { return sessions_record(m.sessions); }
  std::optional<Json> operator()(const ServerMsg::Changed& m) const {
    Json out = record("changed");
    out["s"] = session_json(m.session);
    return out;
  }
  std::optional<Json> operator()(const ServerMsg::Removed& m) const {
    Json out = record("removed");
    out["id"] = id_text(m.id);
    return out;
  }
  std::optional<Json> operator()(const ServerMsg::Created& m) const {
    Json out = record("created");
    out["id"] = id_text(m.id);
    return out;
  }
  std::optional<Json> operator()(const ServerMsg::Snapshot& m) const {
    Json out = record("snapshot");
    out["id"] = id_text(m.id);
    out["cols"] = m.cols;
    out["rows"] = m.rows;
    out["live"] = m.live;
    out["data"] = base64_text(m.data);
    return out;
  }
  std::optional<Json> operator()(const ServerMsg::Output& m) const {
    Json out = record("output");
    out["id"] = id_text(m.id);
    out["data"] = base64_text(m.data);
    return out;
  }
  std::optional<Json> operator()(const ServerMsg::Resized& m) const {
    Json out = record("resized");
    out["id"] = id_text(m.id);
    out["cols"] = m.cols;
    out["rows"] = m.rows;
    return out;
  }
  std::optional<Json> operator()(const ServerMsg::Activity& m) const { return activity_record(m); }
  // AwakeNotice and Firing produce "notice" records too, but only this one carries "id" and
  // "kind", so a reader can't count on those keys.
  std::optional<Json> operator()(const ServerMsg::Notice& m) const {
    Json out = record("notice");
    out["id"] = id_text(m.id);
    out["kind"] = name_of(m.kind);
    out["title"] = m.title;
    out["body"] = m.body;
    return out;
  }
  std::optional<Json> operator()(const ServerMsg::Error& m) const {
    Json out = record("error");
    out["message"] = m.message;
    return out;
  }
  std::optional<Json> operator()(const ServerMsg::Agents& m) const {
    // Loaded for each Agents message rather than held, so the catalogue is built from what
    // load_cache returns at that moment.
    const models::ModelCache cache = models::load_cache();
    Json out = record("clis");
    out["list"] = cli_catalogue(m.installed, cache);
    return out;
  }
  std::optional<Json> operator()(const ServerMsg::Chat& m) const {
    Json out = record("chat");
    out["id"] = id_text(m.id);
    out["items"] = forms(m.items);
    out["reset"] = m.reset;
    return out;
  }
  std::optional<Json> operator()(const ServerMsg::Awake& m) const { return awake_record(m.state); }
  std::optional<Json> operator()(const ServerMsg::AwakeNotice& m) const {
    Json out = record("notice");
    out["title"] = m.title;
    out["body"] = m.body;
    return out;
  }
  std::optional<Json> operator()(const ServerMsg::LiveState& m) const {
    const auto* browser = m.target.get_if<proto::LiveTarget::Browser>();
    // live_json identifies a page by its agent's session id, which only a browser target provides
    // here; other targets give no record.
    if (!browser) return std::nullopt;
    return live_json(browser->id, m.state);
  }
  std::optional<Json> operator()(const ServerMsg::Questions& m) const {
    Json out = record("questions");
    out["list"] = forms(m.questions);
    return out;
  }
  std::optional<Json> operator()(const ServerMsg::Firing& m) const { return firing_record(m); }
  std::optional<Json> operator()(const ServerMsg::Stats& m) const {
    Json out = record("stats");
    out["stats"] = form(m.stats);
    return out;
  }
  std::optional<Json> operator()(const ServerMsg::Orchestrator& m) const { return orchestrator_record(m); }
  std::optional<Json> operator()(const ServerMsg::ArtifactResult& m) const { return artifacts_login_record(m); }
  // Everything else the phone does not follow.
  template <class Other>
  std::optional<Json> operator()(const Other&) const {
    return std::nullopt;
  }
};

}  // namespace

std::optional<Json> event_json(proto::ServerMsg message) { return message.visit(Translate{}); }

// Starts from the session's own protocol form and adds the keys the phone displays. Assigning a
// key that the form already has replaces its value.
Json session_json(const proto::SessionInfo& session) {
  Json out;
  if (!proto::to_json(session, out).ok()) return Json(nullptr);
  // Adding a string key to a JSON array or string would throw, so a form that isn't an object is
  // returned untouched.
  if (!out.is_object()) return out;
  const agents::Entry agent = agents::entry(session.agent.kind);
  out["display"] = session.display_name();
  out["project_name"] = session.project_name();
  out["agent_label"] = std::string(agent.label);
  out["color"] = agents::color_hex(agent.color);
  out["brand"] = agent.brand ? Json(std::string(*agent.brand)) : Json(nullptr);
  out["cwd_short"] = paths::tildify(session.cwd);
  // Only the fact that the session has a group is passed on: whatever its value, the phone gets
  // "compare".
  out["group"] = session.group ? Json("compare") : Json(nullptr);
  if (session.permission) {
    // The label goes inside the permission object already in the form. Using find keeps this from
    // creating a "permission" key holding nothing but the label.
    auto permission = out.find("permission");
    if (permission != out.end() && permission->is_object()) {
      (*permission)["undo_label"] = permission::undo_sentence(session.permission->undo);
    }
  }
  return out;
}

// If no tab has the active id, "url" and "title" are empty strings rather than null. The pointer
// to the active tab leads into state.tabs, so it is valid only as long as state is.
Json live_json(const proto::SessionId& agent, const proto::LiveState& state) {
  const proto::LiveTab* active = nullptr;
  for (const proto::LiveTab& tab : state.tabs) {
    if (tab.id == state.active) {
      active = &tab;
      break;
    }
  }
  // Parentheses matter here: with braces, nlohmann can build an array holding a null. Control
  // stays null unless a person has it.
  Json control(nullptr);
  if (const auto* person = state.control.get_if<proto::Control::Person>()) {
    control = Json::object();
    control["phone"] = person->from == proto::ControlFrom::Phone;
    control["waiting"] = person->waiting;
    control["returns_at"] = number_or_null(person->returns_at);
  }
  using proto::LivePhase;
  // "page" needs both a phase other than Empty or Missing and at least one tab; a showing phase
  // with no tabs still gives false.
  const bool showing = state.phase != LivePhase::Empty && state.phase != LivePhase::Missing;
  Json out = record("live-state");
  out["id"] = id_text(agent);
  out["page"] = showing && !state.tabs.empty();
  out["phase"] = name_of(state.phase);
  out["url"] = active ? active->url : "";
  out["title"] = active ? active->title : "";
  out["w"] = state.width;
  out["h"] = state.height;
  out["busy"] = state.busy;
  out["control"] = std::move(control);
  out["handoff"] = text_or_null(state.handoff);
  out["held"] = text_or_null(state.held);
  out["sealed"] = text_or_null(state.sealed);
  // "action" and "pointer" are present in every record, as an object or as null, so a null tells
  // the reader that there is none now.
  if (state.action) {
    Json action = Json::object();
    action["seq"] = state.action->seq;
    action["text"] = state.action->text;
    out["action"] = std::move(action);
  } else {
    out["action"] = nullptr;
  }
  if (state.pointer) {
    Json pointer = Json::object();
    pointer["seq"] = state.pointer->seq;
    pointer["x"] = float_json(state.pointer->x);
    pointer["y"] = float_json(state.pointer->y);
    pointer["rect"] = rect_json(state.pointer->rect);
    pointer["kind"] = name_of(state.pointer->kind);
    pointer["label"] = state.pointer->label;
    out["pointer"] = std::move(pointer);
  } else {
    out["pointer"] = nullptr;
  }
  return out;
}

// Tagged with "k" instead of "t", which is why it doesn't start from record(). "w" and "h" are
// whole numbers, while the CSS sizes may have fractions and become null when not finite.
Json frame_header(const proto::SessionId& agent, std::uint32_t seq, std::uint16_t width, std::uint16_t height,
                  float css_width, float css_height) {
  Json out = Json::object();
  out["k"] = "frame";
  out["id"] = id_text(agent);
  out["seq"] = seq;
  out["w"] = width;
  out["h"] = height;
  out["cw"] = float_json(css_width);
  out["ch"] = float_json(css_height);
  return out;
}

// The order is kept and the length is four in every case: {1.5, NaN, 3, 4} gives [1.5, null, 3.0,
// 4.0].
Json rect_json(const std::array<float, 4>& rect) {
  Json out = Json::array();
  for (float v : rect) out.push_back(float_json(v));
  return out;
}

}  // namespace companion
