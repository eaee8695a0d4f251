// core/show/args.cpp: the card builder, its text and number helpers, and the
// tool definition.
#include "core/show/args.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/central/text.h"
#include "core/central/unicode.h"
#include "core/i18n.h"
#include "core/proto/text.h"
#include "core/show/chart.h"
#include "core/show/table.h"
#include "core/utf8.h"

namespace show {
namespace {

using Json = nlohmann::ordered_json;

// True for a member holding null as well, since `member` gives null only for an absent key.
bool has(const Json& object, std::string_view key) { return member(object, key) != nullptr; }

// The trimmed text of a member that holds non-blank text.
std::optional<std::string_view> text_member(const Json& object, std::string_view key) {
  // The view returned points into the JSON value, so `object` must stay alive and unchanged while
  // it is used.
  const Json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  std::string_view text = proto::trim(value->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return text;
}

Error refused(std::string sentence) { return Error(std::move(sentence)); }

enum class Kind { Image, Table, Chart, Diagram, Compare };

struct KindName {
  std::string_view text;
  Kind kind;
};
// Matched against lower-cased input, so each entry must be in lower case. Accented and plain
// spellings need an entry each.
constexpr KindName kKindNames[] = {
    {"image", Kind::Image},        {"imagem", Kind::Image},       {"table", Kind::Table},
    {"tabela", Kind::Table},       {"chart", Kind::Chart},        {"grafico", Kind::Chart},
    {"gr\u00e1fico", Kind::Chart}, {"diagram", Kind::Diagram},    {"diagrama", Kind::Diagram},
    {"mermaid", Kind::Diagram},    {"d2", Kind::Diagram},         {"compare", Kind::Compare},
    {"options", Kind::Compare},    {"comparacao", Kind::Compare}, {"compara\u00e7\u00e3o", Kind::Compare},
};

// The kind named, or told from the members present (with any value), in a
// fixed order so that arguments holding several give one answer.
Result<Kind> kind_of(const Json& args, std::string& named) {
  if (std::optional<std::string_view> text = text_member(args, "kind")) {
    // Set only when the caller gave a kind. diagram_card reads it to tell "d2" from the other
    // words for a diagram; for a kind told from the members it stays empty.
    named = central::uc::lower(*text);
    for (const KindName& k : kKindNames)
      if (k.text == named) return k.kind;
    // A word that is not in the table is an error even if the members would tell the kind.
    return refused("Unknown kind: " + named + ". Use image, table, chart, diagram or compare.");
  }
  // Top-level Vega-Lite carries its rows in `data` too: beside a `mark` that
  // member is the chart's, not an image's.
  if (has(args, "path") || (has(args, "data") && !has(args, "mark"))) return Kind::Image;
  // Members are tried from here in order: arguments with both rows and a chart make a table, and
  // options count only when nothing above is present.
  if (has(args, "rows")) return Kind::Table;
  if (has(args, "chart") || has(args, "mark")) return Kind::Chart;
  if (has(args, "diagram")) return Kind::Diagram;
  if (has(args, "options")) return Kind::Compare;
  return refused("Missing kind: image, table, chart, diagram or compare.");
}

Result<Built> image_card(const Json& args, Show card) {
  // The path wins when both are given. The card gets no body here; the image's origin travels
  // beside it in Built. A path that is present but blank or not text falls through to data, and
  // then to the refusal.
  if (std::optional<std::string_view> path = text_member(args, "path"))
    return Built{std::move(card), {ImageSource::Kind::Path, std::string(*path)}};
  if (std::optional<std::string_view> data = text_member(args, "data"))
    return Built{std::move(card), {ImageSource::Kind::Data, std::string(*data)}};
  return refused("An image needs path (the file path) or data (base64).");
}

Result<std::vector<std::string>> table_columns(const Json& args, const Json& rows) {
  std::vector<std::string> columns;
  const Json* given = member(args, "columns");
  // An empty list, or a value that is no list, counts as no columns and leads to the names being
  // taken from the rows.
  if (given && given->is_array() && !given->empty()) {
    // Grouping is off so that a number used as a name stays as written: 2024 remains "2024", not
    // "2,024".
    for (const Json& name : *given) columns.push_back(cell_text(name, false));
  } else {
    // Only the first object row gives names, in the order of its keys; a key that first appears in
    // a later row gets no column.
    for (const Json& row : rows) {
      if (!row.is_object()) continue;
      for (const auto& [name, value] : row.items()) columns.push_back(name);
      break;
    }
    // Reached when no row is an object with keys, as with an empty list or rows that are all
    // arrays: they carry no names to borrow.
    if (columns.empty()) return refused("A table needs columns: the column names.");
  }
  // Surplus columns are dropped without an error. This comes before any row is read, so row_values
  // cuts the rows to the same width.
  if (columns.size() > kMaxColumns) columns.resize(kMaxColumns);
  return columns;
}

// One kept row as values in column order: an object by the column names, an
// array as it is, anything else as its only value.
std::vector<Json> row_values(const Json& row, const std::vector<std::string>& columns) {
  std::vector<Json> values;
  if (row.is_object()) {
    for (const std::string& name : columns) {
      auto found = row.find(name);
      // A key the row lacks becomes null, which cell_text turns into an empty cell.
      values.push_back(found == row.end() ? Json() : *found);
    }
  } else if (row.is_array()) {
    for (const Json& value : row) {
      if (values.size() == columns.size()) break;
      values.push_back(value);
    }
  } else {
    values.push_back(row);
  }
  // Pads a short row with nulls, so every row has one value for each column and position c means
  // the same column in all of them. With three columns, the row [1, 2] becomes 1, 2, null.
  values.resize(columns.size());
  return values;
}

Result<Built> table_card(const Json& args, Show card) {
  const Json* rows = member(args, "rows");
  if (!rows || !rows->is_array()) return refused("A table needs rows: a list of rows.");
  Result<std::vector<std::string>> columns = table_columns(args, *rows);
  if (!columns) return columns.error();

  std::vector<std::vector<Json>> values;
  for (const Json& row : *rows) {
    // Checked before adding, so exactly kMaxRows rows are kept at most; the rest are left out
    // without an error.
    if (values.size() == kMaxRows) break;
    values.push_back(row_values(row, *columns));
  }
  // Decided for whole columns from the raw values, before any cell becomes text, so the integers
  // in one column are either all grouped or all plain.
  const std::vector<bool> grouped = wide_number_columns(values, 0, columns->size());

  Body::Table table;
  // `columns` is moved from here on; later steps have to use table.columns.
  table.columns = std::move(*columns);
  // Counts all rows that came, so it exceeds the number of rows in the table when some were cut.
  table.total = rows->size();
  for (const std::vector<Json>& row : values) {
    std::vector<std::string> cells;
    for (std::size_t c = 0; c < row.size(); ++c) cells.push_back(cell_text(row[c], grouped[c]));
    table.rows.push_back(std::move(cells));
  }
  // Works on the finished cell texts, unlike the grouping above, so it must follow the loop.
  table.numeric = numeric_columns(table.rows, 0, table.columns.size());
  card.body = std::move(table);
  return Built{std::move(card), {}};
}

// Leading code fences and stray backticks an agent copied from Markdown.
std::string clean_diagram(std::string_view source) {
  for (std::string_view fence : {std::string_view("```mermaid"), std::string_view("```d2")})
    while (source.starts_with(fence)) source.remove_prefix(fence.size());
  while (!source.empty() && source.front() == '`') source.remove_prefix(1);
  while (!source.empty() && source.back() == '`') source.remove_suffix(1);
  // The trim takes off the line breaks the fences leave behind: "```d2\na -> b\n```" ends as "a ->
  // b".
  return std::string(proto::trim(source));
}

Result<Built> diagram_card(const Json& args, Show card, std::string_view named) {
  std::optional<std::string_view> source = text_member(args, "diagram");
  // `source` is a second name for the code, read only when `diagram` is missing, blank or not
  // text.
  if (!source) source = text_member(args, "source");
  if (!source) return refused("Missing diagram: the diagram code.");
  // Measured before cleaning, so fences count towards the limit. The count is in characters, not
  // bytes.
  if (utf8::count(*source) > kDiagramChars)
    return refused("The diagram is over " + std::to_string(kDiagramChars) + " characters; split it into parts.");

  // The word given as kind sets the default and an explicit language overrides it: kind "d2" with
  // language "mermaid" gives mermaid. Without either it is mermaid.
  std::string language = named == "d2" ? "d2" : "mermaid";
  if (std::optional<std::string_view> given = language_arg(args)) {
    const std::string lower = central::uc::lower(*given);
    if (lower == "mermaid" || lower == "mmd") {
      language = "mermaid";
    } else if (lower == "d2") {
      language = "d2";
    } else {
      return refused("Unknown diagram language: " + lower + ". Use mermaid or d2.");
    }
  }
  Body::Diagram diagram;
  diagram.language = std::move(language);
  diagram.source = clean_diagram(*source);
  card.body = std::move(diagram);
  // The source is marked as a diagram with no text of its own, since the code is already in the
  // card's body.
  return Built{std::move(card), {ImageSource::Kind::Diagram, {}}};
}

Result<Built> compare_card(const Json& args, Show card) {
  const Json* options = member(args, "options");
  if (!options || !options->is_array()) return refused("A comparison needs options: 2 to 4 options.");
  // A case of its own only for the wording, since the general sentence is written for a plural; an
  // empty list goes to that one.
  if (options->size() == 1) return refused("A comparison shows 2 to 4 options, and only 1 came.");
  if (options->size() < 2 || options->size() > 4)
    return refused("A comparison shows 2 to 4 options, and " + std::to_string(options->size()) + " came.");
  Result<std::vector<Choice>> choices =
      collect_choices(std::vector<Json>(options->begin(), options->end()), read_choice);
  if (!choices) return choices.error();
  card.body = Body::Compare{std::move(*choices)};
  return Built{std::move(card), {}};
}

// The non-empty cell texts of an array member, at most `max`.
std::vector<std::string> points(const Json& option, std::string_view key) {
  std::vector<std::string> out;
  const Json* list = member(option, key);
  if (!list || !list->is_array()) return out;
  for (const Json& value : *list) {
    // Blank entries are not added, so they do not use up the limit.
    if (out.size() == kMaxPoints) break;
    std::string text = cell_text(value, false);
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

std::string digits_grouped(std::uint64_t n, char separator) {
  std::string plain = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    // A separator goes before a digit when the digits still to come, itself included, are a
    // multiple of three. For 1234567 that is at i = 1 (six left) and i = 4 (three left), giving
    // 1,234,567; i > 0 keeps "123" from starting with one.
    if (i > 0 && (plain.size() - i) % 3 == 0) out += separator;
    out += plain[i];
  }
  return out;
}

}  // namespace

// Takes any JSON value: one that is not an object simply has no members. The pointer leads into
// `object`, and a member that holds null gives a valid pointer, not a null one.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Checks the title before the kind, so arguments lacking both are refused for the title. The card
// starts with title and caption and is then moved into one builder that completes it; a builder's
// error is returned as it is.
Result<Built> from_args(const Json& args) {
  std::optional<std::string_view> title = text_member(args, "title");
  if (!title) return refused("Missing title: a short title for the card.");
  Show card;
  card.title = proto::truncate(*title, kTitleChars);
  if (std::optional<std::string_view> caption = text_member(args, "caption"))
    card.caption = proto::truncate(*caption, kCaptionChars);

  std::string named;
  Result<Kind> kind = kind_of(args, named);
  if (!kind) return kind.error();
  switch (*kind) {
    case Kind::Image:
      return image_card(args, std::move(card));
    case Kind::Table:
      return table_card(args, std::move(card));
    case Kind::Chart: {
      // Gets all the arguments, not just `chart`, because a top-level `mark` also leads here.
      Result<Body::Chart> chart = chart_from_args(args);
      if (!chart) return chart.error();
      card.body = std::move(*chart);
      return Built{std::move(card), {}};
    }
    case Kind::Diagram:
      return diagram_card(args, std::move(card), named);
    case Kind::Compare:
      return compare_card(args, std::move(card));
  }
  // Ends the function for a value outside the switch; each listed kind has already returned.
  return refused("Missing kind: image, table, chart, diagram or compare.");
}

std::string cell_text(const Json& value, bool group_integers) {
  std::string text;
  if (value.is_null()) {
    return text;
  } else if (value.is_boolean()) {
    text = i18n::translate(value.get<bool>() ? "yes" : "no");
  } else if (value.is_number_float()) {
    // Fractions are grouped and rounded whatever `group_integers` says: 1234.567 reads "1,234.57"
    // in English.
    text = format_number(value.get<double>());
  } else if (value.is_number_unsigned()) {
    // Unsigned is tested before signed because is_number_integer holds for both. Read as signed, a
    // value above 2^63 - 1 would not keep its value.
    text = group_integers ? format_number(static_cast<double>(value.get<std::uint64_t>()))
                          : std::to_string(value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    text = group_integers ? format_number(static_cast<double>(value.get<std::int64_t>()))
                          : std::to_string(value.get<std::int64_t>());
  } else if (value.is_string()) {
    text = value.get<std::string>();
  } else {
    // Lists and objects are shown as JSON on one line. Bytes that are not valid UTF-8 are
    // replaced, where the default setting would throw.
    text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return proto::truncate(proto::trim(text), kCellChars);
}

std::optional<double> parse_number(std::string_view input) {
  std::string_view trimmed = proto::trim(input);
  while (trimmed.ends_with('%')) trimmed.remove_suffix(1);
  // Trimmed a second time for the space in "12 %". The sign is only dropped, not applied: the
  // result is 12, not 0.12.
  std::string text(proto::trim(trimmed));
  // The typographic minus sign takes three bytes in UTF-8, hence the 3.
  for (std::size_t at; (at = text.find("\u2212")) != std::string::npos;) text.replace(at, 3, "-");
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (!central::uc::ascii_digit(c) && c != '.' && c != ',' && c != '-' && c != '+' && c != 'e') return std::nullopt;

  // The later of "," and "." is the decimal mark, the other one groups
  // thousands; a "," alone is a decimal mark too.
  const std::size_t comma = text.rfind(',');
  const std::size_t point = text.rfind('.');
  // "1.234,56" has its comma last, so the points are dropped and 1234.56 is read; "1,234.56" gives
  // the same the other way round. A lone point is a decimal mark: "1.234" is a little over one.
  const char grouping = comma != std::string::npos && (point == std::string::npos || comma > point) ? '.' : ',';
  std::string plain;
  for (char c : text) {
    if (c == grouping) continue;
    // Repeated decimal marks survive this step, so "1,234,567" becomes "1.234.567", which is no
    // number and gives none.
    plain += c == ',' ? '.' : c;
  }
  // Only digits, signs, "." and "e" are left, so no "inf" or "nan" passes.
  if (!text::is_decimal_number(plain)) return std::nullopt;
  std::string_view digits = plain;
  // from_chars accepts a leading minus but not a plus.
  if (digits.front() == '+') digits.remove_prefix(1);
  double value = 0;
  const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Stopping short of the end means that something unread is left over, so a number with a tail is
  // turned down, not cut.
  if (end != digits.data() + digits.size() || (err != std::errc() && err != std::errc::result_out_of_range))
    return std::nullopt;
  return value;
}

std::string format_number(double x) {
  const bool english = i18n::current() == i18n::Lang::En;
  // Works on the size alone and puts the sign back at the end. Not-a-number is shown as 0.
  const double magnitude = std::isnan(x) ? 0.0 : std::fabs(x);
  const double r = std::round(magnitude * 100) / 100;
  constexpr double kTop = 18446744073709549568.0;  // the largest double below 2^64
  // Converting a double of 2^64 or more to this type is undefined, so large values and infinity
  // are held at the type's maximum, without cents.
  std::uint64_t whole = r >= kTop ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(r);
  std::uint64_t cents = r >= kTop ? 0 : static_cast<std::uint64_t>(std::round((r - std::trunc(r)) * 100));
  // Carries a fraction that rounds up to a full unit, so that the two digits below stay within 0
  // to 99.
  if (cents >= 100) {
    whole += 1;
    cents -= 100;
  }
  // The sign depends on what is left after rounding: -0.001 prints "0", not "-0".
  std::string out = (x < 0 && (whole != 0 || cents != 0)) ? "-" : "";
  out += digits_grouped(whole, english ? ',' : '.');
  if (cents != 0) {
    // Pads first, then drops one final zero: 5 cents become "05" and 2.05 keeps both digits, while
    // 50 become "5" and the number reads 2.5.
    std::string two = std::to_string(cents);
    if (two.size() == 1) two = "0" + two;
    if (two.back() == '0') two.pop_back();
    out += english ? '.' : ',';
    out += two;
  }
  return out;
}

Result<Choice> read_choice(const Json& option) {
  const Json* name = member(option, "name");
  Choice choice;
  // A missing name is read as null and gives an empty text, so it is refused like a blank one. An
  // option that is not an object has no members and ends the same way.
  choice.name = cell_text(name ? *name : Json(), false);
  if (choice.name.empty()) return refused("Each option needs a name.");
  choice.name = proto::truncate(choice.name, kOptionNameChars);
  if (const Json* summary = member(option, "summary")) {
    std::string text = cell_text(*summary, false);
    // A blank summary leaves the field unset, as if none had been given.
    if (!text.empty()) choice.summary = std::move(text);
  }
  choice.pros = points(option, "pros");
  choice.cons = points(option, "cons");
  const Json* recommended = member(option, "recommended");
  // Only a JSON true counts; the text "true" or the number 1 does not.
  choice.recommended = recommended && recommended->is_boolean() && recommended->get<bool>();
  return choice;
}

std::optional<std::string_view> language_arg(const Json& args) { return text_member(args, "language"); }

std::optional<std::string_view> encoding_field(const Json& spec, std::string_view channel) {
  try {
    // For the channel "x" this looks up encoding.x.field. The channel is put in unescaped, so a
    // "/" in it would lead one level deeper, and a "~" not followed by 0 or 1 makes the pointer
    // throw.
    const Json::json_pointer pointer("/encoding/" + std::string(channel) + "/field");
    // Asking first keeps a spec without this field on the ordinary path, as `at` would throw.
    if (!spec.contains(pointer)) return std::nullopt;
    const Json& value = spec.at(pointer);
    if (!value.is_string()) return std::nullopt;
    // A view into `spec`, which has to outlive it.
    return std::string_view(value.get_ref<const std::string&>());
  } catch (const nlohmann::json::exception&) {
    // A channel that makes no valid pointer names no field.
    return std::nullopt;
  }
}

Json tool_definition() {
  const auto text = [](const char* description) { return Json{{"type", "string"}, {"description", description}}; };
  // The JSON type keeps insertion order, so the properties are listed in the order they are added
  // below.
  Json properties = Json::object();
  properties["title"] = text("Short title of the card");
  // Offers one word for each kind; kind_of accepts further spellings that are not advertised here.
  properties["kind"] = {{"type", "string"}, {"enum", {"image", "table", "chart", "diagram", "compare"}}};
  properties["caption"] = text("An optional sentence under the card");
  properties["path"] = text("image: path of a PNG, JPEG, GIF or WebP");
  properties["data"] = text("image: the image in base64, when it is not in a file");
  properties["columns"] = {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "table: column names"}};
  // Describes rows as lists only, though row_values also takes objects and single values.
  properties["rows"] = {{"type", "array"},
                        {"items", {{"type", "array"}}},
                        {"description", "table: the rows, each with the values in column order (up to 200)"}};
  Json chart_properties = Json::object();
  chart_properties["type"] = {{"type", "string"}, {"enum", {"bar", "line", "area"}}};
  chart_properties["labels"] = {{"type", "array"}};
  chart_properties["series"] = {{"type", "array"}, {"items", {{"type", "object"}}}};
  chart_properties["unit"] = {{"type", "string"}};
  properties["chart"] = {
      {"type", "object"},
      {"description",
       "chart: {\"type\": \"bar\"|\"line\"|\"area\", \"labels\": [x axis], \"series\": [{\"name\", \"values\": [one per "
       "label]}], \"unit\": \"KB\"}. Simple Vega-Lite is also accepted (mark, data.values, encoding x/y/color)."},
      {"properties", std::move(chart_properties)}};
  properties["diagram"] = text("diagram: the diagram code");
  properties["language"] = {
      {"type", "string"}, {"enum", {"mermaid", "d2"}}, {"description", "diagram: mermaid by default"}};
  // These are the members read_choice looks up, so a change to either has to be made in both.
  Json option_properties = Json::object();
  option_properties["name"] = {{"type", "string"}};
  option_properties["summary"] = {{"type", "string"}};
  option_properties["pros"] = {{"type", "array"}, {"items", {{"type", "string"}}}};
  option_properties["cons"] = {{"type", "array"}, {"items", {{"type", "string"}}}};
  option_properties["recommended"] = {{"type", "boolean"}};
  // Json::array states outright that the one required name is a list, without relying on how a
  // one-element brace list is read.
  properties["options"] = {
      {"type", "array"},
      {"description", "compare: 2 to 4 options"},
      {"items", {{"type", "object"}, {"properties", std::move(option_properties)}, {"required", Json::array({"name"})}}}};

  Json definition = Json::object();
  definition["name"] = "voro_show";
  definition["description"] =
      "Shows the user, as a card in the Voro conversation (and on the phone), what is better seen than read: an "
      "image, a table, a chart (bars, lines or area), a diagram (Mermaid or D2) or a comparison of options. Use it "
      "for results the user will want to look at (before and after, architecture, a screenshot), not for every step. "
      "After the card, carry on the answer in text.";
  // Asks for the kind as well as the title, which is stricter than from_args: that one can tell a
  // missing kind from the other members.
  definition["inputSchema"] = {
      {"type", "object"}, {"properties", std::move(properties)}, {"required", {"title", "kind"}}};
  return definition;
}

}  // namespace show
