#include "core/postos/postos.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/paths.h"
#include "core/proto/stations.h"
#include "core/versioned.h"

namespace postos {
namespace {

// The entries of the JSON array in `path`; none on any problem at all.
template <class T>
std::vector<T> read_array(const std::filesystem::path& path) {
  Result<std::optional<std::string>> text = versioned::read_file(path);
  if (!text || !*text) return {};
  // The strict reader refuses a repeated key and any text after the array.
  Result<nlohmann::ordered_json> value = json::parse(**text);
  if (!value || !value->is_array()) return {};
  std::vector<T> out;
  out.reserve(value->size());
  for (const nlohmann::ordered_json& element : *value) {
    Result<T> entry = proto::from_json<T>(element);
    if (!entry) return {};
    out.push_back(std::move(*entry));
  }
  return out;
}

template <class T>
Status write_array(const std::filesystem::path& path, const std::vector<T>& entries) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const T& entry : entries) {
    nlohmann::ordered_json one;
    Status encoded = proto::to_json(entry, one);
    if (!encoded) return std::move(encoded).error().context("could not write " + path.string());
    array.push_back(std::move(one));
  }
  return write_json(path, json::dump(array, json::Layout::Indented));
}

}  // namespace

std::filesystem::path stations_path() { return paths::voro_home() / "postos.json"; }
std::filesystem::path rules_path() { return paths::voro_home() / "posto-rules.json"; }

std::vector<ProjectPostos> load() { return read_array<ProjectPostos>(stations_path()); }
std::vector<PostoRule> load_rules() { return read_array<PostoRule>(rules_path()); }

Status save(const std::vector<ProjectPostos>& entries) { return write_array(stations_path(), entries); }
Status save_rules(const std::vector<PostoRule>& rules) { return write_array(rules_path(), rules); }

Status write_json(const std::filesystem::path& target, std::string_view json_text) {
  const std::string what = "could not write " + target.string();
  std::error_code ec;
  if (target.has_parent_path()) {
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return Error(target.parent_path().string() + ": " + ec.message()).context(what);
  }
  std::filesystem::path temporary = target;
  temporary.replace_extension("json.tmp");
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return Error(temporary.string() + ": " + std::strerror(errno)).context(what);
  const bool written = std::fwrite(json_text.data(), 1, json_text.size(), file) == json_text.size();
  const int write_errno = errno;
  if (std::fclose(file) != 0 || !written) {
    std::remove(temporary.c_str());
    return Error(temporary.string() + ": " + std::strerror(written ? errno : write_errno)).context(what);
  }
  std::filesystem::rename(temporary, target, ec);
  if (ec) return Error(ec.message()).context(what);
  return {};
}

bool holds(const std::filesystem::path& base, const std::filesystem::path& folder) {
  auto b = base.begin();
  auto f = folder.begin();
  for (; b != base.end(); ++b) {
    if (b->empty()) continue;  // a trailing separator
    while (f != folder.end() && f->empty()) ++f;
    if (f == folder.end() || *b != *f) return false;
    ++f;
  }
  return true;
}

std::optional<ProjectPostos> for_folder(const std::filesystem::path& folder) {
  std::optional<ProjectPostos> best;
  for (ProjectPostos& entry : load()) {
    if (!holds(entry.project, folder)) continue;
    if (best && entry.project.native().size() < best->project.native().size()) continue;
    best = std::move(entry);
  }
  return best;
}

std::optional<PostoRule> rule_for(std::string_view peer, const std::filesystem::path& folder) {
  return rule_for(load_rules(), {peer}, folder);
}

std::optional<PostoRule> rule_for(const std::vector<PostoRule>& rules, std::initializer_list<std::string_view> peer,
                                  const std::filesystem::path& folder) {
  const PostoRule* best = nullptr;
  for (const PostoRule& rule : rules) {
    if (!holds(rule.path, folder)) continue;
    bool named = false;
    for (const std::string& p : rule.peers) {
      for (std::string_view name : peer) named = named || (!name.empty() && p == name);
    }
    if (!named) continue;
    if (best && rule.path.native().size() < best->path.native().size()) continue;
    best = &rule;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::optional<RunMode> parse_run_mode(std::string_view word) {
  for (RunMode mode : {RunMode::Livre, RunMode::Leitura, RunMode::Aprovacao, RunMode::Fechado}) {
    if (run_mode_word(mode) == word) return mode;
  }
  return std::nullopt;
}

std::string_view run_mode_word(RunMode mode) {
  switch (mode) {
    case RunMode::Livre: return "free";
    case RunMode::Leitura: return "read";
    case RunMode::Aprovacao: return "approval";
    case RunMode::Fechado: return "closed";
  }
  return "read";
}

}  // namespace postos
