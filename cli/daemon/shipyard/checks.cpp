// The update, release-note and sign-in checks: per CLI the newest version
// published, what recent versions changed, and whether it is signed in.
// Each fact has its own freshness, so a refresh soon after another costs
// almost nothing; one check thread per CLI, and one refresh at a time.
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/daemon/shipyard/shipyard.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/shipyard/catalogue.h"
#include "core/shipyard/versions.h"
#include "core/times.h"

namespace shipyard {
namespace {

namespace fs = std::filesystem;
using proto::AgentKind;
using Json = nlohmann::ordered_json;

// These ages are in milliseconds, like times::now_ms: 86'400'000 is 24 hours, 21'600'000 is 6
// hours and 600'000 is 10 minutes.
constexpr std::uint64_t kLatestAge = 86'400'000;
constexpr std::uint64_t kNotesAge = 21'600'000;
constexpr std::uint64_t kSignedInAge = 600'000;
constexpr std::size_t kNotesKept = 10;

struct CheckInput {
  AgentKind kind;
  fs::path executable;
  std::optional<std::string> version;
  std::uint64_t now = 0;
};

// A stamp ahead of `now`, as after the clock was set back, counts as age 0. Plain unsigned
// subtraction would wrap: now 1000 and at 1500 would give a huge age and make a fresh fact look
// stale.
std::uint64_t age(std::uint64_t now, std::uint64_t at) { return at > now ? 0 : now - at; }

struct Due {
  bool latest = true;
  bool notes = true;
  bool signed_in = true;
};

// Requires the lock held, since it reads the shared records. A CLI without a record keeps the
// defaults of Due, so everything is checked the first time.
Due due_of(const ShipyardState& state, AgentKind kind, std::uint64_t now) {
  Due due;
  for (const Record& r : state.clis) {
    if (r.kind != kind) continue;
    due.latest = !r.latest || age(now, r.latest->at) > kLatestAge;
    due.notes = !r.notes || age(now, r.notes->at) > kNotesAge;
    // Notes that are young enough are still fetched again when they lack the newest known version:
    // with 1.3.0 recorded as latest and notes that end at 1.2.0, they are due. The comparison uses
    // the version recorded before this refresh.
    if (!due.notes && r.latest) {
      bool among = false;
      for (const Change& c : r.notes->value) among |= c.version == r.latest->value;
      due.notes = !among;
    }
    // A stored "not signed in" does not count as fresh, so a sign-in shows at the next refresh; a
    // stored "signed in" holds for ten minutes.
    due.signed_in = !r.signed_in || !r.signed_in->value || age(now, r.signed_in->at) > kSignedInAge;
  }
  return due;
}

std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Any failed step, from the download to a missing or non-string "version", gives nothing, and
// check_cli then leaves the stored version and its stamp as they were.
std::optional<std::string> latest_from_npm(std::string_view package) {
  std::optional<std::string> body = curl_get(addresses().npm + "/" + std::string(package) + "/latest");
  if (!body) return std::nullopt;
  Result<Json> parsed = json::parse(*body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto version = parsed->find("version");
  if (version == parsed->end() || !version->is_string()) return std::nullopt;
  return version->get<std::string>();
}

std::vector<Change> notes_of(const CheckInput& in) {
  const Addresses at = addresses();
  switch (in.kind) {
    case AgentKind::Claude:
      // The range asks for the first 98,304 bytes (96 KiB), so the text may stop in the middle of
      // an entry.
      if (auto text = curl_get(at.raw + "/anthropics/claude-code/main/CHANGELOG.md", std::string("0-98303"))) {
        return changes_from_markdown(*text);
      }
      break;
    case AgentKind::Codex:
      if (auto text = curl_get(at.github + "/repos/openai/codex/releases?per_page=40")) {
        return changes_from_releases(*text, "rust-v");
      }
      break;
    case AgentKind::Antigravity:
      if (auto out = run_probe(in.executable, {"changelog"})) return changes_from_colon_list(out->text);
      break;
    case AgentKind::OpenCode:
      if (auto text = curl_get(at.github + "/repos/anomalyco/opencode/releases?per_page=20")) {
        return changes_from_releases(*text, "v");
      }
      break;
    default: break;
  }
  return {};
}

// No value means "could not tell", which is not the same as false: check_cli then keeps the
// earlier answer. Codex answers through its exit status, Claude through the boolean "loggedIn" in
// its JSON, whatever its exit status.
std::optional<bool> signed_in_of(const CheckInput& in) {
  if (in.kind == AgentKind::Codex) {
    if (auto out = run_probe(in.executable, {"login", "status"})) return out->ok;
  } else if (in.kind == AgentKind::Claude) {
    if (auto out = run_probe(in.executable, {"auth", "status", "--json"})) {
      Result<Json> parsed = json::parse(out->text);
      if (parsed && parsed->is_object()) {
        auto logged = parsed->find("loggedIn");
        if (logged != parsed->end() && logged->is_boolean()) return logged->get<bool>();
      }
    }
  }
  return std::nullopt;
}

// Downloads and probes can take seconds, so they run without the lock; it is taken briefly to
// decide what is due and again to store each result.
void check_cli(const CheckInput& in) {
  Due due;
  {
    Guard lock(yard().mu);
    due = due_of(yard().state, in.kind, in.now);
  }
  std::optional<std::string> latest;
  // Antigravity's newest version comes from a file on this disk, so it is read at every refresh,
  // without asking due.latest.
  if (in.kind == AgentKind::Antigravity) {
    if (auto text = read_text(paths::home_dir() / ".gemini/antigravity-cli/updater/update_status.json")) {
      latest = version_from_status(*text, in.version);
    }
  } else if (due.latest) {
    if (std::optional<std::string_view> package = npm_package(in.kind)) latest = latest_from_npm(*package);
  }
  if (latest) {
    Guard lock(yard().mu);
    // The stamp is the time the refresh began. It is written only with a result, so a failed check
    // stays due and is tried again at the next refresh.
    record_for(yard().state, in.kind).latest = Stamped<std::string>{in.now, *latest};
    yard().state.dirty = true;
  }
  if (due.notes) {
    std::vector<Change> changes = notes_of(in);
    if (changes.size() > kNotesKept) changes.resize(kNotesKept);
    // An empty list may just mean a failed download, so it does not replace the notes already
    // stored.
    if (!changes.empty()) {
      Guard lock(yard().mu);
      record_for(yard().state, in.kind).notes = Stamped<std::vector<Change>>{in.now, std::move(changes)};
      yard().state.dirty = true;
    }
  }
  if (due.signed_in) {
    if (std::optional<bool> state = signed_in_of(in)) {
      Guard lock(yard().mu);
      record_for(yard().state, in.kind).signed_in = Stamped<bool>{in.now, *state};
      yard().state.dirty = true;
    }
  }
}

}  // namespace

// Blocks until every check has ended, so it belongs on a background thread. A call made while
// another refresh runs returns at once and publishes nothing.
void refresh_clis(const vorod::StateHandle& daemon) {
  std::vector<CheckInput> inputs;
  const std::uint64_t now = times::now_ms();
  {
    Guard lock(yard().mu);
    ShipyardState& s = yard().state;
    if (s.refreshing) return;
    // Set under the same lock as the test above, or two callers could both find it false and
    // start.
    s.refreshing = true;
    for (AgentKind kind : kLookedAfter) {
      auto found = s.detected.find(kind);
      bool pinned = false;
      for (const Record& r : s.clis) pinned |= r.kind == kind && r.pinned.has_value();
      if (found != s.detected.end()) {
        inputs.push_back({kind, found->second.path, found->second.version, now});
      } else if (pinned) {
        // A pinned CLI that the user's shell does not find is still checked, through Voro's
        // launcher and with no installed version to go by.
        inputs.push_back({kind, launcher_path(kind), std::nullopt, now});
      }
    }
  }
  {
    std::vector<std::thread> checks;
    for (const CheckInput& in : inputs) {
      try {
        checks.emplace_back([in] { check_cli(in); });
      } catch (const std::system_error&) {
        check_cli(in);
      }
    }
    // The joins come before `refreshing` is cleared, so a new refresh cannot overlap a check of
    // this one.
    for (std::thread& t : checks) t.join();
  }
  {
    Guard lock(yard().mu);
    yard().state.refreshing = false;
  }
  publish(daemon);
}

}  // namespace shipyard
