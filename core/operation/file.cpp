#include "core/operation/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/paths.h"
#include "core/proto/operation.h"
#include "core/versioned.h"

namespace operation {
namespace {

std::filesystem::path or_default(const std::filesystem::path& file) {
  return file.empty() ? paths::operations_path() : file;
}

Result<std::vector<Operation>> parse(std::string_view text) {
  Result<nlohmann::ordered_json> value = json::parse(text);
  if (!value) return std::move(value).error();
  if (!value->is_array()) return Error("expected a list of operations");
  std::vector<Operation> out;
  out.reserve(value->size());
  for (const nlohmann::ordered_json& element : *value) {
    Result<Operation> op = proto::from_json<Operation>(element);
    if (!op) return std::move(op).error();
    out.push_back(std::move(*op));
  }
  return out;
}

Status write_synced(const std::filesystem::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Error(std::strerror(errno));
  Status done;
  if (::fchmod(fd, 0600) != 0) done = Error(std::strerror(errno));
  std::size_t written = 0;
  while (done && written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      done = Error(std::strerror(errno));
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (done && ::fsync(fd) != 0) done = Error(std::strerror(errno));
  ::close(fd);
  return done;
}

}  // namespace

Loaded load(const std::filesystem::path& file) {
  const std::filesystem::path path = or_default(file);
  Loaded loaded;
  Result<std::optional<std::string>> text = versioned::read_file(path);
  if (!text || !*text) return loaded;
  Result<std::vector<Operation>> read = parse(**text);
  if (read) {
    loaded.operations = std::move(*read);
    return loaded;
  }
  const std::filesystem::path aside = versioned::set_aside(path);
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  if (!ec) loaded.set_aside = aside;
  return loaded;
}

Status save(const std::vector<Operation>& operations, const std::filesystem::path& file) {
  const std::filesystem::path path = or_default(file);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Operation& op : operations) {
    nlohmann::ordered_json one;
    VORO_TRY_STATUS(proto::to_json(op, one));
    list.push_back(std::move(one));
  }
  const std::string text = json::dump(list, json::Layout::Indented);
  std::filesystem::path temporary = path;
  temporary.replace_extension("json.tmp");
  if (Status written = write_synced(temporary, text); !written) {
    return std::move(written).error().context("could not write " + temporary.string());
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) return Error(ec.message()).context("could not write " + path.string());
  return {};
}

}  // namespace operation
