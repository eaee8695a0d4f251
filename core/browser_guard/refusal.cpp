/*
 * Words the refusal an agent gets when a browser action is blocked. blocked_reason picks the
 * sentence by the kind of block and passes protected fields on to field_refusal. Where a login
 * could help, both offer saved ones through suggestion if there are any, and otherwise send the
 * agent to the user.
 */
#include "core/browser_guard/refusal.h"

#include "core/i18n.h"

namespace browser_guard {
namespace {

constexpr const char* kAskUser = "Ask the user with voro_browser_handoff.";

// "Use a saved login (login: "a", "b" or "c")".
std::string suggestion(const std::vector<std::string>& logins) {
  // Needs at least one login, since quoted[0] is read unchecked; both callers test for an empty
  // list first. Two logins give "a" or "b", and a fourth is dropped without mention.
  std::vector<std::string> quoted;
  for (std::size_t i = 0; i < logins.size() && i < 3; ++i) quoted.push_back("\"" + logins[i] + "\"");
  std::string names = quoted[0];
  if (quoted.size() == 2) names = quoted[0] + " or " + quoted[1];
  if (quoted.size() == 3) names = quoted[0] + ", " + quoted[1] + " or " + quoted[2];
  return "Use a saved login (login: " + names + ")";
}

std::string field_refusal(std::uint8_t protection, const std::vector<std::string>& logins) {
  // The numbers are the protection values of fields.h: 1 a card, 2 a one-time code, 3 unreadable.
  // Saved logins are not offered for these three.
  switch (protection) {
    case 1: return i18n::machine_words("card field on an external site: agents do not type cards outside this Mac. ") +
             kAskUser;
    case 2:
      return i18n::machine_words(
                 "verification code field on an external site: agents do not type codes outside this Mac. ") +
             kAskUser;
    case 3:
      return i18n::machine_words(
                 "the field is in a frame of another site, which Voro cannot read: agents do not type there outside "
                 "this Mac. ") +
             kAskUser;
    // Takes 0, the password, and also any value without a case of its own.
    default: {
      const std::string head =
          i18n::machine_words("password field on an external site: agents do not type passwords outside this Mac. ");
      if (logins.empty()) return head + kAskUser;
      return head + suggestion(logins) + " or voro_browser_handoff.";
    }
  }
}

}  // namespace

std::string blocked_reason(const BlockReason& reason, const std::vector<std::string>& logins) {
  // What the text means depends on the kind: it opens the sentence for a login, payment or control
  // port, names the page to read for eval, and is the bare scheme for Scheme. ProtectedField does
  // not use it.
  const std::string& what = reason.text;
  switch (reason.kind) {
    case BlockReason::Kind::ThirdPartyLogin: {
      const std::string head = what + " is a third-party login: agents do not sign in to accounts. ";
      if (logins.empty()) return head + kAskUser;
      return head + suggestion(logins) + " or ask the user with voro_browser_handoff.";
    }
    case BlockReason::Kind::RealPayment: return what + " is a real payment: agents do not pay. " + kAskUser;
    case BlockReason::Kind::ProtectedField: return field_refusal(reason.protection, logins);
    case BlockReason::Kind::EvalOutside:
      return i18n::machine_words("eval only runs on pages on this Mac; to read ") + what + " use snapshot with find.";
    case BlockReason::Kind::Scheme:
      // Answered apart because this scheme is written without "//", and because the page code can
      // be had another way.
      if (what == "view-source") {
        return "view-source: does not open in Voro's browser; the page code comes out in voro_browser_network with "
               "body_of.";
      }
      return what + ":// does not open in Voro's browser.";
    case BlockReason::Kind::ControlPort:
      return what + " is the control port of Voro's browser: agents do not open internal pages.";
  }
  // Reached only by a kind outside the cases above; the bare text is then the whole answer.
  return what;
}

}  // namespace browser_guard
