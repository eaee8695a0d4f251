/*
 * Builds JSON arrays from lists the caller hands in, keeping their order. The objects are
 * ordered_json, so keys come out in the order they are assigned here. An absent optional value
 * becomes null rather than a missing key. Starting from Json::array() makes an empty input print
 * as [] instead of null.
 */
#include "core/companion/views.h"

#include <nlohmann/json.hpp>

#include "core/models/catalogue.h"
#include "core/orchestrator/snapshot.h"
#include "core/proto/codec.h"

namespace companion {
namespace {

using Json = nlohmann::ordered_json;

// Shared by models and efforts; cli_catalogue() adds "efforts" to a model's object afterwards.
Json choice(const models::PickOption& option) {
  Json out = Json::object();
  out["value"] = option.value ? Json(*option.value) : Json(nullptr);
  out["label"] = option.label;
  out["detail"] = option.detail;
  return out;
}

}  // namespace

Json session_list(const std::vector<proto::SessionInfo>& sessions, const SessionView& view) {
  Json out = Json::array();
  for (const proto::SessionInfo& session : sessions) {
    std::optional<Json> one = view(session);
    // The null holds the place, so entry i still belongs to session i.
    out.push_back(one ? std::move(*one) : Json(nullptr));
  }
  return out;
}

Json conversation_view(const std::vector<proto::ChatMessage>& messages) {
  Json out = Json::array();
  // The size test keeps the unsigned subtraction from wrapping: 250 messages start at index 150,
  // 40 messages at 0.
  const std::size_t from = messages.size() >= kConversationShown ? messages.size() - kConversationShown : 0;
  for (std::size_t i = from; i < messages.size(); ++i) {
    Json m = Json::object();
    m["at"] = messages[i].at;
    m["from"] = messages[i].from == proto::Speaker::User ? "user" : "orchestrator";
    m["text"] = messages[i].text;
    out.push_back(std::move(m));
  }
  return out;
}

Json plan_view(const std::vector<proto::PlanStep>& steps) {
  Json out = Json::array();
  for (const proto::PlanStep& step : steps) {
    Json s = Json::object();
    s["title"] = step.title;
    s["state"] = orchestrator::step_word(step.state);
    s["agent"] = step.agent ? Json(step.agent->text()) : Json(nullptr);
    out.push_back(std::move(s));
  }
  return out;
}

Json cli_catalogue(const std::vector<proto::AgentKind>& kinds, const models::ModelCache& cache) {
  Json out = Json::array();
  for (proto::AgentKind kind : kinds) {
    if (kind == proto::AgentKind::Shell || kind == proto::AgentKind::Custom) continue;
    Json list = Json::array();
    for (const models::PickOption& model : models::model_options(cache, kind)) {
      Json m = choice(model);
      Json efforts = Json::array();
      // Efforts are asked for per model, with the model's value passed on as it is, so the entry
      // without a value gets its own list too.
      for (const models::PickOption& effort : models::effort_options(cache, kind, model.value)) {
        efforts.push_back(choice(effort));
      }
      m["efforts"] = std::move(efforts);
      list.push_back(std::move(m));
    }
    Json name;
    (void)proto::to_json(kind, name);
    Json k = Json::object();
    k["kind"] = std::move(name);
    k["label"] = proto::label(kind);
    k["models"] = std::move(list);
    out.push_back(std::move(k));
  }
  return out;
}

}  // namespace companion
