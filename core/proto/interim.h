// core/proto/interim.h: small records that the feature records here carry
// but that belong with the live views (proto::LivePhase, proto::LiveNote),
// the tool servers (proto::McpState) and the chat cards (show::ChartKind,
// show::Series), whose headers arrive with other changes. Each is declared
// exactly as its home declares it; once the home header exists, this file
// goes and its includers include the home instead.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/record.h"

namespace proto {

// The life stage of a followed view (browser page, device, window).
VORO_ENUM(LivePhase, Empty, Starting, Live, Parked, Crashed, Closed, Missing);

// A numbered note about what an agent does in a followed view.
struct LiveNote {
  std::uint32_t seq = 0;
  std::string text;
  std::optional<std::filesystem::path> path;

  VORO_RECORD(LiveNote) {
    v("seq", seq);
    v("text", text);
    v("path", path);
  }
};

// The state of an outside tool server in the agents' gateway.
struct McpState {
  VORO_UNIT(Off);
  VORO_UNIT(Starting);
  VORO_UNIT(Ready);
  struct Failed {
    std::string why;
    VORO_RECORD(Failed) { v(why); }
  };
  VORO_UNIT(NeedsLogin);
  VORO_VARIANTS(McpState, Off, Starting, Ready, Failed, NeedsLogin);
};

}  // namespace proto

namespace show {

VORO_ENUM(ChartKind, Bar, Line, Area);
constexpr auto voro_json_names(ChartKind) { return std::array<std::string_view, 3>{"bar", "line", "area"}; }

// One line of a chart: a value per label, none for a gap.
struct Series {
  std::string name;
  std::vector<std::optional<double>> values;

  VORO_RECORD(Series) {
    v("name", name);
    v("values", values);
  }
};

}  // namespace show

VORO_EXTERN_CODEC(proto::LiveNote);
VORO_EXTERN_CODEC(proto::McpState);
VORO_EXTERN_CODEC(show::Series);
