/*
 * Collects the credential values found in a project's files, its worktrees, the home folder, the
 * secrets folder and an environment into a SecretIndex, cached per project path. credential_values
 * lists the candidate files and compares their times and sizes with the cached ones; when they
 * differ, read_values sends each file to the reader for its format. The readers append candidate
 * values, which are then filtered by usable_value, sorted and freed of duplicates. The mutex
 * guards the table alone: git, folder scans and file reads run without it.
 */
#include "cli/daemon/memory/known.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include "cli/daemon/session/worktree.h"
#include "core/base64.h"
#include "core/central/secret.h"
#include "core/git.h"
#include "core/memory/secret_spans.h"
#include "core/memory/text.h"
#include "core/proto/text.h"
#include "core/utf8.h"
#include "core/vault/store.h"
#include "core/versioned.h"

namespace known {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uintmax_t kFileLimit = 262144;
// Within this time an index is returned without a look at the disk, so a changed file can go
// unnoticed for up to 30 seconds.
constexpr auto kRecheck = std::chrono::seconds(30);
constexpr std::array<std::string_view, 3> kModelKeys = {"openai", "openrouter", "openrouter-coding"};

// Stands in for a file's content when two scans are compared. A missing file has no mtime and size
// 0, so its appearance or removal also counts as a change.
struct FileState {
  fs::path path;
  std::optional<std::int64_t> mtime;  // ns; none when missing or not a regular file
  std::uintmax_t size = 0;
  bool operator==(const FileState&) const = default;
};

// The time in built is that of the last check, not just of the build: a check that finds the files
// unchanged moves it forward.
struct Entry {
  std::vector<FileState> states;
  Clock::time_point built;
  std::shared_ptr<const vault::SecretIndex> index;
};

std::mutex& mu() {
  static auto* m = new std::mutex();
  return *m;
}
std::map<std::string, Entry>& table() {
  static auto* t = new std::map<std::string, Entry>();
  return *t;
}

// Strips matching quotes layer by layer, trimming each time, so "'abc'" becomes abc. Unmatched
// quotes stay, and the size test keeps a single quote from counting as both ends.
std::string_view unquoted(std::string_view v) {
  v = proto::trim(v);
  while (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = proto::trim(v.substr(1, v.size() - 2));
  }
  return v;
}

// A value such as $TOKEN, {{ token }} or !ENV TOKEN points to a credential held elsewhere and is
// none itself. The test looks at the start of the text alone.
bool is_reference(std::string_view v) {
  return v.starts_with("$") || (v.size() > 1 && (v.starts_with("{{") || v.starts_with("<%"))) ||
         (v.size() >= 4 && v.starts_with("!ENV"));
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool names_secret(std::string_view key) {
  if (secret::is_secret_name(key)) return true;
  static constexpr std::array<std::string_view, 9> kWords = {"PIN",       "OTP",        "SALT",
                                                              "PRIVATE",   "SESSION",    "PASSCODE",
                                                              "SIGNATURE", "CREDENTIAL", "CREDENTIALS"};
  // The listed words must match a whole part between _ or -: db_pin gives DB and PIN and matches,
  // while PIN inside SPINNER does not count.
  const std::string k = upper(key);
  std::size_t start = 0;
  while (start <= k.size()) {
    const std::size_t end = std::min(k.find_first_of("_-", start), k.size());
    const std::string_view word = std::string_view(k).substr(start, end - start);
    if (std::find(kWords.begin(), kWords.end(), word) != kWords.end()) return true;
    start = end + 1;
  }
  return false;
}

std::vector<fs::path> project_candidates(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const fs::path& env : worktree::env_files(folder)) out.push_back(folder / env);
  out.push_back(folder / ".npmrc");
  out.push_back(folder / ".netrc");
  std::vector<fs::path> yaml;
  for (const fs::path& dir : {folder, folder / "config"}) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& p = it->path();
      const std::string ext = p.extension().string();
      if ((ext == ".yaml" || ext == ".yml") && !p.stem().empty() && p.stem().string()[0] != '.') yaml.push_back(p);
    }
  }
  // Directory order is unspecified. Sorting keeps the list the same from scan to scan, which
  // credential_values needs because it compares the states position by position.
  std::sort(yaml.begin(), yaml.end());
  out.insert(out.end(), yaml.begin(), yaml.end());
  return out;
}

std::vector<fs::path> candidates(const fs::path& project) {
  std::vector<fs::path> folders{project};
  if (std::optional<std::vector<git::WorktreeListing>> trees = git::worktrees(project)) {
    for (const git::WorktreeListing& t : *trees) {
      const fs::path p = t.path;
      if (std::find(folders.begin(), folders.end(), p) == folders.end()) folders.push_back(p);
    }
  }
  std::vector<fs::path> out;
  for (const fs::path& f : folders) {
    std::vector<fs::path> some = project_candidates(f);
    out.insert(out.end(), some.begin(), some.end());
  }
  if (const char* home = std::getenv("HOME")) {
    out.push_back(fs::path(home) / ".npmrc");
    out.push_back(fs::path(home) / ".netrc");
  }
  // read_values skips these in its file loop and reads them by name. They are listed here so that
  // a changed key file alters the states and causes a rebuild.
  for (std::string_view name : kModelKeys) out.push_back(vault::secrets_dir() / name);
  return out;
}

std::vector<FileState> states_of(const std::vector<fs::path>& files) {
  std::vector<FileState> out;
  out.reserve(files.size());
  for (const fs::path& p : files) {
    FileState s{p, std::nullopt, 0};
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      s.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
      s.size = static_cast<std::uintmax_t>(st.st_size);
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

void read_npmrc(std::string_view text, std::vector<std::string>& out) {
  for (std::string_view raw : lines_of(text)) {
    const std::string_view line = proto::trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = memory::lower(proto::trim(line.substr(0, eq)));
    // A scoped key keeps what follows its last colon: //host/:_authToken, already lowercased,
    // becomes _authtoken.
    if (const std::size_t colon = key.rfind(':'); colon != std::string::npos) key = key.substr(colon + 1);
    static constexpr std::array<std::string_view, 6> kNames = {"_auth",     "token",    "password",
                                                                "authtoken", "_password", "_authtoken"};
    if (std::find(kNames.begin(), kNames.end(), key) == kNames.end()) continue;
    const std::string_view value = unquoted(line.substr(eq + 1));
    if (value.empty() || is_reference(value)) continue;
    out.emplace_back(value);
    // These two hold base64, so the decoded form is collected besides the written one. _auth
    // decodes to user:password, and the part after the first colon is kept: u:p:w gives p:w. When
    // the result is not valid UTF-8, the written form stands alone.
    if (key != "_auth" && key != "_password") continue;
    Result<std::string> decoded = base64::decode(value);
    if (!decoded || !utf8::valid(*decoded)) continue;
    if (key == "_password") {
      out.push_back(*decoded);
    } else {
      const std::size_t colon = decoded->find(':');
      out.push_back(colon == std::string::npos ? *decoded : decoded->substr(colon + 1));
    }
  }
}

void read_netrc(std::string_view text, std::vector<std::string>& out) {
  bool take = false;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    if (j == i) break;
    const std::string_view token = text.substr(i, j - i);
    // The flag was set by the previous token, so "login u password p" yields p. A newline is
    // ordinary space here, and the value may stand on the next line.
    if (take) out.emplace_back(token);
    take = token == "passwd" || token == "account" || token == "password";
    i = j;
  }
}

bool plain_key(std::string_view key) {
  key = unquoted(key);
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
  });
}

// Works line by line without tracking nesting, so a key is judged by its own name and not by its
// parents.
void read_yaml(std::string_view text, std::vector<std::string>& out) {
  for (std::string_view line : lines_of(text)) {
    line = proto::trim(line);
    while (line.starts_with("- ")) line = proto::trim(line.substr(2));
    if (line.empty() || line.front() == '#') continue;
    std::size_t sep = line.find(':');
    // The colon is tried first. In DB_PASSWORD=a:b the text before it, DB_PASSWORD=a, is no plain
    // key, so the equals sign splits the line into DB_PASSWORD and a:b.
    if (sep == std::string_view::npos || !plain_key(line.substr(0, sep))) {
      sep = line.find('=');
      if (sep == std::string_view::npos || !plain_key(line.substr(0, sep))) continue;
    }
    const std::string_view key = unquoted(line.substr(0, sep));
    std::string_view value = line.substr(sep + 1);
    // A trailing comment needs a space before its #: abc #note gives abc, while abc#1 stays whole.
    value = proto::trim(value.substr(0, value.find(" #")));
    if (value.empty() || value == "null" || value == ">" || value == "|" || value == "~") continue;
    if (secret::is_secret_name(key)) collect_pair(key, value, true, out);
  }
}

std::vector<std::string> read_values(const Env& env, const std::vector<fs::path>& files) {
  std::vector<std::string> out;
  const std::string secrets = vault::secrets_dir().string();
  for (const fs::path& file : files) {
    if (file.string().starts_with(secrets)) continue;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > kFileLimit || ec) continue;
    Result<std::optional<std::string>> text = versioned::read_file(file);
    if (!text || !*text || !utf8::valid(**text)) continue;
    const std::string name = file.filename().string();
    if (name == ".npmrc") {
      read_npmrc(**text, out);
    } else if (name == ".netrc") {
      read_netrc(**text, out);
    } else if (name.ends_with(".yml") || name.ends_with(".yaml")) {
      read_yaml(**text, out);
    } else {
      for (const auto& [key, value] : vault::parse_dotenv(**text)) collect_pair(key, value, false, out);
    }
  }
  for (std::string_view name : kModelKeys) {
    Result<std::optional<std::string>> key = vault::read_named_file(vault::secrets_dir(), name);
    if (key && *key && !proto::trim(**key).empty()) out.emplace_back(proto::trim(**key));
  }
  for (const auto& [name, value] : env) {
    if (secret::is_secret_name(name)) collect_pair(name, value, true, out);
  }
  std::erase_if(out, [](const std::string& v) { return !usable_value(v); });
  // unique removes neighbouring duplicates alone, so the sort must come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

std::shared_ptr<const vault::SecretIndex> credential_values(const Env& env, const fs::path& project) {
  const std::string key = project.string();
  {
    std::lock_guard lock(mu());
    auto found = table().find(key);
    if (found != table().end()) {
      const Clock::time_point now = Clock::now();
      if (now < found->second.built || now - found->second.built < kRecheck) return found->second.index;
    }
  }
  const std::vector<fs::path> files = candidates(project);
  // The states are taken before the files are read. A file that changes in between then differs
  // from its stored state at the next check, and the index is rebuilt.
  std::vector<FileState> states = states_of(files);
  {
    std::lock_guard lock(mu());
    auto found = table().find(key);
    if (found != table().end() && found->second.states == states) {
      found->second.built = Clock::now();
      return found->second.index;
    }
  }
  // The build runs without the lock, so two callers may do it at once. The later one replaces the
  // entry, and each still returns a complete index.
  auto index = std::make_shared<const vault::SecretIndex>(vault::index_values(read_values(env, files)));
  std::lock_guard lock(mu());
  table()[key] = Entry{std::move(states), Clock::now(), index};
  return index;
}

std::optional<std::string_view> url_password(std::string_view text) {
  const std::size_t scheme = text.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view authority = text.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("#/?"));
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view user = authority.substr(0, at);
  const std::size_t colon = user.find(':');
  if (colon == std::string_view::npos || colon + 1 == user.size()) return std::nullopt;
  return user.substr(colon + 1);
}

void collect_pair(std::string_view key, std::string_view raw, bool key_only, std::vector<std::string>& out) {
  const std::string_view value = unquoted(raw);
  if (value.empty() || is_reference(value)) return;
  const std::string text(value);
  // A password inside a URL is collected whatever the key is called, before the tests below can
  // drop the value as a whole.
  if (std::optional<std::string_view> password = url_password(text)) out.emplace_back(*password);
  if (value.front() == '/' || value.front() == '~') return;
  if (value.find("://") != std::string_view::npos && !url_password(text)) return;
  const std::string lowered = memory::lower(value);
  if (lowered == "no" || lowered == "yes" || lowered == "true" || lowered == "false") return;
  // A telling key name is enough to keep the whole value. Otherwise key_only must be false and
  // secret_spans must find something in the text.
  if (names_secret(key)) {
    out.push_back(text);
  } else if (!key_only && !memory::secret_spans(text).empty()) {
    out.push_back(text);
  }
}

bool usable_value(std::string_view value) {
  static constexpr std::array<std::string_view, 15> kPlain = {
      "secret",    "example",    "default",    "staging",     "testing",     "postgres",  "password",   "changeme",
      "changeit",  "rabbitmq",   "localhost",  "production",  "minioadmin",  "development", "placeholder"};
  // Characters are counted, not bytes. The word list is compared with the whole lowercased value,
  // so Password is refused and password1 passes.
  if (utf8::count(value) < 6) return false;
  const std::string lowered = memory::lower(value);
  return std::find(kPlain.begin(), kPlain.end(), lowered) == kPlain.end();
}

// Indexes already handed out stay valid, because their holders share ownership.
void forget() {
  std::lock_guard lock(mu());
  table().clear();
}

}  // namespace known
