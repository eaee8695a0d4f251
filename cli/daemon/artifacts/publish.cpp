/*
 * Takes a page from an agent or the user, checks it and sends it to the cloud as a new artifact or
 * a new version of one. publish is the way in: it fixes the working folder, gets the text from the
 * request or through read_file, applies the limits and the scan for secrets, and only then calls
 * create or new_version. A refusal is a sentence carried as a CloudError, so it travels like a
 * failed request. After success the version and title go into a mutex-guarded register keyed by
 * session and artifact, which supplies the base of an agent's next version.
 */
#include "cli/daemon/artifacts/publish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "cli/daemon/cloud/account/session.h"
#include "cli/daemon/memory/secrets.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_create.h"
#include "core/artifact/artifact.h"
#include "core/unique_fd.h"
#include "core/paths.h"
#include "core/proto/activity.h"
#include "core/proto/text.h"
#include "core/utf8.h"
#include "net/identity.h"

namespace artifacts {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSignedOut =
    "This machine is not signed in to Voro Cloud, where artifacts live. Ask the user to sign in (`voro login` in "
    "their terminal, or Settings › Voro Cloud in the app), then publish again.";

CloudError refuse(std::string text) { return CloudError::transport(std::move(text)); }

// Fills each "{}" with the next value in one pass. Inserted text is not scanned again, so a path
// that itself contains "{}" comes out unchanged. Markers left over once the values run out stay as
// they are.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto it = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && it != values.end()) {
      out += *it++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// A path may hold bytes that are not UTF-8; they are cleaned here because the result goes into
// messages.
std::string text_of(const fs::path& p) { return utf8::sanitize(p.native()); }

// The real path of `p`, or none when it does not resolve.
std::optional<fs::path> real(const fs::path& p) {
  if (p.empty()) return std::nullopt;
  // With a null buffer realpath allocates the result itself, which is why it is freed below. It
  // fails for a path that does not exist.
  char* r = ::realpath(p.c_str(), nullptr);
  if (r == nullptr) return std::nullopt;
  fs::path out(r);
  std::free(r);
  return out;
}

// Whether `p` lies inside `folder` (or is it), component by component.
bool inside(const fs::path& p, const fs::path& folder) {
  auto a = p.begin();
  for (auto b = folder.begin(); b != folder.end(); ++b, ++a) {
    if (b->empty()) continue;  // a trailing separator
    if (a == p.end() || *a != *b) return false;
  }
  return true;
}

struct Key {
  std::optional<proto::SessionId> session;
  std::string id;
  // Orders entries without a session first, then by the session's bytes, then by id. The map needs
  // this to be a strict order, so a new field must join the comparison.
  bool operator<(const Key& o) const {
    if (session.has_value() != o.session.has_value()) return !session.has_value();
    if (session && *session != *o.session) return session->bytes < o.session->bytes;
    return id < o.id;
  }
};

std::mutex& register_mu() {
  static std::mutex mu;
  return mu;
}
// To be touched only with register_mu held.
std::map<Key, RememberedVersion>& register_map() {
  static std::map<Key, RememberedVersion> map;
  return map;
}

// Changes A to Z only and leaves other bytes alone, whatever the locale.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

struct Page {
  std::string text;
  ArtifactKind kind = ArtifactKind::Html;
};

// Steps of a page given as a file: resolve, open once, check the place, read.
CloudResult<Page> read_file(const vorod::DaemonState& state, const PublishCaller& caller, const fs::path& working,
                            const std::optional<fs::path>& allowed_cwd, const fs::path& given) {
  fs::path joined = vorod::expand_tilde(given);
  if (!joined.is_absolute()) joined = working / joined;
  // Messages name the path as asked for, not the one a link leads to.
  const std::string shown = text_of(joined);
  std::optional<fs::path> resolved = real(joined);
  if (!resolved) return refuse(fill("No file at {}.", {shown}));
  // Opened by its real path, a link swapped in since never followed.
  UniqueFd fd(::open(resolved->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    // O_NOFOLLOW makes open fail with ELOOP when the last component has become a link since it was
    // resolved. That reads as a missing file, like one deleted in between.
    if (errno == ENOENT || errno == ELOOP) return refuse(fill("No file at {}.", {shown}));
    return refuse(fill("Could not read {}: {}", {shown, std::strerror(errno)}));
  }
  // Asks for the path of the file that is actually open. The folder checks below judge this path,
  // so a rename after the open cannot make them judge another file.
  std::optional<fs::path> opened = real("/proc/self/fd/" + std::to_string(fd.get()));
  if (!opened) return refuse(fill("No file at {}.", {shown}));

  std::vector<fs::path> own;
  if (const char* h = std::getenv("VORO_HOME"); h != nullptr) {
    own.emplace_back(h);
  } else {
    own.push_back(paths::default_home());
  }
  // Added even when VORO_HOME names another place, so both folders are refused. This check binds
  // the user as well as agents.
  own.push_back(paths::home_dir() / ".voro");
  for (const fs::path& folder : own) {
    // The folders are resolved too, because `opened` is a real path and would not match a folder
    // reached through a link. A folder that does not resolve is skipped.
    if (std::optional<fs::path> r = real(folder); r && inside(*opened, *r)) {
      return refuse("Files in Voro's own folder (~/.voro) are never published.");
    }
  }
  // Agents may publish only from their working folder, its project root or a temp folder. Without
  // a live session allowed_cwd is empty and just the temp folders remain.
  if (!caller.by_user) {
    std::vector<fs::path> allowed;
    if (allowed_cwd) {
      allowed.push_back(*allowed_cwd);
      allowed.push_back(paths::project_root(*allowed_cwd));
    }
    const char* tmp = std::getenv("TMPDIR");
    allowed.emplace_back(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
    allowed.emplace_back("/tmp");
    // The user's login environment can name another temp folder than the daemon's own environment,
    // so both count.
    if (auto t = state.login_env.find("TMPDIR"); t != state.login_env.end() && !t->second.empty()) {
      allowed.emplace_back(t->second);
    }
    bool ok = false;
    for (const fs::path& folder : allowed) {
      if (std::optional<fs::path> r = real(folder); r && inside(*opened, *r)) ok = true;
    }
    if (!ok) {
      return refuse(fill("{} is outside your working folder ({}) and the system's temp folder. Write the page in one "
                         "of them.",
                         {shown, text_of(allowed_cwd.value_or(working))}));
    }
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return refuse(fill("Could not read {}: {}", {shown, std::strerror(errno)}));
  // Folders and pipes can be opened too, O_NONBLOCK keeping a pipe from blocking the open, so the
  // type is checked on the descriptor before reading.
  if (!S_ISREG(st.st_mode)) return refuse(fill("{} is not a file.", {shown}));
  if (static_cast<std::uint64_t>(st.st_size) > kPageLimit) {
    return refuse("The page is over 16 MB, the most an artifact holds.");
  }
  Page page;
  page.text.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // Reads at most the size seen by fstat, so a file that grows meanwhile stays within the limit.
  // One that shrinks ends the loop early, and the resize below drops the unused tail.
  while (got < page.text.size()) {
    const ssize_t n = ::read(fd.get(), page.text.data() + got, page.text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse(fill("Could not read {}: {}", {shown, std::strerror(errno)}));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  page.text.resize(got);
  if (!utf8::valid(page.text)) return refuse(fill("{} is not UTF-8 text.", {shown}));
  // The kind comes from the path as given, not from the file a link leads to.
  std::optional<ArtifactKind> kind = page_kind_of(given.native());
  if (!kind) return refuse("Only .html, .htm, .md and .markdown files are published.");
  page.kind = *kind;
  return page;
}

// A trimmed text, none when blank.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = proto::trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The user's origin is just the machine and "cli"; an agent whose session is gone gets the machine
// alone. For a live session the model reported in its usage wins over the configured one.
ArtifactOrigin origin_of(const PublishCaller& caller, const std::optional<proto::SessionInfo>& info) {
  ArtifactOrigin origin;
  origin.machine = origin_machine();
  if (caller.by_user) {
    origin.cli = "cli";
    return origin;
  }
  if (!info) return origin;
  origin.cli = lower_ascii(proto::debug_text(info->agent.kind));
  if (info->usage && info->usage->model) {
    origin.model = info->usage->model;
  } else {
    origin.model = info->agent.openrouter_model;
  }
  origin.session = info->display_name();
  // A path ending in a separator has an empty filename, and the project is then left unset.
  if (const fs::path last = info->project.filename(); !last.empty()) origin.project = utf8::sanitize(last.native());
  return origin;
}

}  // namespace

// Keeps at most 64 characters of the machine's name and drops control characters, which do not
// count towards the 64. It steps by whole UTF-8 sequences so that none is cut in half.
std::string origin_machine() {
  const std::string name = net::machine_name();
  std::string out;
  std::size_t count = 0;
  for (std::size_t i = 0; i < name.size() && count < 64;) {
    const auto lead = static_cast<unsigned char>(name[i]);
    std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    // A sequence broken off at the end of the name must not reach past it.
    n = std::min(n, name.size() - i);
    char32_t cp = lead;
    // Only two-byte sequences are decoded, because the controls 128 to 159 take two bytes in
    // UTF-8: C2 85 gives (2 << 6) | 5 = 133 and is dropped. For longer ones cp stays the lead
    // byte, at least 224, and passes as no control.
    if (n == 2) cp = ((lead & 0x1F) << 6) | (name[i + 1] & 0x3F);
    const bool control = cp < 32 || (cp >= 127 && cp <= 159);
    if (!control) {
      out.append(name, i, n);
      ++count;
    }
    i += n;
  }
  return out;
}

// Replaces an earlier entry for the same session and artifact.
void remember_version(const std::optional<proto::SessionId>& session, const std::string& id, std::uint32_t version,
                      std::string title) {
  std::lock_guard<std::mutex> lock(register_mu());
  register_map()[Key{session, id}] = RememberedVersion{version, std::move(title)};
}

std::optional<RememberedVersion> remembered_version(const std::optional<proto::SessionId>& session,
                                                    const std::string& id) {
  std::lock_guard<std::mutex> lock(register_mu());
  auto found = register_map().find(Key{session, id});
  if (found == register_map().end()) return std::nullopt;
  // Returns a copy, which stays valid after the lock is released.
  return found->second;
}

CloudResult<Published> publish(const vorod::StateHandle& state, const PublishCaller& caller,
                               const artifact::PublishRequest& request) {
  if (!cloud::is_signed_in()) return refuse(kSignedOut);
  if (request.allow_secrets && !caller.by_user) return refuse("Only the user publishes content that seems to hold a secret.");

  // The live session of an agent: its folder is the only working folder.
  vorod::SessionHandle live = caller.session ? vorod::session(*state, *caller.session) : nullptr;
  std::optional<proto::SessionInfo> info;
  // One snapshot serves the folder, the project and the origin below, so they agree even if the
  // session changes meanwhile.
  if (live) info = live->info();
  fs::path working;
  std::optional<fs::path> allowed_cwd;
  if (caller.by_user) {
    // For the user a folder in the request wins over the caller's own.
    working = request.cwd.empty() ? caller.cwd : request.cwd;
    allowed_cwd = working;
  } else if (info) {
    working = info->cwd;
    allowed_cwd = working;
  } else {
    working = caller.cwd;  // relative paths only; it opens no folder
  }

  Page page;
  if (!request.path && !request.content) return refuse("Give the page: path (an .html or .md file) or content.");
  if (request.path && request.content) return refuse("Give path or content, not both.");
  if (request.content) {
    if (request.content->size() > kPageLimit) return refuse("The page is over 16 MB, the most an artifact holds.");
    page.text = *request.content;
    if (request.kind) {
      page.kind = *request.kind;
    } else {
      // Guesses the kind from the first character that is not blank: "\n <h1>" is HTML, "# Title"
      // is Markdown. Text of blanks alone counts as Markdown here and is refused as empty below.
      const std::size_t first = page.text.find_first_not_of(" \t\r\n\f\v");
      page.kind = first != std::string::npos && page.text[first] == '<' ? ArtifactKind::Html : ArtifactKind::Md;
    }
  } else {
    CloudResult<Page> read = read_file(*state, caller, working, allowed_cwd, *request.path);
    if (auto* e = std::get_if<CloudError>(&read)) return *e;
    page = std::move(std::get<Page>(read));
  }
  if (proto::trim(page.text).empty()) return refuse("The page is empty.");

  const std::optional<std::string> title = trimmed(request.title);
  const std::optional<std::string> description = trimmed(request.description);
  const std::optional<std::string> icon = trimmed(request.icon);
  // Holds a reference to the text, which works because title, description and icon outlive the
  // loop. Lengths are in characters, not bytes, and a title of exactly 120 passes.
  struct Limit {
    const char* name;
    const std::optional<std::string>& value;
    std::size_t most;
  };
  for (const Limit& l : {Limit{"title", title, 120}, Limit{"description", description, 500}, Limit{"icon", icon, 40}}) {
    if (l.value && utf8::count(*l.value) > l.most) {
      return refuse(fill("The {} goes up to {} characters.", {l.name, std::to_string(l.most)}));
    }
  }

  if (!(caller.by_user && request.allow_secrets)) {
    // The project comes from the live session if it has one, else from the working folder.
    const fs::path project = info && !info->project.empty() ? info->project : paths::project_root(working);
    const std::string blanked = blank_harmless_values(page.text);
    const std::vector<std::size_t> lines = memory::secret_lines(*state, project, page.text, blanked);
    if (!lines.empty()) return refuse(secret_refusal(lines));
  }

  const ArtifactOrigin origin = origin_of(caller, info);
  // Only a starting value: each path below either assigns the result of a request or returns
  // first.
  CloudResult<Published> sent = cloud::CloudError::transport("");
  std::string remembered_title;
  if (!request.id) {
    if (!title) {
      return refuse("The title is required to create an artifact (or pass id to publish a new version of one).");
    }
    sent = create(NewArtifact{*title, page.kind, std::move(page.text), description, icon, origin});
    remembered_title = *title;
  } else {
    std::optional<std::string> id = parse_ref(*request.id);
    if (!id) return refuse(not_a_ref_text(*request.id));
    std::optional<RememberedVersion> kept;
    // The user's versions are remembered too but never used as a base; without an explicit base
    // the user builds on the latest one.
    if (!caller.by_user) kept = remembered_version(caller.session, *id);
    std::optional<ArtifactDetail> read;
    std::uint32_t base = 0;
    // An explicit base wins, then the version this session last published, then the latest in the
    // cloud. If an agent remembers version 3 and the cloud is at 5, 3 is sent. Only the last case
    // costs a request of its own.
    if (request.base) {
      base = *request.base;
    } else if (kept) {
      base = kept->version;
    } else {
      CloudResult<ArtifactDetail> d = detail(*id);
      if (auto* e = std::get_if<CloudError>(&d)) return *e;
      read = std::move(std::get<ArtifactDetail>(d));
      base = read->summary.latest;
    }
    sent = new_version(*id, NewVersion{std::move(page.text), base, title, origin});
    // Finds the title for the register and the activity entry: the one sent, the remembered one,
    // the one in the detail, and the id as a last resort. The version already exists by now, so a
    // failed lookup does not fail the publish.
    if (std::holds_alternative<Published>(sent)) {
      if (title) {
        remembered_title = *title;
      } else if (kept) {
        remembered_title = kept->title;
      } else {
        if (!read) {
          if (CloudResult<ArtifactDetail> d = detail(*id); std::holds_alternative<ArtifactDetail>(d)) {
            read = std::move(std::get<ArtifactDetail>(d));
          }
        }
        remembered_title = read ? read->summary.title : *id;
      }
    }
  }
  if (auto* e = std::get_if<CloudError>(&sent)) return *e;
  // Refers into `sent`, so `sent` must stay unchanged until the return.
  const Published& done = std::get<Published>(sent);
  // Recorded after success only; a failed request leaves the earlier base in place.
  remember_version(caller.session, done.id, done.version, remembered_title);
  if (live) {
    {
      // Taken after the requests are over, so the session is not locked while the network is slow.
      // The inner scope releases it before save_soon.
      vorod::Session::Guard core = live->lock();
      vorod::push_activity(*core, *state,
                           proto::ActivityKind{proto::ActivityKind::Artifact{done.id, remembered_title, done.version, done.url}});
    }
    vorod::save_soon(*state);
  }
  return sent;
}

}  // namespace artifacts
