/*
 * Works out how to start the app in a folder by trying its files in a fixed order and stopping at
 * the first that yields a command. The one-argument detect supplies the current time to the other
 * overload, which answers from the cache or calls run_detection with the cache's mutex held. Files
 * that are unreadable or malformed count as absent, so the search moves on to the next source. The
 * helpers outside the unnamed namespace do not touch the cache.
 */
#include "cli/daemon/portals/detect.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "core/portals/dev_lines.h"
#include "core/proto/text.h"
#include "core/utf8.h"
#include "core/versioned.h"

namespace portals {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Keyed by the folder's text: hashing it costs less than comparing paths
// component by component, and a folder spelled two ways is detected twice.
struct Cache {
  std::mutex mutex;
  // Each value pairs the time the detection was asked for with its result. A stale entry is
  // overwritten on the next request for the same folder text.
  std::unordered_map<std::string, std::pair<Clock::time_point, Detection>> entries;
};

Cache& cache() {
  static Cache c;
  return c;
}

bool regular_file(const fs::path& p) {
  // The error_code overload turns a failed lookup into false instead of an exception.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool executable_file(const fs::path& p) {
  struct stat st {};
  // One execute bit is enough, be it the owner's, the group's or the others'. stat follows
  // symbolic links, so a link to an executable file counts too.
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// The file as UTF-8 text; none when it cannot be read or is not UTF-8.
std::optional<std::string> read_text(const fs::path& p) {
  std::optional<std::string> bytes = versioned::read_bytes_or_none(p);
  if (!bytes || !utf8::valid(*bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::string> first_text(const fs::path& folder, const char* name, const char* otherwise) {
  std::optional<std::string> text = read_text(folder / name);
  // The second name is tried only when the first gives no text at all; a readable but empty first
  // file still wins.
  return text ? text : read_text(folder / otherwise);
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The bound includes text.size() so that text ending in a newline yields a last empty line:
  // "a\nb\n" gives "a", "b" and "". The views point into `text`, which must outlive them.
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::optional<fs::path> compose_file(const fs::path& folder) {
  // The order is the precedence when a folder holds several of these files.
  for (const char* name : {"compose.yaml", "compose.yml", "docker-compose.yaml", "docker-compose.yml"}) {
    if (regular_file(folder / name)) return folder / name;
  }
  return std::nullopt;
}

// The Procfile's web line becomes the command, every other line an extra.
void read_procfile(const fs::path& folder, Detection& out) {
  std::optional<std::string> text = first_text(folder, "Procfile.dev", "Procfile");
  if (!text) return;
  for (std::string_view raw : lines_of(*text)) {
    const std::string_view line = proto::trim(raw);
    if (line.empty() || line.front() == '#') continue;
    auto entry = parse_process_line(line);
    if (!entry) continue;
    // Only the first web line becomes the command; a second one lands in the extras. Without a web
    // line the extras are still kept, and a later source may supply the command beside them.
    if (!out.command && entry->first == "web") {
      out.command = entry->second;
    } else {
      out.extras.push_back(std::move(*entry));
    }
  }
}

std::string package_manager(const fs::path& folder) {
  if (std::optional<std::string> text = read_text(folder / "package.json")) {
    // With exceptions switched off, malformed JSON gives a discarded value, which fails the
    // is_object test below.
    const nlohmann::json package = nlohmann::json::parse(*text, nullptr, false);
    if (package.is_object()) {
      auto named = package.find("packageManager");
      if (named != package.end() && named->is_string()) {
        const std::string value = named->get<std::string>();
        const std::string manager = value.substr(0, value.find('@'));
        // An unlisted manager is ignored, and the lock files decide instead.
        if (manager == "pnpm" || manager == "yarn" || manager == "npm" || manager == "bun") return manager;
      }
    }
  }
  // When several lock files lie side by side, the first match in this order wins: bun, pnpm, yarn.
  // npm is the answer when nothing else matches.
  if (file_exists(folder / "bun.lock") || file_exists(folder / "bun.lockb")) return "bun";
  if (file_exists(folder / "pnpm-lock.yaml")) return "pnpm";
  if (file_exists(folder / "yarn.lock")) return "yarn";
  return "npm";
}

std::optional<std::string> script_of(const fs::path& folder, const std::string& manager) {
  std::optional<std::vector<std::string>> scripts = package_scripts(folder);
  if (!scripts) return std::nullopt;
  // Preference follows this list, not the order of the scripts in package.json.
  for (const char* wanted : {"dev", "start", "serve"}) {
    if (std::find(scripts->begin(), scripts->end(), wanted) != scripts->end()) return script_command(manager, wanted);
  }
  return std::nullopt;
}

bool has_just_dev(const fs::path& folder) {
  std::optional<std::string> text = first_text(folder, "justfile", "Justfile");
  if (!text) return false;
  for (std::string_view line : lines_of(*text)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (defines_dev_recipe(line)) return true;
  }
  return false;
}

std::vector<std::string> app_candidates(const fs::path& folder, const std::string& manager) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(folder / "apps", ec);
  // A missing apps folder ends up here too and simply means no candidates.
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!has_dev_script(it->path())) continue;
    out.push_back("cd apps/" + utf8::sanitize(it->path().filename().string()) + " && " +
                  script_command(manager, "dev"));
  }
  // Directory order is unspecified; sorting keeps repeated detections of an unchanged folder
  // equal.
  std::sort(out.begin(), out.end());
  return out;
}

Detection run_detection(const fs::path& folder) {
  Detection out;
  // Looked up before the early returns, so each result carries it whichever source gives the
  // command.
  out.compose_file = compose_file(folder);
  if (executable_file(folder / ".voro" / "dev")) {
    out.command = ".voro/dev";
    // Returning here skips the Procfile, so a folder with its own script has no extras.
    return out;
  }
  read_procfile(folder, out);
  if (out.command) return out;
  const std::string manager = package_manager(folder);
  out.command = script_of(folder, manager);
  if (out.command) return out;
  if (has_just_dev(folder)) {
    out.command = "just dev";
    return out;
  }
  // Reached only when no source gave a command. The apps' commands use the manager found for the
  // top folder.
  out.candidates = app_candidates(folder, manager);
  return out;
}

}  // namespace

std::string script_command(std::string_view manager, std::string_view script) {
  if (manager == "pnpm" || manager == "yarn") return std::string(manager) + " " + std::string(script);
  return std::string(manager) + " run " + std::string(script);
}

std::optional<std::vector<std::string>> package_scripts(const fs::path& folder) {
  std::optional<std::string> text = read_text(folder / "package.json");
  if (!text) return std::nullopt;
  const nlohmann::json package = nlohmann::json::parse(*text, nullptr, false);
  if (!package.is_object()) return std::nullopt;
  auto scripts = package.find("scripts");
  if (scripts == package.end() || !scripts->is_object()) return std::nullopt;
  std::vector<std::string> names;
  // An empty "scripts" object gives an empty list rather than none. The names come out sorted, as
  // this JSON type orders its keys.
  for (const auto& [name, value] : scripts->items()) names.push_back(name);
  return names;
}

bool defines_dev_recipe(std::string_view line) {
  // A leading "@" marks a quiet recipe in a justfile and is not part of the name.
  if (line.starts_with('@')) line.remove_prefix(1);
  if (!line.starts_with("dev")) return false;
  std::string_view rest = line.substr(3);
  if (!rest.empty()) {
    const char c = rest.front();
    if (c == '-' || c == '_') return false;
    const utf8::Decoded next = utf8::decode(rest);
    // The name must end right after "dev": "develop:" and "dev-server:" are refused, while "dev
    // port:" passes. Decoding a whole character makes this hold for letters outside ASCII as well.
    if (next.valid && u_isalnum(static_cast<UChar32>(next.value))) return false;
  }
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return false;
  // A colon followed by "=" is an assignment: in "dev := 1" the character after the colon is "=",
  // so the answer is false.
  return colon + 1 >= rest.size() || rest[colon + 1] != '=';
}

Detection detect(const fs::path& folder) { return detect(folder, Clock::now()); }

Detection detect(const fs::path& folder, Clock::time_point now) {
  Cache& c = cache();
  // Held for the whole detection: detections run one after the other.
  std::lock_guard<std::mutex> lock(c.mutex);
  auto it = c.entries.find(folder.native());
  // A result from second 100 is served until just before second 110. A caller that waited on the
  // lock while another detected the same folder normally finds that result here.
  if (it != c.entries.end() && now - it->second.first < std::chrono::seconds(10)) return it->second.second;
  Detection out = run_detection(folder);
  c.entries[folder.native()] = {now, out};
  return out;
}

}  // namespace portals
