#include "core/plugin/records.h"

#include "core/central/json_strict.h"
#include "core/json.h"
#include "core/json_kept.h"
#include "core/proto/codec.h"

VORO_CODEC(plugin::Agent);
VORO_CODEC(plugin::EventData);
VORO_CODEC(plugin::Context);

namespace plugin {
namespace {

template <class T>
Result<T> read_strict(const json_strict::Value& value, std::string_view text) {
  json::Reader reader = json_kept::reader(value, text);
  return proto::detail::read_whole<T>(reader);
}

}  // namespace

template <class T>
Result<T> read_record(const json_strict::Value& value) {
  return read_strict<T>(value, {});
}

template <class T>
Result<T> read_record_text(std::string_view text) {
  json_strict::Parsed parsed = json_strict::read(text);
  if (parsed.error) return Error(parsed.error->text());
  return read_strict<T>(parsed.value, text);
}

#define VORO_PLUGIN_READERS(T)                                   \
  template Result<T> read_record<T>(const json_strict::Value&); \
  template Result<T> read_record_text<T>(std::string_view)

VORO_PLUGIN_READERS(Boot);
VORO_PLUGIN_READERS(EventData);
VORO_PLUGIN_READERS(Agent);
VORO_PLUGIN_READERS(Context);
VORO_PLUGIN_READERS(std::vector<Agent>);

#undef VORO_PLUGIN_READERS

}  // namespace plugin
