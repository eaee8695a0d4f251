#include "core/central/routines.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include <nlohmann/json.hpp>

#include "core/device/readiness.h"
#include "core/mcp/servers.h"
#include "core/proto/text.h"

namespace market {

std::vector<EnvInput> env_inputs(const nlohmann::json& package) {
  std::vector<EnvInput> out;
  if (!package.is_object()) return out;
  auto vars = package.find("environmentVariables");
  if (vars == package.end() || !vars->is_array()) return out;
  for (const nlohmann::json& entry : *vars) {
    if (!entry.is_object()) continue;
    auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) continue;
    EnvInput input;
    input.name = std::string(proto::trim(name->get_ref<const std::string&>()));
    if (input.name.empty()) continue;
    std::optional<std::string> value;
    if (auto v = entry.find("value"); v != entry.end() && v->is_string()) value = v->get<std::string>();
    if (value) {
      const std::size_t open = value->find('{');
      const std::size_t close = open == std::string::npos ? std::string::npos : value->find('}', open + 1);
      if (close != std::string::npos) input.template_ = value->substr(0, open) + "{}" + value->substr(close + 1);
    }
    auto secret = entry.find("isSecret");
    input.secret = (secret != entry.end() && secret->is_boolean() && secret->get<bool>()) ||
                   mcp::is_secret_env_name(input.name);
    if (auto r = entry.find("isRequired"); r != entry.end() && r->is_boolean()) input.required = r->get<bool>();
    if (auto d = entry.find("default"); d != entry.end() && d->is_string()) {
      input.default_ = d->get<std::string>();
    } else if (value && !input.template_) {
      input.default_ = value;
    }
    if (auto d = entry.find("description"); d != entry.end() && d->is_string()) {
      input.description = proto::truncate(proto::trim(d->get_ref<const std::string&>()), 200);
    }
    out.push_back(std::move(input));
  }
  return out;
}

}  // namespace market

namespace pipeline {

bool is_pipeline_file(const std::filesystem::path& entry) {
  const std::filesystem::path last = entry.filename();
  if (last.empty() || last == "." || last == "..") return false;
  const std::string name = last.string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "toml") != 0) return false;
  struct stat st {};
  return ::stat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace pipeline

namespace schedule {

std::optional<std::uint64_t> first_existing_date(int month, int day, int base_year, int first, int last) {
  for (int offset = first; offset <= last; ++offset) {
    std::tm tm{};
    tm.tm_year = base_year + offset - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_isdst = -1;  // the system decides
    const std::time_t t = std::mktime(&tm);
    if (tm.tm_mday != day || tm.tm_mon != month - 1) continue;
    return t < 0 ? 0 : static_cast<std::uint64_t>(t) * 1000;
  }
  return std::nullopt;
}

}  // namespace schedule

namespace device {

// The bench's version order, so that both lists order versions alike.
int compare_versions(std::string_view a, std::string_view b) { return readiness::compare_versions(a, b); }

void order_entries(std::vector<Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    const bool ipad_a = a.name.starts_with("iPad"), ipad_b = b.name.starts_with("iPad");
    if (ipad_a != ipad_b) return !ipad_a;
    if (int c = compare_versions(a.version, b.version); c != 0) return c > 0;
    return a.name < b.name;
  });
}

}  // namespace device
