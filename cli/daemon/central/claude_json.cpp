// The digest of ~/.claude.json, read as a stream of parse events. The file
// keeps every project's history and reaches megabytes; a scan needs only the
// user's MCP servers and, per project, its servers and approval lists. So
// the parser builds values for those members alone and passes over the rest
// without making a value of it: the whole text is still checked as JSON, and
// a text that is not JSON gives the empty digest, as before.
#include "cli/daemon/central/claude_json.h"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/central/items.h"

namespace central::claude {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Which kept member a value belongs to.
enum class Slot : std::uint8_t { None, RootServers, ProjectServers, ProjectEnabled, ProjectDisabled };

// Builds the kept members and steps over everything else. Repeated keys keep
// the first key's place and the last value, as the document parser does.
class Digester {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return value([] { return Json(nullptr); }); }
  bool boolean(bool v) { return value([v] { return Json(v); }); }
  bool number_integer(number_integer_t v) { return value([v] { return Json(v); }); }
  bool number_unsigned(number_unsigned_t v) { return value([v] { return Json(v); }); }
  bool number_float(number_float_t v, const string_t&) { return value([v] { return Json(v); }); }
  bool string(string_t& v) { return value([&v] { return Json(std::move(v)); }); }
  bool binary(binary_t&) { return value([] { return Json(nullptr); }); }

  bool start_object(std::size_t) {
    if (!building_.empty()) return open(Json::object());
    if (const Slot s = slot_here(); s != Slot::None) return begin(s, Json::object());
    ++depth_;
    if (depth_ == 1) {
      root_object_ = true;
    } else if (depth_ == 2 && member_ == "projects") {
      reset_projects();
      in_projects_ = true;
    } else if (depth_ == 3 && in_projects_) {
      project_object_ = true;
    }
    return true;
  }

  bool end_object() {
    if (!building_.empty()) return close();
    if (depth_ == 3 && project_object_) {
      project_object_ = false;
    } else if (depth_ == 2 && in_projects_) {
      in_projects_ = false;
    }
    --depth_;
    return true;
  }

  bool start_array(std::size_t) {
    if (!building_.empty()) return open(Json::array());
    if (const Slot s = slot_here(); s != Slot::None) return begin(s, Json::array());
    ++depth_;
    if (depth_ == 2 && member_ == "projects") reset_projects();  // not an object: no projects
    return true;
  }

  bool end_array() {
    if (!building_.empty()) return close();
    --depth_;
    return true;
  }

  bool key(string_t& k) {
    if (!building_.empty()) {
      pending_key_ = std::move(k);
    } else if (depth_ == 1 || (depth_ == 3 && project_object_)) {
      member_ = std::move(k);
    } else if (depth_ == 2 && in_projects_) {
      project_ = &project_for(k);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // The digest, once the whole text parsed.
  ClaudeJson take() && {
    ClaudeJson digest;
    if (!root_object_) return digest;
    digest.mcp_servers = servers_of(root_servers_);
    for (Kept& kept : projects_) {
      ClaudeJsonProject record;
      record.path = std::move(kept.path);
      record.mcp_servers = servers_of(kept.servers);
      record.enabled_mcpjson_servers = strings_of(kept.enabled);
      record.disabled_mcpjson_servers = strings_of(kept.disabled);
      digest.projects.push_back(std::move(record));
    }
    return digest;
  }

 private:
  struct Kept {
    std::string path;
    std::optional<Json> servers, enabled, disabled;
  };

  // The slot of a value met at the current depth outside any kept value.
  Slot slot_here() const {
    if (depth_ == 1 && member_ == "mcpServers") return Slot::RootServers;
    if (depth_ == 3 && project_object_) {
      if (member_ == "mcpServers") return Slot::ProjectServers;
      if (member_ == "enabledMcpjsonServers") return Slot::ProjectEnabled;
      if (member_ == "disabledMcpjsonServers") return Slot::ProjectDisabled;
    }
    return Slot::None;
  }

  // A scalar: kept when its member is. A scalar "projects" means no projects.
  template <class Make>
  bool value(Make make) {
    if (!building_.empty()) {
      place(make());
    } else if (const Slot s = slot_here(); s != Slot::None) {
      target(s) = make();
    } else if (depth_ == 1 && member_ == "projects") {
      reset_projects();
    }
    return true;
  }

  void reset_projects() {
    in_projects_ = false;
    project_ = nullptr;
    projects_.clear();
    places_.clear();
  }

  Kept& project_for(const std::string& path) {
    auto [it, fresh] = places_.try_emplace(path, projects_.size());
    if (fresh) {
      projects_.push_back(Kept{path, {}, {}, {}});
    } else {
      projects_[it->second] = Kept{path, {}, {}, {}};  // the last value wins, in the first one's place
    }
    return projects_[it->second];
  }

  std::optional<Json>& target(Slot s) {
    switch (s) {
      case Slot::ProjectServers: return project_->servers;
      case Slot::ProjectEnabled: return project_->enabled;
      case Slot::ProjectDisabled: return project_->disabled;
      default: return root_servers_;
    }
  }

  bool begin(Slot s, Json container) {
    std::optional<Json>& slot = target(s);
    slot = std::move(container);
    building_.push_back(&*slot);
    return true;
  }

  // Adds a value to the innermost kept container; gives where it went.
  Json* place(Json v) {
    Json& parent = *building_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json& slot = parent[pending_key_];
    slot = std::move(v);
    return &slot;
  }

  bool open(Json container) {
    building_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    building_.pop_back();
    return true;
  }

  static Servers servers_of(const std::optional<Json>& servers) {
    Servers out;
    if (!servers || !servers->is_object()) return out;
    for (const auto& [name, definition] : servers->items()) out.emplace_back(name, definition);
    return out;
  }

  static std::vector<std::string> strings_of(const std::optional<Json>& list) {
    std::vector<std::string> out;
    if (!list || !list->is_array()) return out;
    for (const Json& element : *list) {
      if (element.is_string()) out.push_back(element.get<std::string>());
    }
    return out;
  }

  int depth_ = 0;             // containers open outside any kept value
  std::string member_;        // the last key of the root, or of the current project
  bool root_object_ = false;  // the root is an object
  bool in_projects_ = false;  // inside the root's "projects" object
  bool project_object_ = false;
  Kept* project_ = nullptr;   // the record of the project whose value is being read
  std::optional<Json> root_servers_;
  std::vector<Kept> projects_;
  std::unordered_map<std::string, std::size_t> places_;
  std::vector<Json*> building_;  // the kept containers open, innermost last
  std::string pending_key_;
};

}  // namespace

ClaudeJson read_claude_json(const fs::path& home) {
  // No size limit: the file keeps every project's history and grows past the
  // text limit on busy machines.
  std::optional<std::string> bytes = read_file_bytes(home / ".claude.json", static_cast<std::uintmax_t>(-1), true);
  if (!bytes) return {};
  Digester digester;
  if (!Json::sax_parse(*bytes, &digester)) return {};
  return std::move(digester).take();
}

}  // namespace central::claude
