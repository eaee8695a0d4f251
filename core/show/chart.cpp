// core/show/chart.cpp: the compact and Vega-Lite chart forms.
#include "core/show/chart.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "core/i18n.h"
#include "core/show/args.h"

namespace show {
namespace {

using Json = nlohmann::ordered_json;

// A value of the data: a number as it is, text read leniently, the rest
// (and anything not finite) none.
std::optional<double> chart_value(const Json* value) {
  // Each way to fail gives none, which callers keep as an empty slot, so the values after it stay
  // under their own labels. Text such as "1,5" counts as 1.5, while booleans, null and nested
  // values count as no value.
  std::optional<double> number;
  if (!value) return number;
  if (value->is_number()) number = value->get<double>();
  if (value->is_string()) number = parse_number(value->get_ref<const std::string&>());
  if (number && !std::isfinite(*number)) number.reset();
  return number;
}

// A missing member and a null both come out as empty text, so callers test only for empty.
std::string cell_of(const Json* value) { return value ? cell_text(*value, false) : std::string(); }

// A type that is absent or not a text falls back to bars; only an unknown text is refused. The
// comparison is exact, so "Bar" with a capital is refused too.
Result<ChartKind> compact_kind(const Json& spec) {
  const Json* type = member(spec, "type");
  if (!type || !type->is_string()) return ChartKind::Bar;
  const std::string& text = type->get_ref<const std::string&>();
  if (text == "bar" || text == "barras" || text == "column") return ChartKind::Bar;
  if (text == "line" || text == "linha" || text == "linhas") return ChartKind::Line;
  if (text == "area" || text == "\u00e1rea") return ChartKind::Area;
  return Error("Unknown chart type: " + text + ". Use bar, line or area.");
}

Result<Body::Chart> compact_chart(const Json& spec) {
  Result<ChartKind> kind = compact_kind(spec);
  if (!kind) return kind.error();
  const Json* labels = member(spec, "labels");
  // `x` is looked at only when there is no `labels` member at all. A `labels` that is present but
  // not an array is refused even beside a usable `x`.
  if (!labels) labels = member(spec, "x");
  if (!labels || !labels->is_array()) return Error("A chart needs labels: the x axis labels.");
  std::vector<std::string> texts;
  for (const Json& label : *labels) texts.push_back(cell_text(label, false));

  std::vector<Series> series;
  const Json* given = member(spec, "series");
  const Json* values = member(spec, "values");
  // An array in `series` wins over `values`, even when it is empty; build_chart then refuses the
  // chart for having no numeric values.
  if (given && given->is_array()) {
    series = read_series(*given);
  } else if (values && values->is_array()) {
    // The single series keeps an empty name, whereas read_series would call a nameless one "Series
    // 1".
    Series only;
    for (const Json& value : *values) only.values.push_back(chart_value(&value));
    series.push_back(std::move(only));
  } else {
    return Error("A chart needs series: [{name, values}], with one value per label.");
  }
  std::string unit = cell_of(member(spec, "unit"));
  return build_chart(*kind, std::move(texts), std::move(series),
                     unit.empty() ? std::nullopt : std::optional(std::move(unit)));
}

// Vega-Lite allows the mark as a text or as an object with a `type`. Any other shape leaves the
// text at "bar".
Result<ChartKind> vega_kind(const Json& spec) {
  const Json* mark = member(spec, "mark");
  const Json* type = mark && mark->is_object() ? member(*mark, "type") : nullptr;
  std::string text = "bar";
  if (mark && mark->is_string()) {
    text = mark->get<std::string>();
  } else if (type && type->is_string()) {
    text = type->get<std::string>();
  }
  if (text == "bar") return ChartKind::Bar;
  // Points and trails are drawn as lines.
  if (text == "line" || text == "point" || text == "trail") return ChartKind::Line;
  if (text == "area") return ChartKind::Area;
  return Error("Of Vega-Lite only bar, line and area are drawn (got " + text + ").");
}

// Rows summed per label and series. Only what the chart can keep is kept
// (500 labels, 8 series): a label past them is never stored, while a series
// still takes its place at its first row, as it would in the whole table.
class Aggregate {
 public:
  // Adds one row to the running sums. A row without a number still registers its label and series
  // but leaves the slot as it was: 2, none and 3 under one label give 5, and a label with no
  // numbers stays empty instead of showing 0.
  void add(const std::string& label, const std::string& name, std::optional<double> y) {
    // Both lookups run before either result is tested, because each may register something new. A
    // row of a ninth series thus still adds its label to the axis.
    const std::optional<std::size_t> slot = label_index(label);
    const std::optional<std::size_t> line = series_index(name);
    if (!slot || !line) return;
    std::vector<std::optional<double>>& values = series_[*line].values;
    // Values grow only as far as the highest slot used. A first value at slot 3 makes four
    // entries, the first three empty; build_chart later pads every series to the label count.
    if (values.size() <= *slot) values.resize(*slot + 1);
    if (y) values[*slot] = values[*slot].value_or(0) + *y;
  }
  std::vector<std::string> labels;
  // Moves the sums out while series_at_ keeps its old positions, so this must come after the last
  // add.
  std::vector<Series> take_series() { return std::move(series_); }

 private:
  std::optional<std::size_t> label_index(const std::string& label) {
    // The lookup comes before the limit check, so rows of a label already stored are still summed
    // once the table is full.
    if (auto found = label_at_.find(label); found != label_at_.end()) return found->second;
    if (labels.size() == kMaxLabels) return std::nullopt;
    // The size is read before the push, which makes it the position the new label is about to get.
    label_at_.emplace(label, labels.size());
    labels.push_back(label);
    return labels.size() - 1;
  }
  std::optional<std::size_t> series_index(const std::string& name) {
    if (auto found = series_at_.find(name); found != series_at_.end()) return found->second;
    if (series_.size() == kMaxSeries) return std::nullopt;
    series_at_.emplace(name, series_.size());
    series_.push_back(Series{name, {}});
    return series_.size() - 1;
  }
  // Both maps hold positions in `labels` and `series_`. Entries are only ever appended, never
  // removed or reordered, so the positions stay valid while rows are added.
  std::unordered_map<std::string, std::size_t> label_at_;
  std::unordered_map<std::string, std::size_t> series_at_;
  std::vector<Series> series_;
};

Result<Body::Chart> vega_chart(const Json& spec) {
  Result<ChartKind> kind = vega_kind(spec);
  if (!kind) return kind.error();
  const Json* data = member(spec, "data");
  const Json* rows = data ? member(*data, "values") : nullptr;
  if (!rows || !rows->is_array()) return Error("Vega-Lite needs its data in data.values.");
  const std::optional<std::string_view> x = encoding_field(spec, "x");
  if (!x) return Error("Missing encoding.x.field.");
  const std::optional<std::string_view> y = encoding_field(spec, "y");
  if (!y) return Error("Missing encoding.y.field.");
  const std::optional<std::string_view> color = encoding_field(spec, "color");

  Aggregate sums;
  const std::string y_name(*y);
  for (const Json& row : *rows) {
    // A row lacking the color field joins the series named after the y field. A row that has it as
    // null goes to a series with an empty name.
    const Json* by_color = color ? member(row, *color) : nullptr;
    // Rows without the x field share one empty label and are summed together there.
    sums.add(cell_of(member(row, *x)), by_color ? cell_text(*by_color, false) : y_name, chart_value(member(row, *y)));
  }
  std::vector<Series> series = sums.take_series();
  // Without a color every row went to the one series named after the y field, and that name is
  // dropped. The test for empty covers a data set with no rows, which build_chart then refuses for
  // its missing labels.
  if (!color && !series.empty()) series.front().name.clear();
  return build_chart(*kind, std::move(sums.labels), std::move(series), std::nullopt);
}

}  // namespace

Result<Body::Chart> chart_from_args(const Json& args) {
  const Json* chart = member(args, "chart");
  // A `chart` that is not an object is ignored and the arguments themselves are read as the chart.
  const Json& spec = chart && chart->is_object() ? *chart : args;
  // The mere presence of `mark`, whatever its value, selects the Vega-Lite form.
  return member(spec, "mark") ? vega_chart(spec) : compact_chart(spec);
}

Result<Body::Chart> build_chart(ChartKind kind, std::vector<std::string> labels, std::vector<Series> series,
                                std::optional<std::string> unit) {
  if (labels.empty()) return Error("The chart came without labels.");
  if (labels.size() > kMaxLabels) labels.resize(kMaxLabels);
  // The cut comes before empty series are dropped, so a series without values among the first
  // eight uses up a place and the ninth does not move up.
  if (series.size() > kMaxSeries) series.resize(kMaxSeries);
  std::vector<Series> kept;
  for (Series& s : series) {
    // One resize both pads and cuts. With three labels, two values gain an empty third, and five
    // values lose their last two.
    s.values.resize(labels.size());
    // Tests for presence, not for a nonzero number, so a series of zeros is kept.
    const bool any = std::any_of(s.values.begin(), s.values.end(), [](const auto& v) { return v.has_value(); });
    if (any) kept.push_back(std::move(s));
  }
  if (kept.empty()) return Error("No series of the chart has numeric values.");
  return Body::Chart{kind, std::move(labels), std::move(kept), std::move(unit)};
}

std::vector<Series> read_series(const Json& elements) {
  std::vector<Series> out;
  if (!elements.is_array()) return out;
  std::size_t position = 0;
  for (const Json& element : elements) {
    // Counts named elements too, so a nameless one after "A" becomes "Series 2".
    ++position;
    Series s;
    s.name = cell_of(member(element, "name"));
    if (s.name.empty()) s.name = i18n::translate("Series %{n}", {{"n", position}});
    const Json* values = member(element, "values");
    // `data` is a fallback for an absent `values` only, not for one of the wrong type.
    if (!values) values = member(element, "data");
    if (values && values->is_array())
      for (const Json& value : *values) s.values.push_back(chart_value(&value));
    // An element without values is still added, to keep order and numbering; build_chart drops it
    // later.
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace show
