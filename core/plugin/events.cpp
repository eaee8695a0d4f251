/*
 * Turns project events into the topics extensions follow, and cuts down what extensions send back
 * before it is shown. The topic functions rest on one shared name table indexed by the enum value,
 * so a number and its name convert both ways. The clamp functions take a view or outcome by value,
 * trim the alternative it holds in place and return it; an outcome that shows a view goes through
 * the view's clamp too. Nothing is kept between calls.
 */
#include "core/plugin/events.h"

#include <cmath>
#include <utility>

#include "core/i18n.h"
#include "core/proto/automation.h"
#include "core/proto/plugin.h"
#include "core/proto/text.h"

namespace plugin {
namespace {

// What a client is shown of one extension's view or outcome at most.
constexpr std::size_t kTextChars = 300;
constexpr std::size_t kListRows = 50;
constexpr std::size_t kCardFields = 12;
constexpr std::size_t kTableColumns = 12;
constexpr std::size_t kTableRows = 200;
constexpr std::size_t kChartLabels = 500;
constexpr std::size_t kChartSeries = 8;
constexpr std::size_t kDraftChars = 8000;

constexpr std::string_view kHttps = "https://";

void clamp_text(std::string& text, std::size_t chars = kTextChars) { text = proto::truncate(text, chars); }

void clamp_text(std::optional<std::string>& text) {
  if (text) clamp_text(*text);
}

template <class T>
void keep_first_n(std::vector<T>& items, std::size_t n) {
  if (items.size() > n) items.resize(n);
}

// Byte for byte, so "HTTPS://" and plain http are dropped alike.
bool opens_https(std::string_view url) { return url.starts_with(kHttps); }

void keep_https(std::optional<std::string>& url) {
  if (url && !opens_https(*url)) url.reset();
}

void clamp_item(Item& item) {
  clamp_text(item.title);
  clamp_text(item.detail);
  clamp_text(item.badge);
  keep_https(item.url);
}

void clamp_card(Card& card) {
  clamp_text(card.title);
  clamp_text(card.subtitle);
  keep_first_n(card.fields_, kCardFields);
  for (auto& [label, value] : card.fields_) {
    clamp_text(label);
    clamp_text(value);
  }
  keep_https(card.url);
}

// Columns are cut before rows are fitted to them: with 14 columns given, 12 stay, and a row of 3
// cells gains 9 empty ones while a row of 14 loses 2.
void clamp_table(View::Table& table) {
  keep_first_n(table.columns, kTableColumns);
  for (std::string& column : table.columns) clamp_text(column);
  keep_first_n(table.rows, kTableRows);
  for (std::vector<std::string>& row : table.rows) {
    row.resize(table.columns.size());
    for (std::string& cell : row) clamp_text(cell);
  }
}

// Labels are cut first because their final count sets the length of each series.
void clamp_chart(View::Chart& chart) {
  keep_first_n(chart.labels, kChartLabels);
  for (std::string& label : chart.labels) clamp_text(label);
  keep_first_n(chart.series, kChartSeries);
  for (show::Series& series : chart.series) {
    clamp_text(series.name);
    // A short series is padded with empty values and a long one cut, so value i belongs to label
    // i.
    series.values.resize(chart.labels.size());
    for (std::optional<double>& value : series.values) {
      // NaN and infinities become gaps; the slot stays, so later values keep their labels.
      if (value && !std::isfinite(*value)) value.reset();
    }
  }
  clamp_text(chart.unit);
}

}  // namespace

// Indexes by enum value: the names must stay in the order of the enumerators.
std::string_view topic_name(Topic topic) { return voro_json_names(topic)[static_cast<std::size_t>(topic)]; }

std::optional<Topic> topic_named(std::string_view name) {
  const auto names = voro_json_names(Topic{});
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<Topic>(i);
  }
  return std::nullopt;
}

// Copies the time, project and detail, and only the id of each agent. NeedsInput does not come out
// of here.
std::optional<Event> Event::from_event(const automation::Event& event) {
  Event out;
  switch (event.when) {
    case automation::Trigger::TurnDone: out.topic = Topic::TurnDone; break;
    case automation::Trigger::CheckFailed: out.topic = Topic::CheckFailed; break;
    case automation::Trigger::CheckPassed: out.topic = Topic::CheckPassed; break;
    default: return std::nullopt;
  }
  out.at = event.at;
  out.project = event.project;
  for (const automation::Subject& agent : event.agents) out.agents.push_back(agent.id);
  out.detail = event.detail;
  return out;
}

View View::clamp(View view) {
  if (auto* list = view.get_if<View::List>()) {
    keep_first_n(list->items, kListRows);
    for (Item& item : list->items) clamp_item(item);
  } else if (auto* card = view.get_if<View::Card>()) {
    clamp_card(card->card);
  } else if (auto* table = view.get_if<View::Table>()) {
    clamp_table(*table);
  } else if (auto* chart = view.get_if<View::Chart>()) {
    clamp_chart(*chart);
  }
  return view;
}

// A refused address replaces the whole outcome with a translated toast, so the user learns why
// nothing opened. Alternatives not named here pass unchanged.
Outcome Outcome::clamp(Outcome outcome) {
  if (auto* toast = outcome.get_if<Outcome::Toast>()) {
    clamp_text(toast->text);
  } else if (auto* show = outcome.get_if<Outcome::Show>()) {
    show->view = View::clamp(std::move(show->view));
  } else if (auto* open = outcome.get_if<Outcome::OpenUrl>()) {
    if (!opens_https(open->url)) {
      return Outcome::Toast{i18n::translate("The extension tried to open an address that is not https.")};
    }
  } else if (auto* draft = outcome.get_if<Outcome::DraftAgent>()) {
    clamp_text(draft->prompt, kDraftChars);
  }
  return outcome;
}

}  // namespace plugin
