/*
 * Renders a server's in-memory log as text for the service tool. log_view resolves the query to a
 * service, takes its description, then locks the service and passes its lines to log_text, which
 * filters them, keeps the newest up to the limit and writes them below the heading from
 * service_line.
 */
#include "cli/daemon/services/log_view.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include "core/proto/text.h"

namespace services {
namespace {

const char* state_word(proto::ServiceState state) {
  switch (state) {
    case proto::ServiceState::Stopped:
      return "stopped";
    case proto::ServiceState::Starting:
      return "starting";
    case proto::ServiceState::Running:
      return "running";
    case proto::ServiceState::Crashed:
      return "crashed";
  }
  return "stopped";
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string clock_time(std::uint64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return buf;
}

}  // namespace

std::string service_line(const proto::ServiceInfo& info) {
  std::string out = info.name + " · " + info.command + " · " + state_word(info.state);
  if (info.port) out += " · port " + std::to_string(*info.port);
  if (info.state == proto::ServiceState::Crashed && info.exit_code) {
    out += " (code " + std::to_string(*info.exit_code) + ")";
  }
  return out;
}

std::string log_text(const proto::ServiceInfo& info, const std::deque<proto::LogLine>& lines, const LogQuery& query) {
  const std::string filter = query.filter ? ascii_lower(*query.filter) : std::string();
  // A limit of 0 becomes 80 and one of 5000 becomes 2000, so the answer stays bounded.
  const std::size_t limit = query.limit == 0 ? 80 : std::min<std::uint32_t>(query.limit, 2000);
  // Pointers spare a copy of the log. They hold only while `lines` is unchanged, so a caller
  // passing a live log must keep its lock.
  std::vector<const proto::LogLine*> chosen;
  for (const proto::LogLine& line : lines) {
    if (query.since && line.ts < *query.since) continue;
    if (query.errors && line.level != proto::LogLevel::Error) continue;
    if (!filter.empty() && ascii_lower(line.text).find(filter) == std::string::npos) continue;
    chosen.push_back(&line);
  }
  std::string out = service_line(info);
  std::size_t from = 0;
  if (chosen.size() > limit) {
    // With 100 lines chosen and a limit of 80, the oldest 20 are skipped and the note says "+20
    // earlier lines".
    from = chosen.size() - limit;
    out += "\n(+" + std::to_string(from) + " earlier lines; use since or limit)";
  }
  for (std::size_t i = from; i < chosen.size(); ++i) {
    const proto::LogLine& line = *chosen[i];
    out += "\n" + clock_time(line.ts) + " " + proto::truncate(line.text, 300);
    if (line.repeat >= 2) out += " (×" + std::to_string(line.repeat) + ")";
  }
  if (chosen.empty()) out += query.errors ? "\nno errors in the log" : "\nnothing in the log";
  return out;
}

Result<std::string> log_view(const LogQuery& query) {
  Result<ServiceHandle> found = resolve(query.service);
  if (!found) return std::move(found).error();
  const proto::ServiceInfo head = info(**found);
  // Held until the text is complete, since log_text reads the deque in place. The heading was
  // taken earlier, so its state can be a moment older than the lines.
  std::lock_guard<std::mutex> lock((*found)->mu);
  return log_text(head, (*found)->log.lines, query);
}

}  // namespace services
