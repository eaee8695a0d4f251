#include "core/show/chart.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "core/proto/codec.h"

namespace {

using Json = nlohmann::ordered_json;

// The chart body the arguments make, as stored, or the refusal.
std::string chart_of(const Json& args) {
  Result<show::Body::Chart> chart = show::chart_from_args(args);
  if (!chart) return "refused: " + chart.error().text();
  return *proto::to_json_text(show::Body{std::move(*chart)}, json::Layout::Compact);
}

TEST(ChartFromArgs, CompactForm) {
  const std::pair<const char*, const char*> cases[] = {
      // Labels as numbers; values as numbers and texts; the rest no value.
      {R"({"chart":{"type":"line","labels":[1,2.5,1234.5,"x",null],"series":[{"name":"s","values":[10,"12%","1.234,5",null,"n/a"]}],"unit":"KB"}})",
       R"({"kind":"chart","chart":"line","labels":["1","2.5","1,234.5","x",""],"series":[{"name":"s","values":[10.0,12.0,1234.5,null,null]}],"unit":"KB"})"},
      // A chart that is not an object: the top level is read; `x` for labels.
      {R"({"chart":"bar","type":"área","x":["a","b","c","d","e"],"values":[1,2,3],"unit":""})",
       R"({"kind":"chart","chart":"area","labels":["a","b","c","d","e"],"series":[{"name":"","values":[1.0,2.0,3.0,null,null]}],"unit":null})"},
      // Too many values are cut; `data` stands for `values`; nameless series
      // are named by their position; a series of no numbers goes.
      {R"({"type":3,"labels":["a","b"],"series":[{"values":[1,2,3]},{"name":"n","values":[null,"x"]},{"data":[5]},"odd"]})",
       R"({"kind":"chart","chart":"bar","labels":["a","b"],"series":[{"name":"Series 1","values":[1.0,2.0]},{"name":"Series 3","values":[5.0,null]}],"unit":null})"},
      {R"({"type":"Bar","labels":["a"],"values":[1]})", "refused: Unknown chart type: Bar. Use bar, line or area."},
      {R"({"labels":"a,b","x":["a"],"values":[1]})", "refused: A chart needs labels: the x axis labels."},
      {R"({"labels":["a"],"series":{"name":"s"},"values":"1"})",
       "refused: A chart needs series: [{name, values}], with one value per label."},
      {R"({"labels":[],"values":[]})", "refused: The chart came without labels."},
      {R"({"labels":["a"],"series":[{"values":[null]},{"values":["n/a"]}]})",
       "refused: No series of the chart has numeric values."},
  };
  for (const auto& [args, want] : cases) {
    SCOPED_TRACE(args);
    EXPECT_EQ(chart_of(Json::parse(args)), want);
  }
}

TEST(ChartFromArgs, VegaLite) {
  const char* enc = R"("encoding":{"x":{"field":"m"},"y":{"field":"v"}})";
  const std::pair<std::string, const char*> cases[] = {
      // Rows of one label are summed; one series without a name. `type`,
      // `labels` and `unit` beside a mark are ignored.
      {std::string(R"({"chart":{"mark":"bar","type":"line","labels":["z"],"unit":"KB","data":{"values":[{"m":"Jan","v":3},{"m":"Jan","v":4},{"m":"Feb","v":"1"}]},)") + enc + "}}",
       R"({"kind":"chart","chart":"bar","labels":["Jan","Feb"],"series":[{"name":"","values":[7.0,1.0]}],"unit":null})"},
      // Series by colour in order of first appearance; a row without the
      // colour goes to the y field's series; a y that is no number still
      // makes its label.
      {R"({"mark":{"type":"point"},"data":{"values":[{"m":"a","v":1,"c":"x"},{"m":"b","v":2,"c":"y"},{"m":"c","v":5},{"m":"d","v":"?","c":"x"}]},"encoding":{"x":{"field":"m"},"y":{"field":"v"},"color":{"field":"c"}}})",
       R"({"kind":"chart","chart":"line","labels":["a","b","c","d"],"series":[{"name":"x","values":[1.0,null,null,null]},{"name":"y","values":[null,2.0,null,null]},{"name":"v","values":[null,null,5.0,null]}],"unit":null})"},
      {std::string(R"({"mark":true,"data":{"values":[{"v":1},"row"]},)") + enc + "}",
       R"({"kind":"chart","chart":"bar","labels":[""],"series":[{"name":"","values":[1.0]}],"unit":null})"},
      {std::string(R"({"mark":{},"data":{"values":[{"m":"a","v":2}]},)") + enc + "}",
       R"({"kind":"chart","chart":"bar","labels":["a"],"series":[{"name":"","values":[2.0]}],"unit":null})"},
      {std::string(R"({"mark":"rect","data":{"values":[]},)") + enc + "}",
       "refused: Of Vega-Lite only bar, line and area are drawn (got rect)."},
      {std::string(R"({"mark":"line","data":[],)") + enc + "}", "refused: Vega-Lite needs its data in data.values."},
      {R"({"mark":"line","data":{"values":[]},"encoding":{"y":{"field":"v"}}})", "refused: Missing encoding.x.field."},
      {R"({"mark":"line","data":{"values":[]},"encoding":{"x":{"field":"m"},"y":{"field":1}}})",
       "refused: Missing encoding.y.field."},
      {std::string(R"({"mark":"area","data":{"values":[]},)") + enc + "}", "refused: The chart came without labels."},
  };
  for (const auto& [args, want] : cases) {
    SCOPED_TRACE(args);
    EXPECT_EQ(chart_of(Json::parse(args)), want);
  }
}

TEST(ChartFromArgs, LimitsOfLabelsAndSeries) {
  Json labels = Json::array();
  for (int i = 0; i < 600; ++i) labels.push_back("l" + std::to_string(i));
  Json series = Json::array();
  for (int i = 0; i < 9; ++i) series.push_back({{"name", "s" + std::to_string(i)}, {"values", Json::array({i})}});
  Result<show::Body::Chart> compact = show::chart_from_args({{"labels", labels}, {"series", series}});
  ASSERT_TRUE(compact);
  EXPECT_EQ(compact->labels.size(), 500u);
  EXPECT_EQ(compact->labels.back(), "l499");
  ASSERT_EQ(compact->series.size(), 8u);
  EXPECT_EQ(compact->series.back().name, "s7");
  EXPECT_EQ(compact->series.back().values.size(), 500u);

  // Vega-Lite: a series first met on a row past the 500th label still takes
  // its place among the eight, and then goes for having no value; a ninth
  // series is never kept; a label past 500 adds nothing to a kept series.
  Json rows = Json::array();
  for (int i = 0; i < 500; ++i) rows.push_back({{"m", "l" + std::to_string(i)}, {"v", 1}, {"c", "a"}});
  rows.push_back({{"m", "late"}, {"v", 1}, {"c", "late"}});
  rows.push_back({{"m", "late"}, {"v", 1}, {"c", "a"}});
  for (int i = 0; i < 7; ++i) rows.push_back({{"m", "l0"}, {"v", 1}, {"c", "k" + std::to_string(i)}});
  Json spec = {{"mark", "bar"},
               {"data", {{"values", rows}}},
               {"encoding", {{"x", {{"field", "m"}}}, {"y", {{"field", "v"}}}, {"color", {{"field", "c"}}}}}};
  Result<show::Body::Chart> vega = show::chart_from_args(spec);
  ASSERT_TRUE(vega);
  EXPECT_EQ(vega->labels.size(), 500u);
  std::vector<std::string> names;
  for (const show::Series& s : vega->series) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "k0", "k1", "k2", "k3", "k4", "k5"}));
  EXPECT_EQ(vega->series[0].values[0], 1.0);
  EXPECT_EQ(vega->series[1].values[0], 1.0);
}

TEST(ReadSeries, NamesByPositionInTheLanguage) {
  const Json elements = Json::parse(R"([{"name":"a","values":[1]},{"values":[2]},{"name":"  "}])");
  std::vector<show::Series> read = show::read_series(elements);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[1].name, "Series 2");
  EXPECT_EQ(read[2].name, "Series 3");
  EXPECT_TRUE(read[2].values.empty());
  i18n::set_thread_override(i18n::Lang::PtBr);
  EXPECT_EQ(show::read_series(elements)[1].name, "S\u00e9rie 2");
  i18n::set_thread_override(i18n::Lang::En);
}

}  // namespace
