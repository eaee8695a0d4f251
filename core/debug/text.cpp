/*
 * Turns a debugger state into plain text of limited size and frames outgoing protocol messages.
 * render_answer appends to one string, choosing the opening by phase; the paused branch adds the
 * stop, the stack and the variables. The variable and output sections measure what the string
 * already holds, so the order of the calls decides how much room each gets. clip shortens frame
 * names, source lines and output lines before they are added, while variable names and values go
 * in as given.
 */
#include "core/debug/text.h"

#include <unicode/uchar.h>

#include <nlohmann/json.hpp>

#include "core/utf8.h"

namespace debug {
namespace {

bool is_white(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

// Each variable line may use the budget left after it minus this reserve, so
// that the lines after the variables still fit.
constexpr std::size_t kTextBudget = 4000;
constexpr std::size_t kVarReserve = 1000;
constexpr std::size_t kOutputFloor = 200;
constexpr std::size_t kOutputLineChars = 200;

// Clamped to 0 because sizes are unsigned: a text already past the budget would otherwise wrap to
// a huge allowance.
std::size_t left_of(const std::string& text) { return text.size() > kTextBudget ? 0 : kTextBudget - text.size(); }

// Adds whole lines until one does not fit, then stops even if a later one is shorter. With 300
// bytes already in out, budget is 3700 and the first line may take 2700; after a 700-byte line,
// 2000 remain.
void append_vars(std::string& out, std::uint64_t frame, const std::vector<DebugVar>& vars, std::uint32_t more_vars) {
  std::size_t budget = left_of(out);
  const std::string number = std::to_string(frame);
  if (vars.empty()) {
    out += "Variables (#" + number + "): none\n";
    return;
  }
  out += "Variables (#" + number + "):\n";
  std::size_t left_out = 0;
  for (std::size_t i = 0; i < vars.size(); ++i) {
    const std::string line = "  " + vars[i].name + " = " + vars[i].value + "\n";
    const std::size_t room = budget < kVarReserve ? 0 : budget - kVarReserve;
    if (line.size() > room) {
      left_out = vars.size() - i;
      break;
    }
    out += line;
    budget -= line.size();
  }
  const std::uint64_t more = left_out + more_vars;
  if (more != 0) out += "  … " + std::to_string(more) + " more (use eval)\n";
}

void append_output(std::string& out, const std::vector<std::string>& output) {
  // The floor leaves output some room even when the stack and variables have used up the budget.
  const std::size_t budget = std::max(left_of(out), kOutputFloor);
  std::vector<std::string> kept;  // newest first
  std::size_t sum = 0;
  // Walks back from the newest line, so the oldest lines are the ones dropped. The 3 extra bytes
  // are the two-space indent and the newline.
  for (auto it = output.rbegin(); it != output.rend(); ++it) {
    std::string line = clip(*it, kOutputLineChars);
    if (sum + line.size() + 3 > budget) break;
    sum += line.size() + 3;
    kept.push_back(std::move(line));
  }
  out += "Program output:\n";
  if (kept.size() < output.size()) out += "  … " + std::to_string(output.size() - kept.size()) + " lines before\n";
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) out += "  " + *it + "\n";
}

void append_paused(std::string& out, const DebugState& state, std::uint64_t frame, const std::vector<DebugVar>& vars,
                   std::uint32_t more_vars) {
  if (state.stop) {
    const DebugStop& stop = *state.stop;
    if (!stop.file.empty()) {
      out += "Stopped at " + stop.file + ":" + std::to_string(stop.line) + " (" + stop.reason + ")\n";
    } else if (!state.frames.empty()) {
      // The stack's line for the frame tells that it has no source.
      out += "Stopped in " + clip(state.frames.front().name, 60) + " (" + stop.reason + ")\n";
    } else {
      out += "Stopped (" + stop.reason + ")\n";
    }
    if (stop.code) out += "  " + std::to_string(stop.line) + " │ " + clip(*stop.code, 160) + "\n";
    if (stop.detail) out += "  exception: " + clip(*stop.detail, 300) + "\n";
  } else {
    out += "Paused.\n";
  }
  if (!state.frames.empty()) {
    out += "Stack:\n";
    for (std::size_t i = 0; i < state.frames.size(); ++i) {
      const DebugFrame& f = state.frames[i];
      out += std::string(" ") + (i == frame ? "→" : " ") + "#" + std::to_string(i) + " " + clip(f.name, 60) +
             (f.file.empty() ? " (no source)" : " · " + f.file + ":" + std::to_string(f.line)) + "\n";
    }
    if (state.more_frames != 0) out += "   … " + std::to_string(state.more_frames) + " more\n";
  }
  append_vars(out, frame, vars, more_vars);
}

}  // namespace

// Builds the collapsed text in full and notes the cut on the way, since only the end shows whether
// "…" is needed. With max_chars 4, "ab  cd" becomes "ab cd", 5 characters; cut is 3 bytes, giving
// "ab …".
std::string clip(std::string_view text, std::size_t max_chars) {
  std::string joined;
  std::size_t chars = 0;
  std::size_t cut = std::string::npos;  // where the first max_chars - 1 characters end
  bool pending_space = false;
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t) {
    if (is_white(d.value)) {
      // A space is only noted here and written before the next visible character, so leading and
      // trailing white space never reaches joined.
      pending_space = !joined.empty();
      return;
    }
    auto count_one = [&](auto add) {
      if (max_chars > 0 && chars == max_chars - 1) cut = joined.size();
      add();
      ++chars;
    };
    if (pending_space) {
      count_one([&] { joined += ' '; });
      pending_space = false;
    }
    count_one([&] { utf8::append(joined, d.valid ? d.value : utf8::kReplacement); });
  });
  if (chars <= max_chars) return joined;
  // cut is never set for a limit of 0, and resizing to npos would throw.
  if (max_chars == 0) return "…";
  joined.resize(cut);
  return joined + "…";
}

std::string render_answer(const DebugState& state, std::uint64_t frame, const std::vector<DebugVar>& vars,
                          std::uint32_t more_vars, const std::vector<std::string>& output) {
  std::string out;
  switch (state.phase) {
    case DebugPhase::Starting: out += "Starting.\n"; break;
    case DebugPhase::Running: out += "Running: nothing has stopped yet (break and continue, or stop).\n"; break;
    case DebugPhase::Ended:
      out += state.exit_code ? "The program ended with code " + std::to_string(*state.exit_code) + ".\n"
                             : std::string("The session ended.\n");
      break;
    case DebugPhase::Paused: append_paused(out, state, frame, vars, more_vars); break;
  }
  if (!output.empty()) append_output(out, output);
  return out;
}

std::string dap_frame(const nlohmann::ordered_json& message) {
  // The replace handler writes U+FFFD for invalid UTF-8, where the default one throws. The
  // header's length is taken from the dumped string because it counts bytes, not characters.
  const std::string body = message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace debug
