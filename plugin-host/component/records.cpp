// plugin-host/component/records.cpp
#include "plugin-host/component/records.h"

#include <bit>

#include "plugin-host/component/host_bindings.h"

namespace sandbox::v0_1 {
namespace {

using component::Val;

Val optional_text(const std::optional<std::string>& s) {
  return s ? Val::with_case(1, {Val::text(*s)}) : Val::with_case(0);
}

// Relies on a some carrying its value: only case 0 is read without touching items.
std::optional<std::string> text_of(const Val& option) {
  if (option.num == 0) return std::nullopt;
  return option.items.at(0).bytes;
}

std::vector<std::string> texts(const Val& list) {
  std::vector<std::string> out;
  for (const Val& v : list.items) out.push_back(v.bytes);
  return out;
}

// The case number is used directly as the enum's value, so plugin::Tone has to list its values in
// the order of the interface's cases.
plugin::Tone tone_of(const Val& v) { return static_cast<plugin::Tone>(v.num); }

plugin::Item item_of(const Val& v) {
  const auto& f = v.items;
  return plugin::Item{f.at(0).bytes, text_of(f.at(1)), text_of(f.at(2)), tone_of(f.at(3)), text_of(f.at(4))};
}

plugin::Card card_of(const Val& v) {
  const auto& f = v.items;
  plugin::Card card;
  card.title = f.at(0).bytes;
  card.subtitle = text_of(f.at(1));
  // Each field is a pair with its first text before its second; the card keeps them in the guest's
  // order.
  for (const Val& pair : f.at(2).items) card.fields_.emplace_back(pair.items.at(0).bytes, pair.items.at(1).bytes);
  card.tone = tone_of(f.at(3));
  card.url = text_of(f.at(4));
  return card;
}

show::Series series_of(const Val& v) {
  show::Series s;
  s.name = v.items.at(0).bytes;
  for (const Val& value : v.items.at(1).items) {
    if (value.num == 0) {
      // A missing point keeps its place as an empty value, so the later ones do not shift: 1,
      // none, 3 becomes three entries with the second empty.
      s.values.push_back(std::nullopt);
    } else {
      // num holds the raw bits of the double, so they are reinterpreted and not converted. 1.0 is
      // stored as 0x3FF0000000000000, which a plain cast would turn into a number above 4 * 10^18.
      s.values.push_back(std::bit_cast<double>(value.items.at(0).num));
    }
  }
  return s;
}

}  // namespace

Val event_val(const plugin::EventData& e) {
  Val agents;
  for (const plugin::Agent& a : e.agents) agents.items.push_back(agent_val(a));
  // The items are positional and have to follow the order of the event record's fields.
  return Val::all({Val::text(e.topic), Val::of(e.at), Val::text(e.project), std::move(agents), optional_text(e.detail)});
}

Val context_val(const plugin::Context& c) {
  // An absent agent is case 0 with no items, which keeps it distinct from an agent whose texts are
  // empty.
  return Val::all({optional_text(c.project), c.agent ? Val::with_case(1, {agent_val(*c.agent)}) : Val::with_case(0)});
}

plugin::View view_of(const Val& v) {
  // A case without a payload has no items. Cases 0 to 3 dereference this pointer and rely on the
  // lifted value having one; the default does not touch it.
  const Val* payload = v.items.empty() ? nullptr : &v.items[0];
  switch (v.num) {
    case 0: {
      plugin::View::List list;
      for (const Val& item : payload->items) list.items.push_back(item_of(item));
      return plugin::View{std::move(list)};
    }
    case 1: return plugin::View{plugin::View::Card{card_of(*payload)}};
    case 2: {
      plugin::View::Table table;
      table.columns = texts(payload->items.at(0));
      for (const Val& row : payload->items.at(1).items) table.rows.push_back(texts(row));
      return plugin::View{std::move(table)};
    }
    case 3: {
      plugin::View::Chart chart;
      // As with tone_of, the number is cast directly, so show::ChartKind has to follow the
      // interface's order.
      chart.chart = static_cast<show::ChartKind>(payload->items.at(0).num);
      chart.labels = texts(payload->items.at(1));
      for (const Val& s : payload->items.at(2).items) chart.series.push_back(series_of(s));
      chart.unit = text_of(payload->items.at(3));
      return plugin::View{std::move(chart)};
    }
    default: return plugin::View{plugin::View::Empty{}};
  }
}

plugin::Outcome outcome_of(const Val& v) {
  // Done carries no payload, hence the check for empty items. For Show the payload is a nested
  // view, so this text goes unused and the item is read again as a view.
  const std::string text = v.items.empty() ? "" : v.items[0].bytes;
  switch (v.num) {
    case 0: return plugin::Outcome{plugin::Outcome::Done{}};
    case 1: return plugin::Outcome{plugin::Outcome::Toast{text}};
    case 2: return plugin::Outcome{plugin::Outcome::Show{view_of(v.items.at(0))}};
    case 3: return plugin::Outcome{plugin::Outcome::OpenUrl{text}};
    case 4: return plugin::Outcome{plugin::Outcome::Copy{text}};
    // Takes the remaining case, number 5, and would take any higher number as well.
    default: return plugin::Outcome{plugin::Outcome::DraftAgent{text}};
  }
}

}  // namespace sandbox::v0_1
