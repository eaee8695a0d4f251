// The stop refresh: what a stopped program shows, gathered from the adapter
// without the table lock and applied only when nothing moved meanwhile.
#include <functional>
#include <sstream>
#include <string_view>
#include <vector>

#include "cli/daemon/debug/slots.h"
#include "core/central/text.h"
#include "core/debug/text.h"
#include "core/i18n.h"
#include "core/utf8.h"
#include "core/vault/index.h"
#include "core/versioned.h"

namespace debug {
namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

constexpr std::uint64_t kReplyWait = 15;
// Asked for as levels in stackTrace; frames beyond these are reported as a count.
constexpr int kFrames = 8;
constexpr std::size_t kVars = 40;
constexpr std::size_t kValueChars = 160;
constexpr std::size_t kDetailChars = 300;

// Gives the text back unchanged when there is no index or mask returns nothing. Callers clip after
// masking, because a secret cut in two by the clip would no longer match.
std::string masked(std::string text) {
  std::shared_ptr<const vault::SecretIndex> secrets = vault::current_index();
  if (secrets) {
    if (std::optional<std::string> m = vault::mask(*secrets, text)) return std::move(*m);
  }
  return text;
}

// Takes the first thread listed and falls back to 1 when the reply has no usable id. The unsigned
// test comes first because is_number_integer is also true for unsigned numbers, and one above
// INT64_MAX must not be cast.
std::int64_t thread_of(const Json& reply) {
  const Json::json_pointer at("/threads/0/id");
  if (!reply.is_object() || !reply.contains(at)) return 1;
  const Json& id = reply.at(at);
  if (id.is_number_unsigned()) {
    const std::uint64_t u = id.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? 1 : static_cast<std::int64_t>(u);
  }
  if (id.is_number_integer()) return id.get<std::int64_t>();
  return 1;
}

// 0 stands for no known line; a negative or non-integer value gives it too.
std::uint32_t line_of(const Json& frame) {
  auto line = frame.is_object() ? frame.find("line") : frame.end();
  if (!frame.is_object() || line == frame.end() || !line->is_number_unsigned()) return 0;
  return static_cast<std::uint32_t>(line->get<std::uint64_t>());
}

std::optional<std::string> source_path(const Json& frame) {
  const Json::json_pointer at("/source/path");
  if (!frame.is_object() || !frame.contains(at) || !frame.at(at).is_string()) return std::nullopt;
  return frame.at(at).get<std::string>();
}

// Line `line` of the file (the first for 0 or 1), masked and clipped.
std::optional<std::string> code_line(const std::string& path, std::uint32_t line) {
  const std::optional<std::string> bytes = versioned::read_bytes_or_none(path);
  if (!bytes) return std::nullopt;
  const std::vector<std::string_view> all = text::lines(*bytes);
  const std::uint32_t want = line <= 1 ? 1 : line;
  if (want > all.size()) return std::nullopt;
  return clip(masked(utf8::sanitize(all[want - 1])), kValueChars);
}

bool is_text(const Json& object, const char* key, std::string_view want) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == want;
}

// LLDB names its register sets "General Purpose Registers", "Floating Point
// Registers" and the like, in a scope "Registers"; no program variable's name
// holds a space.
bool names_registers(const Json& object) {
  auto name = object.find("name");
  if (name == object.end() || !name->is_string()) return false;
  const std::string& n = name->get_ref<const std::string&>();
  return n == "Registers" || n.ends_with(" Registers");
}

// The hint is the protocol's own mark for a register scope; the name catches a scope that comes
// without it.
bool register_scope(const Json& scope) { return is_text(scope, "presentationHint", "registers") || names_registers(scope); }

// The object's "variablesReference" when it is an integer above 0, else 0.
std::int64_t positive_reference(const Json& object) {
  auto ref = object.find("variablesReference");
  if (ref == object.end() || !ref->is_number_integer()) return 0;
  // An unsigned value above INT64_MAX turns negative in this conversion and so ends as 0 too. The
  // protocol uses 0 for a value without children.
  const std::int64_t n = ref->get<std::int64_t>();
  return n > 0 ? n : 0;
}

// Leaves out grouping entries and names that begin with two underscores: __name__ goes, _count
// stays.
bool hidden_name(const std::string& name) {
  return name.empty() || (name.size() > 1 && name.starts_with("__")) || name == "special variables" ||
         name == "function variables" || name == "class variables";
}

}  // namespace

// A missing or non-string reason reads as a pause. The breakpoint kinds fold into one word, and a
// reason not listed here is returned as the adapter sent it.
std::string reason_word(const Json& body) {
  auto it = body.is_object() ? body.find("reason") : body.end();
  const std::string reason = body.is_object() && it != body.end() && it->is_string() ? it->get<std::string>() : "pause";
  if (reason == "step" || reason == "goto") return i18n::tr("step");
  if (reason == "entry") return i18n::tr("start");
  if (reason == "pause") return i18n::tr("pause");
  if (reason == "exception") return i18n::tr("exception");
  if (reason == "breakpoint" || reason == "data breakpoint" || reason == "function breakpoint" ||
      reason == "instruction breakpoint") {
    return "breakpoint";
  }
  return reason;
}

std::vector<DebugFrame> frames_of(const Json& stack_frames, const std::optional<std::filesystem::path>& cwd) {
  std::vector<DebugFrame> frames;
  if (!stack_frames.is_array()) return frames;
  for (const Json& f : stack_frames) {
    DebugFrame frame;
    auto name = f.is_object() ? f.find("name") : f.end();
    frame.name = f.is_object() && name != f.end() && name->is_string() ? utf8::sanitize(name->get<std::string>()) : "?";
    if (std::optional<std::string> path = source_path(f)) frame.file = display_path(cwd, *path);
    frame.line = line_of(f);
    frames.push_back(std::move(frame));
  }
  return frames;
}

std::vector<std::int64_t> frame_ids_of(const Json& stack_frames) {
  std::vector<std::int64_t> ids;
  if (!stack_frames.is_array()) return ids;
  for (const Json& f : stack_frames) {
    if (!f.is_object()) continue;
    auto id = f.find("id");
    if (id == f.end()) continue;
    // Unsigned numbers are tested first, since is_number_integer accepts them as well; an id too
    // large for int64 is dropped rather than wrapped.
    if (id->is_number_unsigned()) {
      const std::uint64_t u = id->get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) ids.push_back(static_cast<std::int64_t>(u));
    } else if (id->is_number_integer()) {
      ids.push_back(id->get<std::int64_t>());
    }
  }
  return ids;
}

// Asks for the frame's scopes, then for the variables of the scopes that qualify. A failed
// variables call skips that scope and keeps what the others gave, while a failed scopes call gives
// an empty list.
std::pair<std::vector<DebugVar>, std::uint32_t> frame_locals(DapClient& client, std::int64_t frame_id,
                                                             bool registers) {
  std::vector<DebugVar> vars;
  std::uint32_t left_out = 0;
  DapReply scopes = client.call("scopes", OJson{{"frameId", frame_id}}, kReplyWait);
  if (!scopes || !scopes->is_object() || !scopes->contains("scopes") || !(*scopes)["scopes"].is_array()) {
    return {vars, 0};
  }
  // A register set is one variable whose value says nothing; asked for, its
  // registers are listed instead.
  std::function<void(std::int64_t, bool)> add_variables = [&](std::int64_t reference, bool in_registers) {
    // The lambda calls itself for a register set, which is why it is a std::function. vars and
    // left_out are captured by reference, so the limit and the count run over the whole frame and
    // not per scope.
    DapReply got = client.call("variables", OJson{{"variablesReference", reference}}, kReplyWait);
    if (!got || !got->is_object() || !got->contains("variables") || !(*got)["variables"].is_array()) return;
    for (const Json& v : (*got)["variables"]) {
      if (!v.is_object()) continue;
      auto name = v.find("name");
      if (name == v.end() || !name->is_string()) continue;
      const std::string n = name->get<std::string>();
      if (hidden_name(n)) continue;
      if (names_registers(v)) {
        if (!registers) continue;
        // A set is opened one level deep. Inside an opened set, or when it has no reference to
        // follow, a further set is listed as a plain variable, which bounds the recursion.
        if (!in_registers) {
          const std::int64_t inner = positive_reference(v);
          if (inner > 0) {
            add_variables(inner, true);
            continue;
          }
        }
      }
      // The loop goes on past the limit to count: 43 variables that pass the filters above give 40
      // listed and left_out 3. Hidden names and unwanted register sets were skipped earlier and
      // are not counted.
      if (vars.size() >= kVars) {
        ++left_out;
        continue;
      }
      auto value = v.find("value");
      const std::string text = value != v.end() && value->is_string() ? value->get<std::string>() : "";
      vars.push_back({utf8::sanitize(n), clip(masked(utf8::sanitize(text)), kValueChars)});
    }
  };
  for (const Json& scope : (*scopes)["scopes"]) {
    if (!scope.is_object()) continue;
    const bool of_registers = register_scope(scope);
    if (of_registers && !registers) continue;
    // Registers asked for are read even from a scope its adapter calls expensive.
    auto expensive = scope.find("expensive");
    // The protocol marks a scope as expensive when it is large or slow to fetch, so an ordinary
    // refresh passes it by.
    if (!of_registers && expensive != scope.end() && expensive->is_boolean() && expensive->get<bool>()) continue;
    const std::int64_t reference = positive_reference(scope);
    // Passing false lets the sets inside a register scope be opened: Registers leads to General
    // Purpose Registers, whose registers are then listed.
    if (reference > 0) add_variables(reference, false);
  }
  return {vars, left_out};
}

// Runs in three parts: copy what is needed under the lock, question the adapter without it, then
// store under the lock again after checking that the same stop still holds.
void refresh_paused(vorod::DaemonState& daemon, const SessionId& agent, std::uint64_t generation,
                    std::uint64_t stop_count, const Json& body) {
  SlotTable& t = slots();
  std::shared_ptr<DapClient> client;
  std::filesystem::path cwd;
  std::optional<std::int64_t> known_thread;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.slots.find(agent);
    if (it == t.slots.end() || !it->second.live || it->second.live->generation != generation) return;
    // The shared pointer keeps the client alive through the calls below even if the slot is
    // removed meanwhile.
    client = it->second.live->client;
    cwd = it->second.live->cwd;
    known_thread = it->second.live->thread;
  }
  std::int64_t thread = 1;
  // The thread known from the stop event or an earlier refresh is preferred; the adapter is asked
  // for its threads when none is known.
  if (known_thread) {
    thread = *known_thread;
  } else {
    DapReply threads = client->call("threads", OJson::object(), kReplyWait);
    thread = threads ? thread_of(*threads) : 1;
  }
  DapReply trace =
      client->call("stackTrace", OJson{{"threadId", thread}, {"startFrame", 0}, {"levels", kFrames}}, kReplyWait);
  // A failed trace becomes an empty stack, and the stop is still stored with its reason. The
  // version therefore moves and a waiting agent is released.
  const Json reply = trace ? std::move(*trace) : Json();
  const Json stack = reply.is_object() && reply.contains("stackFrames") ? reply["stackFrames"] : Json::array();
  std::vector<DebugFrame> frames = frames_of(stack, cwd);
  std::vector<std::int64_t> ids = frame_ids_of(stack);
  std::uint64_t total = frames.size();
  if (reply.is_object() && reply.contains("totalFrames") && reply["totalFrames"].is_number_unsigned()) {
    total = reply["totalFrames"].get<std::uint64_t>();
  }
  // With totalFrames 20 and 8 frames received, 12 are reported as more. Without totalFrames the
  // total equals the frames received and the result is 0; the comparison keeps a smaller total
  // from wrapping the unsigned subtraction.
  const std::uint32_t more_frames = total > frames.size() ? static_cast<std::uint32_t>(total - frames.size()) : 0;
  std::pair<std::vector<DebugVar>, std::uint32_t> locals;
  if (!ids.empty()) locals = frame_locals(*client, ids.front());

  DebugStop stop;
  stop.reason = reason_word(body);
  if (!frames.empty()) {
    // The source line is read through the raw top frame, because the path in frames is already
    // shortened for display and might not open.
    const Json& top = stack.is_array() && !stack.empty() ? stack[0] : Json();
    stop.file = frames.front().file;
    stop.line = line_of(top);
    if (std::optional<std::string> path = source_path(top)) stop.code = code_line(*path, line_of(top));
  }
  if (body.is_object() && body.contains("reason") && body["reason"] == "exception") {
    // text is preferred over description, and a value that is not a string leaves the detail
    // empty.
    const Json& chosen = body.contains("text") ? body["text"] : (body.contains("description") ? body["description"] : Json());
    if (chosen.is_string()) stop.detail = clip(masked(utf8::sanitize(chosen.get<std::string>())), kDetailChars);
  }

  {
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.slots.find(agent);
    // The phase alone is not enough, as the program may have run on and stopped again. If this
    // refresh is for stop 3 and the slot has reached stop 4, its results are dropped.
    if (it == t.slots.end() || !it->second.live || it->second.live->generation != generation ||
        it->second.state.phase != DebugPhase::Paused || it->second.stop_count != stop_count) {
      return;
    }
    DebugSlot& slot = it->second;
    slot.state.stop = std::move(stop);
    slot.state.frames = std::move(frames);
    slot.state.more_frames = more_frames;
    slot.state.locals = std::move(locals.first);
    slot.state.more_locals = locals.second;
    slot.live->thread = thread;
    slot.live->frame_ids = std::move(ids);
    // The version moves here and not when the stopped event arrives, so an agent released by
    // wait_for_stop finds the frames and locals in place.
    ++slot.version;
  }
  t.cv.notify_all();
  // publish_state takes the table lock itself, so it must come after the block above has let go of
  // it.
  publish_state(daemon, agent);
}

}  // namespace debug
