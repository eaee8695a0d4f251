// plugin-host/component/world.cpp
#include "plugin-host/component/world.h"

namespace sandbox::v0_1 {
namespace {

using namespace component::types;
using component::FuncType;
using component::Kind;
using component::TypeRef;

// Describes the plugin world as type values and decides which imported instance names the host can
// satisfy. `build` makes the named types, `wit` keeps them, and the tables of host functions and
// exports take their parameter and result types from there, so both use one description of
// `agent`. The type set and the tables are function-local statics: the first call builds each, and
// later calls return the same object. `offers` stands apart and only examines a name.
WitTypes build() {
  WitTypes w;
  TypeRef str = string(), ostr = option(string());
  TypeRef pairs = list(tuple({str, str}));
  TypeRef bytes = list(prim(Kind::U8));
  w.agent = record("agent", {{"id", str}, {"name", str}, {"cli", str}, {"status", str}, {"project", str}, {"branch", ostr}});
  w.context = record("context", {{"project", ostr}, {"agent", option(w.agent)}});
  w.event = record("event", {{"topic", str},
                             {"at", prim(Kind::U64)},
                             {"project", str},
                             {"agents", list(w.agent)},
                             {"detail", ostr}});
  w.tone = enumeration("tone", {"neutral", "good", "warn", "bad"});
  w.item = record("item", {{"title", str}, {"detail", ostr}, {"badge", ostr}, {"tone", w.tone}, {"url", ostr}});
  w.card = record("card", {{"title", str}, {"subtitle", ostr}, {"fields", pairs}, {"tone", w.tone}, {"url", ostr}});
  w.table = record("table", {{"columns", list(str)}, {"rows", list(list(str))}});
  w.chart_kind = enumeration("chart-kind", {"bar", "line", "area"});
  // A value is optional, so a missing point still holds its place in the list.
  w.series = record("series", {{"name", str}, {"values", list(option(prim(Kind::F64)))}});
  w.chart = record("chart", {{"kind", w.chart_kind}, {"labels", list(str)}, {"series", list(w.series)}, {"unit", ostr}});
  // A null type marks a case without payload. The position is the discriminant, from `list` at 0
  // to `empty` at 4, so reordering changes what a guest's answer means.
  w.view = variant("view", {{"list", list(w.item)}, {"card", w.card}, {"table", w.table}, {"chart", w.chart}, {"empty", nullptr}});
  w.outcome = variant("outcome", {{"done", nullptr},
                                  {"toast", str},
                                  {"show", w.view},
                                  {"open-url", str},
                                  {"copy", str},
                                  {"draft-agent", str}});
  w.request = record("request", {{"method", str}, {"url", str}, {"headers", pairs}, {"body", option(bytes)}});
  w.response = record("response", {{"status", prim(Kind::U16)}, {"headers", pairs}, {"body", bytes}});
  return w;
}

}  // namespace

const WitTypes& wit() {
  static const WitTypes w = build();
  return w;
}

// `log` has no result at all, while `kv-set` and `notify` have a result with an empty success side
// and can still answer an error sentence.
const std::array<FuncType, 6>& host_functions() {
  static const std::array<FuncType, 6> f = [] {
    const WitTypes& w = wit();
    TypeRef str = string(), bytes = list(prim(Kind::U8));
    return std::array<FuncType, 6>{
        FuncType{"http", {w.request}, result(w.response, str)},
        FuncType{"fleet", {option(str)}, result(list(w.agent), str)},
        FuncType{"kv-get", {str}, option(bytes)},
        FuncType{"kv-set", {str, option(bytes)}, result(nullptr, str)},
        FuncType{"notify", {str, str}, result(nullptr, str)},
        FuncType{"log", {str}, nullptr},
    };
  }();
  return f;
}

bool offers(std::string_view name) {
  if (name == kTypesInstance || name == kHostInstance) return true;
  const std::size_t at = name.find('@');
  if (at == std::string_view::npos) return false;
  std::string_view version = name.substr(at + 1);
  // The prefix `0.2.` is four characters long, so a length of 4 means the patch number is missing.
  if (!version.starts_with("0.2.") || version.size() == 4) return false;
  // Digits only: `0.2.10` passes, while a pre-release such as `0.2.0-rc` stops at the hyphen.
  for (char c : version.substr(4)) {
    if (c < '0' || c > '9') return false;
  }
  for (std::string_view wasi : kWasiInterfaces) {
    if (name.substr(0, at) == wasi) return true;
  }
  return false;
}

// Only `call-tool` has an error side of its own; for the other three a failure has to be reported
// outside the returned value.
const std::array<FuncType, 4>& exports() {
  static const std::array<FuncType, 4> f = [] {
    const WitTypes& w = wit();
    TypeRef str = string();
    return std::array<FuncType, 4>{
        FuncType{"call-tool", {str, str}, result(str, str)},
        FuncType{"on-event", {w.event}, nullptr},
        FuncType{"render-panel", {str, w.context}, w.view},
        FuncType{"run-command", {str, w.context}, w.outcome},
    };
  }();
  return f;
}

}  // namespace sandbox::v0_1
