#include "core/machines/list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/paths.h"
#include "core/unique_fd.h"
#include "core/versioned.h"

namespace machines {
namespace {

// The machines of one file's text; none when it is not a list of them.
std::optional<std::vector<Machine>> read_list(std::string_view text) {
  Result<nlohmann::ordered_json> doc = json::parse(text);
  if (!doc || !doc->is_array()) return std::nullopt;
  std::vector<Machine> list;
  for (const nlohmann::ordered_json& element : *doc) {
    Result<Machine> machine = proto::from_json<Machine>(element);
    if (!machine) return std::nullopt;
    list.push_back(std::move(*machine));
  }
  return list;
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

std::string list_text(const std::vector<Machine>& list) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Machine& m : list) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["id"] = m.id;
    o["name"] = m.name;
    o["ssh"] = m.ssh;
    o["remote_socket"] = optional_text(m.remote_socket);
    o["arch"] = optional_text(m.arch);
    o["added_at"] = m.added_at;
    o["endpoint"] = optional_text(m.endpoint);
    out.push_back(std::move(o));
  }
  return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Keeps a file that does not read as a list before it is replaced.
Status keep_damaged(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return errno_error(file.string(), errno);
  }
  if (S_ISREG(st.st_mode)) {
    Result<std::optional<std::string>> bytes = versioned::read_bytes(file);
    if (bytes && *bytes && read_list(**bytes)) return {};
  }
  std::optional<std::filesystem::path> copy = versioned::keep_copy(file);
  if (!copy) return Error("could not keep a copy of " + file.string() + " before replacing it");
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
  std::fprintf(stderr, "[%lld.%03lld] %s does not read as a list of machines; kept as %s\n",
               static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000), file.c_str(),
               copy->filename().c_str());
  return {};
}

Status write_synced(const std::filesystem::path& file, std::string_view bytes) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return errno_error(file.string(), errno);
  if (::fchmod(fd.get(), 0600) != 0) return errno_error(file.string(), errno);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error(file.string(), errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd.get()) != 0) return errno_error(file.string(), errno);
  return {};
}

}  // namespace

std::vector<Machine> load_machines() {
  std::optional<std::string> text = versioned::read_bytes_or_none(paths::machines_path());
  if (!text) return {};
  return read_list(*text).value_or(std::vector<Machine>{});
}

Status save(const std::vector<Machine>& list) {
  const std::filesystem::path file = paths::machines_path();
  if (file.has_parent_path()) VORO_TRY_STATUS(paths::ensure_home());
  VORO_TRY_STATUS(keep_damaged(file));
  std::filesystem::path tmp = file;
  tmp.replace_extension("json.tmp");
  if (Status written = write_synced(tmp, list_text(list)); !written) {
    (void)::unlink(tmp.c_str());
    return written;
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    const int err = errno;
    (void)::unlink(tmp.c_str());
    return errno_error(file.string(), err);
  }
  return {};
}

const Machine* find(const std::vector<Machine>& list, std::string_view text) {
  for (const Machine& m : list) {
    if (m.id == text || m.name == text) return &m;
  }
  return nullptr;
}

}  // namespace machines
