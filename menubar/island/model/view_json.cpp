// Views and places as JSON.
#include "menubar/island/model/view_json.h"

#include "core/proto/record.h"

namespace island::model {
namespace {

using Json = nlohmann::ordered_json;

std::string kind_name(proto::AgentKind kind) { return std::string(proto::enum_name(kind)); }

// Values other than the two named fall to "Unknown", so there is a literal to return for whatever
// comes in.
const char* risk_name(::risk::Risk risk) {
  switch (risk) {
    case ::risk::Risk::Safe: return "Safe";
    case ::risk::Risk::Destructive: return "Destructive";
    default: return "Unknown";
  }
}

// An empty optional becomes null instead of a missing key, so a view keeps the same set of keys.
// The test is on presence, not on the value: an optional<bool> holding false comes out as false,
// not null.
template <class T>
Json opt(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json dot_json(const Dot& d) {
  // nlohmann turns a braced list into an object when each element is a pair starting with a
  // string. The colour list starts with a number, so it becomes an array such as [255, 128, 0].
  return Json{{"attention", d.attention},
              {"id", d.id.text()},
              {"agent", kind_name(d.agent)},
              {"color", {d.color[0], d.color[1], d.color[2]}},
              {"progress", opt(d.progress)}};
}

Json dots_json(const std::vector<Dot>& dots) {
  // Starting from array() makes an empty list come out as []; a default-constructed Json would
  // stay null until the first push_back.
  Json out = Json::array();
  for (const auto& d : dots) out.push_back(dot_json(d));
  return out;
}

Json rows_json(const std::vector<Row>& rows) {
  Json out = Json::array();
  for (const auto& r : rows) {
    // Ids and agents need converting to text, so they test presence here instead of going through
    // opt(). Progress becomes a two-number array: 2 done of 5 gives [2, 5].
    out.push_back(Json{{"approve", r.approve},
                       {"attention", r.attention},
                       {"busy", r.busy},
                       {"stop", r.stop},
                       {"id", r.id ? Json(r.id->text()) : Json(nullptr)},
                       {"agent", r.agent ? Json(kind_name(*r.agent)) : Json(nullptr)},
                       {"title", r.title},
                       {"detail", opt(r.detail)},
                       {"time", opt(r.time)},
                       {"progress", r.progress ? Json{r.progress->first, r.progress->second} : Json(nullptr)}});
  }
  return out;
}

Json ids_json(const std::vector<proto::SessionId>& ids) {
  Json out = Json::array();
  for (const auto& id : ids) out.push_back(id.text());
  return out;
}

}  // namespace

Json to_json(const View& view) {
  // Hidden and Rest carry no fields and match no branch below, so this one key is their whole
  // output.
  Json out{{"view", name(view)}};
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // The lambda is compiled once per alternative, and if constexpr drops the branches of the
        // other types, so a branch may name fields only its own type has. An alternative without a
        // branch still compiles and yields just its name, so fields added to a view need a line
        // here too.
        if constexpr (std::is_same_v<V, View::Dots>) {
          out["dots"] = dots_json(v.dots);
          out["more"] = v.more;
          out["total"] = v.total;
          out["attention"] = v.attention;
        } else if constexpr (std::is_same_v<V, View::Card>) {
          out["title"] = v.title;
          out["ago"] = v.ago;
          out["dots"] = dots_json(v.dots);
          // The body holds one of two types, so the std::get in the else finds Waiting and does
          // not throw. A third type would need its own branch before that else.
          if (const auto* p = std::get_if<CardBody::Permission>(&v.body.value)) {
            out["body"] = Json{{"kind", "Permission"}, {"lead", p->lead}, {"code", opt(p->code)}, {"risk", risk_name(p->risk)}};
          } else {
            out["body"] = Json{{"kind", "Waiting"}, {"text", std::get<CardBody::Waiting>(v.body.value).text}};
          }
          out["outcome"] = opt(v.outcome);
          out["done"] = v.done;
          out["index"] = v.index;
          out["total"] = v.total;
          out["id"] = v.id ? Json(v.id->text()) : Json(nullptr);
          out["confirm"] = v.confirm;
          out["keys"] = v.keys;
          // Three outcomes: null while no answer is in flight, otherwise true or false.
          out["focus"] = opt(v.focus);
          out["agent"] = kind_name(v.agent);
        } else if constexpr (std::is_same_v<V, View::Arrived>) {
          out["ids"] = ids_json(v.ids);
          Json agents = Json::array();
          for (auto a : v.agents) agents.push_back(kind_name(a));
          out["agents"] = agents;
          out["title"] = v.title;
        } else if constexpr (std::is_same_v<V, View::Asked>) {
          out["title"] = v.title;
          out["text"] = v.text;
          out["id"] = v.id.text();
          out["agent"] = kind_name(v.agent);
        } else if constexpr (std::is_same_v<V, View::List>) {
          out["rows"] = rows_json(v.rows);
          out["quick_key"] = opt(v.quick_key);
          out["more"] = v.more;
          out["at_sea"] = v.at_sea;
        } else if constexpr (std::is_same_v<V, View::Drop>) {
          out["rows"] = rows_json(v.rows);
          out["files"] = v.files;
        } else if constexpr (std::is_same_v<V, View::Voice>) {
          out["title"] = v.title;
          out["text"] = v.text;
          out["hint"] = opt(v.hint);
          // nlohmann writes an 8-bit unsigned integer as a number, not as a character.
          out["phase"] = v.phase;
        } else if constexpr (std::is_same_v<V, View::Access>) {
          out["title"] = v.title;
          out["text"] = v.text;
        } else if constexpr (std::is_same_v<V, View::Recording>) {
          out["clock"] = v.clock;
          out["text"] = v.text;
          out["key"] = opt(v.key);
          out["processing"] = v.processing;
        } else if constexpr (std::is_same_v<V, View::Look>) {
          out["headline"] = v.headline;
          out["to"] = v.to;
          out["media"] = v.media;
        } else if constexpr (std::is_same_v<V, View::Note>) {
          out["text"] = v.text;
          out["check"] = v.check;
        }
      },
      view.value);
  return out;
}

}  // namespace island::model

namespace island {

// ordered_json keeps the keys in the order listed here.
nlohmann::ordered_json to_json(const Place& p) {
  return nlohmann::ordered_json{{"flat", p.flat},         {"room", p.room}, {"width", p.width},
                                {"height", p.height},     {"center_x", p.center_x}, {"top", p.top}};
}

}  // namespace island
