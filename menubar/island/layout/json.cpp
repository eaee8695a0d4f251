// menubar/island/layout/json.cpp: a Layout as JSON, for the probe and the
// gallery. Every text is sanitized on the way in, so a text that is not valid
// UTF-8 cannot make a later dump() throw.
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "menubar/island/layout/layout.h"

namespace island::layout {
namespace {

using Json = nlohmann::ordered_json;

// Writes a Layout as an ordered JSON object, so keys come out in the order they are assigned here.
// to_json copies the plain fields and walks items, hits and rows in their stored order; std::visit
// picks the overload of ItemJson or HitJson that fills in one entry. Both visitors write through a
// reference into an object their caller owns. Each entry starts with a "kind" that tells a reader
// which other keys to expect. A coordinate that is NaN is dumped as null.
Json rect(const Rect& r) { return Json::array({r.x, r.y, r.w, r.h}); }

// Enums go out by name, so a change to what proto::enum_name answers changes the JSON.
template <class T>
Json name_of(T value) {
  return std::string(proto::enum_name(value));
}

Json text(std::string_view t) { return utf8::sanitize(t); }
// No text becomes null, so the key is present either way and differs from an empty text.
Json optional_text(const std::optional<std::string>& t) { return t ? text(*t) : Json(nullptr); }

// Declared ahead because a Hover holds another item, and its overload calls back into this
// function.
Json item_json(const Item& item);

// One overload for each kind of item; std::visit does not compile when a kind has no overload that
// accepts it. The call operators can be const since they change the object behind the reference,
// not the visitor.
struct ItemJson {
  Json& out;
  void operator()(const Item::Text& t) const {
    out["kind"] = "Text";
    out["text"] = text(t.text);
    out["rect"] = rect(t.rect);
    out["align"] = name_of(t.align);
    out["font"] = name_of(t.font);
    out["ink"] = name_of(t.ink);
  }
  void operator()(const Item::Spot& s) const {
    out["kind"] = "Spot";
    out["rect"] = rect(s.rect);
    out["color"] = Json::array({s.red, s.green, s.blue});
    out["hollow"] = s.hollow;
  }
  void operator()(const Item::Agent& a) const {
    out["kind"] = "Agent";
    out["rect"] = rect(a.rect);
    out["agent"] = name_of(a.kind);
    out["stacked"] = a.stacked;
  }
  void operator()(const Item::Ring& r) const {
    out["kind"] = "Ring";
    // Null means a ring without a progress value, which is not the same as a progress of 0.
    out["progress"] = r.progress ? Json(*r.progress) : Json(nullptr);
    out["rect"] = rect(r.rect);
    out["spinning"] = r.spinning;
    out["alert"] = r.alert;
  }
  void operator()(const Item::Check& c) const {
    out["kind"] = "Check";
    out["rect"] = rect(c.rect);
  }
  void operator()(const Item::Button& b) const {
    out["kind"] = "Button";
    out["label"] = text(b.label);
    out["key"] = optional_text(b.key);
    out["rect"] = rect(b.rect);
    out["primary"] = b.primary;
    out["hot"] = b.hot;
  }
  void operator()(const Item::Symbol& s) const {
    out["kind"] = "Symbol";
    out["name"] = text(s.name);
    out["rect"] = rect(s.rect);
    out["ink"] = name_of(s.ink);
  }
  void operator()(const Item::Bars& b) const {
    out["kind"] = "Bars";
    out["rect"] = rect(b.rect);
  }
  void operator()(const Item::Count& c) const {
    out["kind"] = "Count";
    out["text"] = text(c.text);
    out["rect"] = rect(c.rect);
  }
  void operator()(const Item::Chip& c) const {
    out["kind"] = "Chip";
    out["rect"] = rect(c.rect);
  }
  void operator()(const Item::Dashed& d) const {
    out["kind"] = "Dashed";
    out["rect"] = rect(d.rect);
  }
  void operator()(const Item::Hover& h) const {
    out["kind"] = "Hover";
    // Nests the wrapped item as a full object with its own kind, so a reader has to descend into
    // it.
    out["item"] = item_json(*h.item);
    out["group"] = h.group;
    out["show"] = h.show;
  }
};

Json item_json(const Item& item) {
  Json out = Json::object();
  std::visit(ItemJson{out}, item.value);
  return out;
}

// Hits that carry no data write only their kind; those that name a session add its id as text.
struct HitJson {
  Json& out;
  void operator()(const Hit::Island&) const { out["kind"] = "Island"; }
  void operator()(const Hit::Open& h) const {
    out["kind"] = "Open";
    out["id"] = h.id.text();
  }
  void operator()(const Hit::Answer& h) const {
    out["kind"] = "Answer";
    out["allow"] = h.allow;
    out["id"] = h.id.text();
  }
  void operator()(const Hit::Reply& h) const {
    out["kind"] = "Reply";
    out["id"] = h.id.text();
  }
  void operator()(const Hit::App&) const { out["kind"] = "App"; }
  void operator()(const Hit::Access& h) const {
    out["kind"] = "Access";
    out["yes"] = h.yes;
  }
  void operator()(const Hit::Look& h) const {
    out["kind"] = "Look";
    // A bare number: the look card sends 1 for Send, 2 for review and 3 for Discard, and the
    // recording's Stop sends 0.
    out["action"] = h.action;
  }
  void operator()(const Hit::Stop& h) const {
    out["kind"] = "Stop";
    out["id"] = h.id.text();
  }
  void operator()(const Hit::Quick&) const { out["kind"] = "Quick"; }
  void operator()(const Hit::Nothing&) const { out["kind"] = "Nothing"; }
};

}  // namespace

nlohmann::ordered_json to_json(const Layout& layout) {
  Json out = Json::object();
  out["width"] = layout.width;
  out["height"] = layout.height;
  out["radius"] = layout.radius;
  out["lifted"] = layout.lifted;
  Json items = Json::array();
  for (const Item& item : layout.items) items.push_back(item_json(item));
  out["items"] = std::move(items);
  Json hits = Json::array();
  for (const HitRegion& region : layout.hits) {
    // Filled before the region's entry is built, because the visitor needs an object to write
    // into.
    Json hit = Json::object();
    std::visit(HitJson{hit}, region.hit.value);
    // A braced list of pairs that each start with a string becomes an object, here with the keys
    // "rect" and "hit".
    hits.push_back(Json{{"rect", rect(region.rect)}, {"hit", std::move(hit)}});
  }
  out["hits"] = std::move(hits);
  Json rows = Json::array();
  for (const Rect& row : layout.rows) rows.push_back(rect(row));
  out["rows"] = std::move(rows);
  // A layout without a mascot writes null instead of leaving the key out.
  if (layout.perch)
    out["perch"] =
        Json{{"rect", rect(layout.perch->rect)}, {"pose", layout.perch->pose}, {"large", layout.perch->large}};
  else
    out["perch"] = nullptr;
  // Not stored in the layout: the canvas is worked out from it at this point, so it reflects the
  // layout as passed in.
  const Canvas canvas = canvas_for(layout);
  out["canvas"] = Json{{"width", canvas.width}, {"height", canvas.height}, {"left", canvas.left}};
  return out;
}

}  // namespace island::layout
