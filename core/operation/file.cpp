#include "core/operation/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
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

// The operations of the file's list; an element that does not read is left
// out alone and counted in `skipped`.
Result<std::vector<Operation>> parse(std::string_view text, std::size_t& skipped) {
  Result<nlohmann::ordered_json> value = json::parse(text);
  if (!value) return std::move(value).error();
  if (!value->is_array()) return Error("expected a list of operations");
  std::vector<Operation> out;
  out.reserve(value->size());
  for (const nlohmann::ordered_json& element : *value) {
    Result<Operation> op = proto::from_json<Operation>(element);
    if (!op) {
      ++skipped;
      continue;
    }
    out.push_back(std::move(*op));
  }
  return out;
}

// One element of the file's array as it stands inside it: the pretty text of
// the operation alone, every line after the first indented one level more.
// Strings hold no raw line feed (JSON escapes them), so every line feed of
// the text is the layout's.
Result<std::string> element_text(const Operation& op) {
  nlohmann::ordered_json one;
  VORO_TRY_STATUS(proto::to_json(op, one));
  const std::string alone = json::dump(one, json::Layout::Indented);
  std::string out;
  out.reserve(alone.size() + alone.size() / 8);
  for (char c : alone) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

// The array around the elements, as the JSON writer lays out an array.
std::string array_text(const std::vector<const std::string*>& elements) {
  if (elements.empty()) return "[]";
  std::size_t size = 2;
  for (const std::string* e : elements) size += e->size() + 4;
  std::string out;
  out.reserve(size);
  out += "[\n";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out += ",\n";
    out += "  ";
    out += *elements[i];
  }
  out += "\n]";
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
  while (done && ::fsync(fd) != 0) {
    if (errno != EINTR) done = Error(std::strerror(errno));
  }
  if (::close(fd) != 0 && done) done = Error(std::strerror(errno));
  return done;
}

Status write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::path temporary = path;
  temporary.replace_extension("json.tmp");
  std::error_code ec;
  if (Status written = write_synced(temporary, text); !written) {
    // A full disk leaves a short temporary file, which would only mislead.
    std::filesystem::remove(temporary, ec);
    return std::move(written).error().context("could not write " + temporary.string());
  }
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    Error failed = Error(ec.message()).context("could not write " + path.string());
    std::filesystem::remove(temporary, ec);
    return failed;
  }
  return {};
}

// Moves the file out of the way, or copies it where it cannot be moved.
std::optional<std::filesystem::path> keep_aside(const std::filesystem::path& path) {
  const std::filesystem::path aside = versioned::set_aside(path);
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  if (!ec) return aside;
  if (std::filesystem::copy_file(path, aside, ec) && !ec) return aside;
  return std::nullopt;
}

}  // namespace

Loaded load(const std::filesystem::path& file) {
  const std::filesystem::path path = or_default(file);
  Loaded loaded;
  Result<std::optional<std::string>> text = versioned::read_file(path);
  if (text && !*text) return loaded;
  if (text) {
    Result<std::vector<Operation>> read = parse(**text, loaded.left_out);
    // A list of which nothing reads is set aside whole, below.
    if (read && (!read->empty() || loaded.left_out == 0)) {
      loaded.operations = std::move(*read);
      // The file stays; a copy keeps the elements left out.
      if (loaded.left_out > 0) loaded.copy = versioned::keep_copy(path);
      return loaded;
    }
  }
  // Unparsable or unreadable (no permission, a folder): what it holds is
  // not ours to overwrite.
  loaded.left_out = 0;
  loaded.set_aside = keep_aside(path);
  loaded.stuck = !loaded.set_aside;
  return loaded;
}

Result<std::string> file_text(const std::vector<Operation>& operations) {
  std::vector<std::string> texts;
  texts.reserve(operations.size());
  for (const Operation& op : operations) {
    Result<std::string> one = element_text(op);
    if (!one) return std::move(one).error();
    texts.push_back(std::move(*one));
  }
  std::vector<const std::string*> elements;
  elements.reserve(texts.size());
  for (const std::string& t : texts) elements.push_back(&t);
  return array_text(elements);
}

Status save(const std::vector<Operation>& operations, const std::filesystem::path& file) {
  Result<std::string> text = file_text(operations);
  if (!text) return std::move(text).error().context("could not write " + or_default(file).string());
  return write_file(or_default(file), *text);
}

Saver::Saver(std::filesystem::path file) : file_(std::move(file)) {}

Status Saver::save(const std::vector<Operation>& operations) {
  const std::filesystem::path path = or_default(file_);
  made_.resize(std::min(made_.size(), operations.size()));
  made_.reserve(operations.size());  // `elements` points into it
  std::vector<const std::string*> elements;
  elements.reserve(operations.size());
  for (std::size_t i = 0; i < operations.size(); ++i) {
    if (i < made_.size() && made_[i].first == operations[i]) {
      elements.push_back(&made_[i].second);
      continue;
    }
    Result<std::string> one = element_text(operations[i]);
    if (!one) {
      // Only a project path that is not valid UTF-8 gets here; what was made
      // before it stays good for the next save.
      made_.resize(i);
      return std::move(one).error().context("could not write " + path.string());
    }
    if (i < made_.size()) {
      made_[i] = {operations[i], std::move(*one)};
    } else {
      made_.emplace_back(operations[i], std::move(*one));
    }
    elements.push_back(&made_[i].second);
  }
  return write_file(path, array_text(elements));
}

}  // namespace operation
