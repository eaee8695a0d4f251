#include "desktop-helper/captures.h"

#include <sys/stat.h>

#include <ctime>
#include <regex>

#include <nlohmann/json.hpp>

#include "desktop-helper/secrets.h"

namespace captures {
namespace {

std::string format(Clock::time_point when, const char* pattern) {
  const std::time_t t = Clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&t, &local);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, pattern, &local);
  return std::string(buf, n);
}

bool is_day_name(const std::string& name) {
  static const std::regex day("^[0-9]{4}-[0-9]{2}-[0-9]{2}$");
  return name.size() == 10 && std::regex_match(name, day);
}

}  // namespace

std::string day_name(Clock::time_point when) { return format(when, "%Y-%m-%d"); }
std::string stamp(Clock::time_point when) { return format(when, "%H%M-%S"); }

std::vector<std::string> expired(const std::vector<std::string>& names, Clock::time_point now) {
  const std::string cutoff = day_name(now - std::chrono::seconds(kKeepDays * 86400));
  std::vector<std::string> out;
  for (const std::string& name : names) {
    if (is_day_name(name) && name < cutoff) out.push_back(name);
  }
  return out;
}

void prune(const std::filesystem::path& root, Clock::time_point now) {
  std::error_code ec;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  for (const std::string& name : expired(names, now)) {
    const std::filesystem::path day = root / name;
    struct stat st {};
    // A link named like a day is not ours to follow.
    if (::lstat(day.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    std::error_code remove_ec;
    std::filesystem::remove_all(day, remove_ec);
  }
}

std::filesystem::path today() {
  const std::filesystem::path root = voro_home::url() / "capturas";
  const Clock::time_point now = Clock::now();
  prune(root, now);
  const std::filesystem::path folder = root / day_name(now);
  std::error_code ec;
  // The user's screen is private: folders 0700.
  if (std::filesystem::create_directories(folder, ec)) {
    ::chmod(root.c_str(), 0700);
    ::chmod(folder.c_str(), 0700);
  }
  return folder;
}

std::filesystem::path free_name(const std::filesystem::path& folder, const std::string& name) {
  const std::filesystem::path given(name);
  const std::string stem = given.stem().string(), ext = given.extension().string();
  std::error_code ec;
  std::filesystem::path candidate = folder / name;
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)); ++n) {
    candidate = folder / (stem + "-" + std::to_string(n) + ext);
  }
  return candidate;
}

std::vector<Target> targets(const nlohmann::json* context) {
  std::vector<Target> out;
  if (context == nullptr || !context->is_object()) return out;
  auto list = context->find("targets");
  if (list == context->end() || !list->is_array()) return out;
  for (const nlohmann::json& t : *list) {
    if (!t.is_object()) return {};
  }
  for (const nlohmann::json& t : *list) {
    auto id = t.find("id");
    auto label = t.find("label");
    if (id == t.end() || !id->is_string() || id->get<std::string>().empty()) continue;
    if (label == t.end() || !label->is_string()) continue;
    out.push_back({id->get<std::string>(), label->get<std::string>()});
  }
  return out;
}

}  // namespace captures
