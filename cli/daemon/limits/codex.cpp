// The Codex probe: the account's rate limits asked of "codex app-server"
// over JSON-RPC; on any failure, the newest rate-limit records that Codex
// wrote into its session files come back beside the failure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "cli/daemon/limits/probe.h"
#include "core/json.h"
#include "core/limits/time.h"
#include "core/limits/windows.h"
#include "core/paths.h"
#include "core/times.h"
#include "core/unique_fd.h"
#include "core/usage/codex_files.h"

namespace limits {
namespace {

// The answer with `id`: its result, or the failure it reports.
std::variant<Json, ProbeFailure> codex_answer(ProbeChild& child, std::int64_t id) {
  // Lines that are not JSON objects, messages without an integer id and answers to other requests
  // are skipped. next_line() keeps the one deadline across all of them, so a chatty CLI cannot
  // prolong the wait.
  while (std::optional<std::string> line = child.next_line()) {
    Result<Json> value = json::parse(*line);
    if (!value || !value->is_object()) continue;
    const Json& got = member_at(*value, "id");
    if (!got.is_number_integer() || got.get<std::int64_t>() != id) continue;
    const Json& error = member_at(*value, "error");
    // A missing error and an explicit null look the same here. A missing result comes back as
    // null, on which member_at finds no members, so the caller needs no check of its own.
    if (error.is_null()) return Json(member_at(*value, "result"));
    const Json& message = member_at(error, "message");
    return failure_for(proto::AgentKind::Codex, message.is_string() ? message.get<std::string>() : "error with no message");
  }
  // next_line() gives nothing for several reasons, and only the clock tells a timeout from an
  // output that ended or a CLI that exited.
  return ProbeFailure{read_failed_text(), child.past_deadline() ? "timed out" : "Codex exited without answering", std::nullopt};
}

// Full paths in descending byte order, so names of equal width that count upwards come latest
// first. Nothing comes back only when the folder cannot be opened; an error midway keeps the
// entries read so far.
std::optional<std::vector<std::filesystem::path>> sorted_entries(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<std::filesystem::path> out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.native() > b.native(); });
  return out;
}

// The records of the newest rate-limit lines of one file, read from its
// end in growing tails; none when the file holds none.
std::optional<std::pair<std::vector<Json>, std::uint64_t>> file_records(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return std::nullopt;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // The tails are 256 KiB, 1 MiB, 4 MiB and 16 MiB, and each pass reads its tail afresh. A 300 KiB
  // file is first read from offset 44 KiB and, if that holds no record, from 0.
  for (std::uint64_t tail = 256 * 1024;; tail *= 4) {
    const std::uint64_t start = size > tail ? size - tail : 0;
    std::string text(size - start, '\0');
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::pread(fd.get(), text.data() + done, text.size() - done, static_cast<off_t>(start + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      // The file can have become shorter since fstat; the resize below then cuts off the unread
      // zero bytes.
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    std::string_view view = text;
    // A tail that starts inside the file most likely starts inside a line, so everything up to the
    // first line feed is dropped. With no line feed at all the view is empty and the next, larger
    // tail is tried.
    if (start > 0) {
      const std::size_t nl = view.find('\n');
      view = nl == std::string_view::npos ? std::string_view() : view.substr(nl + 1);
    }
    std::vector<Json> records;
    std::vector<std::string> seen;
    std::uint64_t newest = 0;
    std::vector<std::string_view> lines;
    for (std::size_t from = 0; from < view.size();) {
      std::size_t nl = view.find('\n', from);
      if (nl == std::string_view::npos) nl = view.size();
      lines.push_back(view.substr(from, nl - from));
      from = nl + 1;
    }
    // Session lines are appended, so going backwards meets the latest record of each limit id
    // first, and `seen` drops the older ones.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
      // A plain text search spares the JSON parse for the lines that cannot hold a record.
      if (line->find("\"token_count\"") == std::string_view::npos || line->find("\"rate_limits\"") == std::string_view::npos)
        continue;
      Result<Json> value = json::parse(*line);
      if (!value) continue;
      const Json& record = member_at(member_at(*value, "payload"), "rate_limits");
      if (!record.is_object()) continue;
      const Json& id_value = member_at(record, "limit_id");
      // A record without a string limit_id counts as "codex", and so also ends the scan below.
      const std::string id = id_value.is_string() ? id_value.get<std::string>() : "codex";
      if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
      seen.push_back(id);
      const Json& stamp = member_at(*value, "timestamp");
      // An unreadable time counts as 0. If all are unreadable the reading is dated 0, and
      // store_result() will not put it over a reading that has a date.
      const std::uint64_t t = stamp.is_string() ? times::parse_iso8601(stamp.get<std::string>()).value_or(0) : 0;
      newest = std::max(newest, t);
      records.push_back(record);
      // Records of other limits are therefore returned only when they stand after the latest
      // "codex" record in the file.
      if (id == "codex") break;
    }
    if (!records.empty()) return std::pair{std::move(records), newest};
    // Gives up when the whole file, or its last 16 MiB, held no record.
    if (start == 0 || tail >= 16 * 1024 * 1024) return std::nullopt;
  }
}

}  // namespace

// Sorts the records once and takes both results in that order: the plan from the first record that
// names a usable one, the windows from all of them, one record after another.
std::pair<std::optional<std::string>, std::vector<proto::LimitWindow>> codex_summary(std::vector<Json> records,
                                                                                      bool not_allowed) {
  std::stable_sort(records.begin(), records.end(),
                   [](const Json& a, const Json& b) { return codex_record_order(a) < codex_record_order(b); });
  std::optional<std::string> plan;
  for (const Json& r : records) {
    // Both spellings of the key are accepted; plan_type is read only when planType is missing or
    // null.
    const Json* type = &member_at(r, "planType");
    if (type->is_null()) type = &member_at(r, "plan_type");
    if (!type->is_string()) continue;
    const std::string t = type->get<std::string>();
    if (t.empty() || t == "unknown") continue;
    // "prolite" gives "Pro Lite", while "plus" goes through capitalize() and gives "Plus".
    plan = t == "prolite" ? "Pro Lite" : t == "promax" ? "Pro Max" : capitalize(t);
    break;
  }
  std::vector<proto::LimitWindow> windows;
  for (const Json& r : records) {
    auto w = codex_windows(r, not_allowed);
    windows.insert(windows.end(), w.begin(), w.end());
  }
  return {plan, std::move(windows)};
}

// Walks sessions/year/month/day and returns the records of one file only, the most recently
// changed one that has any. A level that cannot be listed counts as empty.
std::optional<LimitReading> codex_session_reading(const std::filesystem::path& codex_home) {
  std::vector<std::filesystem::path> days;
  for (const auto& year : sorted_entries(codex_home / "sessions").value_or(std::vector<std::filesystem::path>{})) {
    for (const auto& month : sorted_entries(year).value_or(std::vector<std::filesystem::path>{})) {
      for (const auto& day : sorted_entries(month).value_or(std::vector<std::filesystem::path>{})) {
        // All three levels come in descending order, so these are the seven latest day folders,
        // across month and year ends too.
        if (days.size() < 7) days.push_back(day);
      }
    }
  }
  std::vector<usage::SessionFile> files = usage::codex_session_files(days);
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [mtime, file] : files) {
    if (auto found = file_records(file)) {
      // The session files give no answer about ordinary usage, so it is not reported as
      // disallowed.
      auto [plan, windows] = codex_summary(std::move(found->first), false);
      return LimitReading{std::move(windows), std::move(plan), found->second};
    }
  }
  return std::nullopt;
}

// The exchange runs in a lambda so that each of its early returns ends at one place, where the
// fallback is added to a failure.
ProbeResult probe_codex(const std::filesystem::path& cli, const Env& env) {
  ProbeResult result = [&]() -> ProbeResult {
    // The 15 seconds run from the start of the CLI and cover both answers together.
    auto started = start_probe(cli, {"app-server", "--listen", "stdio://"}, env, {}, true, 15);
    if (auto* failure = std::get_if<ProbeFailure>(&started)) return std::move(*failure);
    ProbeChild& child = std::get<ProbeChild>(started);
    // Each message is one line; the line feed is a separate literal because a raw string would not
    // turn \n into one.
    child.write(R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"voro","title":"Voro","version":"1.0.0"},"capabilities":null}})"
                "\n");
    auto first = codex_answer(child, 1);
    if (auto* failure = std::get_if<ProbeFailure>(&first)) {
      child.stop();
      return std::move(*failure);
    }
    // A notification has no id, so no answer is awaited. It goes out only after the answer to
    // initialize, as the handshake requires.
    child.write("{\"method\":\"initialized\"}\n");
    child.write(R"({"id":2,"method":"account/rateLimits/read","params":{"excludeResetCreditDetails":true}})"
                "\n");
    auto second = codex_answer(child, 2);
    // The answer is already parsed into a value of its own, so the CLI can end before the answer
    // is looked at, whichever way it turned out.
    child.stop();
    if (auto* failure = std::get_if<ProbeFailure>(&second)) return std::move(*failure);
    const Json& answer = std::get<Json>(second);
    std::vector<Json> records;
    // The map by limit id wins whenever it is an object, even an empty one; the single record is
    // used only without it.
    const Json& by_id = member_at(answer, "rateLimitsByLimitId");
    if (by_id.is_object()) {
      for (const auto& [key, value] : by_id.items())
        if (value.is_object()) records.push_back(value);
    } else if (const Json& one = member_at(answer, "rateLimits"); one.is_object()) {
      records.push_back(one);
    }
    // Only an explicit false counts as disallowed; a missing or non-boolean member does not.
    const Json& allowed = member_at(answer, "ordinaryUsageAllowed");
    auto [plan, windows] = codex_summary(std::move(records), allowed.is_boolean() && !allowed.get<bool>());
    return LimitReading{std::move(windows), std::move(plan), times::now_ms()};
  }();
  // The folder comes from the same environment the CLI was given: CODEX_HOME, else .codex under
  // HOME, else under the home folder that paths knows.
  if (auto* failure = std::get_if<ProbeFailure>(&result)) {
    std::string home = env_value(env, "CODEX_HOME");
    if (home.empty()) {
      std::string h = env_value(env, "HOME");
      home = ((h.empty() ? paths::home_dir() : std::filesystem::path(h)) / ".codex").string();
    }
    failure->fallback = codex_session_reading(home);
  }
  return result;
}

}  // namespace limits
