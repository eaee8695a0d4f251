// core/show/chart.h: chart cards from an agent's arguments, in the compact
// form of the tool's description (type, labels, series, unit) or as simple
// Vega-Lite (mark, data.values, encoding x, y and color). Vega-Lite rows are
// summed per label and series; a chart keeps at most 500 labels and 8 series,
// which reading holds to as it goes, so a huge data set costs time, not
// memory. Refusals are fixed English sentences. Pure, any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/show.h"
#include "core/result.h"

namespace show {

inline constexpr std::size_t kMaxLabels = 500;
inline constexpr std::size_t kMaxSeries = 8;

// The chart the arguments describe: their `chart` object, or the arguments
// themselves when there is none.
Result<Body::Chart> chart_from_args(const nlohmann::ordered_json& args);

// The checked chart: labels and series cut to their limits, every series one
// slot per label, series without any value dropped.
Result<Body::Chart> build_chart(ChartKind kind, std::vector<std::string> labels, std::vector<Series> series,
                                std::optional<std::string> unit);

// The elements of a compact `series` array, one Series each, in order; an
// element without a name is "Series <its position from 1>", translated.
std::vector<Series> read_series(const nlohmann::ordered_json& elements);

}  // namespace show
