/*
 * Builds the message that asks an agent to adjust its work, and tests whether a prompt speaks for
 * a subject. review_message() numbers the issues and has message_for() word them from the item
 * they point to; mentions() stands apart and leaves the judgement to the clause helpers.
 */
#include "core/memory/review_text.h"

#include <algorithm>

#include "core/memory/guards.h"
#include "core/memory/text.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace memory {
namespace {

constexpr std::string_view kHeader = "Voro review by your way of working. Before handing over, adjust:\n";
constexpr std::string_view kFooter = "Then carry on as usual.";

// The text with its first character lower-cased.
std::string first_lowered(std::string_view text) {
  if (text.empty()) return {};
  // Takes the whole first character, which may be several bytes long: cutting after one byte would
  // split an "É".
  const std::size_t first = utf8::decode(text).size;
  return lower(text.substr(0, first)) + std::string(text.substr(first));
}

std::string message_for(const Issue& issue, const std::vector<Memory>& items) {
  auto item = std::find_if(items.begin(), items.end(), [&](const Memory& m) { return m.id == issue.memory; });
  // Without its item, the issue's own fix, or nothing, has to do.
  if (item == items.end()) return issue.fix.value_or("");
  if (issue.kind == Kind::Decision) {
    std::string reason;
    if (item->why) {
      std::string_view why = *item->why;
      // The parentheses already mark a reason, so "because it is faster" becomes "(it is faster)".
      if (why.starts_with("because ")) {
        why.remove_prefix(8);
      } else if (why.starts_with("porque ")) {
        why.remove_prefix(7);
      }
      reason = " (" + std::string(why) + ")";
    }
    return "goes against the decision \"" + item->text + "\"" + reason + ". Keep the decision or explain";
  }
  return first_lowered(issue.fix ? std::string_view(*issue.fix) : std::string_view(item->text));
}

}  // namespace

bool mentions(std::string_view text, std::string_view subject) {
  const std::string lowered_subject = lower(proto::trim(subject));
  const std::string lowered = lower(text);
  return endorses(clauses(lowered), lowered_subject);
}

std::string review_message(const std::vector<Issue>& issues, const std::vector<Memory>& items) {
  std::string out(kHeader);
  std::size_t n = 0;
  for (const Issue& issue : issues) {
    // Final dots are dropped below because the line adds its own; "use tabs." would otherwise end
    // in two.
    std::string message = message_for(issue, items);
    while (message.ends_with('.')) message.pop_back();
    const std::size_t slash = issue.file.rfind('/');
    const std::string name = slash == std::string::npos ? issue.file : issue.file.substr(slash + 1);
    out += std::to_string(++n) + ". " + name + ":" + std::to_string(issue.line) + " — " + message + ".\n";
  }
  out += kFooter;
  return out;
}

}  // namespace memory
