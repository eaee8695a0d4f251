// Small operations shared by the tool handler, the start and the user's
// actions: paths, moving the program on, and one file's breakpoints.
#include "cli/daemon/debug/slots.h"
#include "core/debug/text.h"
#include "core/vault/index.h"

namespace debug {
namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

constexpr std::uint64_t kReplyWait = 15;

// An empty kind means continue. The return after the switch serves a value outside the three
// cases.
const char* request_of(std::optional<DebugStep> kind) {
  if (!kind) return "continue";
  switch (*kind) {
    case DebugStep::Over: return "next";
    case DebugStep::Into: return "stepIn";
    case DebugStep::Out: return "stepOut";
  }
  return "next";
}

}  // namespace

// A relative path is taken from base, an absolute one stands as it is. canonical needs the file to
// exist, so when it fails the joined path is returned with its links and dots unresolved instead
// of an error.
std::filesystem::path resolve_path(const std::filesystem::path& base, const std::filesystem::path& path) {
  const std::filesystem::path joined = path.is_absolute() ? path : base / path;
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(joined, ec);
  return ec ? joined : canonical;
}

// The phase turns to Running before the request goes out, because a stop can arrive while the
// reply is still awaited. Set afterwards, Running would overwrite the Paused of that new stop and
// wipe its details. A refused request puts the phase back.
Result<bool> resume(const SessionId& agent, DapClient& client, std::optional<DebugStep> kind, std::int64_t thread) {
  set_phase(agent, DebugPhase::Running);
  DapReply reply = client.call(request_of(kind), OJson{{"threadId", thread}}, kReplyWait);
  if (reply) return true;
  set_phase(agent, DebugPhase::Paused);
  return std::move(reply).error();
}

Result<std::string> resume_for_agent(const SessionId& agent, std::optional<DebugStep> kind, std::uint32_t wait) {
  std::variant<LiveHandle, std::string> live = live_session(agent);
  if (auto* why = std::get_if<std::string>(&live)) return Error(*why);
  const LiveHandle& handle = std::get<LiveHandle>(live);
  if (handle.phase != DebugPhase::Paused) {
    return Error("the program is not stopped right now: use break and continue, or stack to look");
  }
  // Read before the program moves, so that a quick stop still counts: with seen at 4, a refresh
  // that raises the version to 5 before the wait begins makes the wait return at once.
  const std::uint64_t seen = version_of(agent);
  Result<bool> moved = resume(agent, *handle.client, kind, handle.thread.value_or(1));
  if (!moved) return std::move(moved).error();
  // A timeout is no error here: status_text then describes the state as it stands, for instance
  // still running.
  wait_for_stop(agent, seen, std::chrono::seconds(wait));
  return status_text(agent, 0);
}

std::optional<std::string> push_file_breakpoints(DapClient& client, const SessionId& agent,
                                                 const std::filesystem::path& base,
                                                 const std::filesystem::path& file) {
  // Copied under the lock and sent after it is released, since the call below waits for the
  // adapter.
  std::vector<PendingBreakpoint> pending;
  {
    SlotTable& t = slots();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.slots.find(agent);
    if (it != t.slots.end()) {
      auto list = it->second.breakpoints.find(file);
      if (list != it->second.breakpoints.end()) pending = list->second;
    }
  }
  // setBreakpoints replaces what the adapter holds for that file, so the full list goes out, and
  // an empty list clears the file.
  OJson points = OJson::array();
  for (const PendingBreakpoint& b : pending) {
    OJson point{{"line", b.line}};
    if (b.condition) point["condition"] = *b.condition;
    points.push_back(std::move(point));
  }
  OJson source{{"path", file.string()}, {"name", file.filename().string()}};
  DapReply reply =
      client.call("setBreakpoints", OJson{{"source", std::move(source)}, {"breakpoints", std::move(points)}}, kReplyWait);
  const std::string shown = display_path(base, file);
  if (!reply) {
    return "breakpoints in " + shown + " refused: " + vault::mask_known_secrets(reply.error().text());
  }
  std::vector<std::string> items;
  if (reply->is_object() && reply->contains("breakpoints") && (*reply)["breakpoints"].is_array()) {
    const Json& answered = (*reply)["breakpoints"];
    // The protocol answers in the order of the request, so entry i belongs to pending[i]. Both
    // bounds are needed because the reply's length is the adapter's choice.
    for (std::size_t i = 0; i < answered.size() && i < pending.size(); ++i) {
      const Json& entry = answered[i];
      if (!entry.is_object()) continue;
      auto verified = entry.find("verified");
      // A missing or non-boolean verified counts as accepted and adds no note.
      if (verified == entry.end() || !verified->is_boolean() || verified->get<bool>()) continue;
      std::string item = shown + ":" + std::to_string(pending[i].line);
      auto message = entry.find("message");
      if (message != entry.end() && message->is_string()) {
        item += " (" + clip(vault::mask_known_secrets(message->get<std::string>()), 120) + ")";
      }
      items.push_back(std::move(item));
    }
  }
  if (items.empty()) return std::nullopt;
  std::string note = "no code loaded yet at these points (they may apply when the file loads): ";
  for (std::size_t i = 0; i < items.size(); ++i) note += (i ? ", " : "") + items[i];
  return note;
}

}  // namespace debug
