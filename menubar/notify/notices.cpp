/*
 * Builds the notes for questions, firings, keep-awake and session notices, and turns the user's
 * response to one back into a command. The request identifier links the two directions: the
 * builders put a prefix or a session id in it, and respond() picks its branch from that alone, so
 * both sides must change together. Notices hands the notes to the center and remembers the
 * questions it posted, so that a later list of open questions tells it which notifications to
 * withdraw.
 */
#include "menubar/notify/notices.h"

#include <algorithm>
#include <limits>

#include "core/ask/question.h"
#include "menubar/app/menu.h"
#include "menubar/app/text.h"

namespace notify {

using mac::tr;

Note question_note(const ask::Question& q, const std::string& asker, bool sound) {
  const ask::Notice n = ask::notice(q, asker);
  Note note;
  // The category has to read "ask:" and then the question id: questions() withdraws under that
  // spelling, and respond() knows an answer to a question by it.
  note.rid = n.category;
  note.title = n.title;
  note.subtitle = n.subtitle;
  note.body = n.body;
  note.click = tr("Open Voro");
  note.actions = n.actions;
  note.reply = q.options.empty() ? tr("Reply") : tr("Reply by writing…");
  note.reply_send = tr("Send");
  note.reply_placeholder = tr("Your reply");
  // With the questions' sounds off, no server's own sound either.
  if (sound) note.sound = "message-new-instant";
  else note.suppress_sound = true;
  note.urgent = q.urgency == ask::Urgency::High;
  note.stays = true;
  return note;
}

Note firing_note(const std::string& id, const std::string& title, const std::string& body, bool asks,
                 std::uint64_t now_ms) {
  Note note;
  // Without an id the time stands in, so firings posted at different milliseconds do not replace
  // each other: at 1500 the identifier is "firing:1500".
  note.rid = "firing:" + (id.empty() ? std::to_string(now_ms) : id);
  note.title = title;
  note.body = body;
  note.click = tr("Open Voro");
  if (asks) {
    note.actions = {{"do", tr("Do it")}, {"skip", tr("Not now")}};
    note.stays = true;
  }
  return note;
}

Note awake_note(const std::string& title, const std::string& body) {
  Note note;
  note.rid = "awake";
  note.title = title;
  note.body = body;
  note.click = tr("Open Voro");
  return note;
}

Note session_note(const proto::SessionId& session, const std::string& title, const std::string& subtitle,
                  const std::string& body, bool answerable_needs_input, std::optional<std::string> sound) {
  Note note;
  note.rid = session.text();
  note.title = title;
  note.subtitle = subtitle;
  note.body = body;
  note.click = tr("Open Voro");
  if (answerable_needs_input) {
    note.actions = {{"allow", tr("Allow")}, {"deny", tr("Deny")}};
    note.stays = true;
  }
  // Without a sound name the app plays the notice's sound itself, or means
  // it silent: the server adds none.
  note.suppress_sound = !sound;
  note.sound = std::move(sound);
  return note;
}

// "opt:3", "opt:+3" and "opt:03" all give 3; "opt:", "opt:+", "opt:-1" and "opt:3x" give none.
std::optional<std::uint64_t> option_index(std::string_view action) {
  if (!action.starts_with("opt:")) return std::nullopt;
  action.remove_prefix(4);
  if (action.starts_with('+')) action.remove_prefix(1);
  if (action.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : action) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, because unsigned arithmetic would wrap without a sign of
    // it. With n at 1844674407370955161 a digit of 5 still fits, making the largest 64-bit value,
    // while a 6 is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

mac::Cmd respond(const Response& response, const FindQuestion& find) {
  const std::string& rid = response.rid;
  const std::string& act = response.action;
  if (rid.starts_with("ask:")) {
    const std::string qid = rid.substr(4);
    // A "write" that brought no text falls through: it is no "opt:" action either, so it ends in
    // opening the app like a click.
    if (act == "write" && response.text) return mac::cmd::Answer{qid, std::nullopt, *response.text};
    if (std::optional<std::uint64_t> index = option_index(act)) return mac::cmd::Answer{qid, *index, std::nullopt};
    // An empty `find` counts as a question that is not open. That case and a question without a
    // session both open the app with no session chosen.
    std::optional<std::optional<proto::SessionId>> open = find ? find(qid) : std::nullopt;
    return mac::cmd::OpenApp{open ? *open : std::nullopt};
  }
  if (rid.starts_with("firing:")) {
    const std::string fid = rid.substr(7);
    if (act == "do") return mac::cmd::FiringAnswer{fid, true};
    if (act == "skip") return mac::cmd::FiringAnswer{fid, false};
    // Whatever is not one of the two buttons comes here, the click included, and the firing's id
    // is dropped.
    return mac::cmd::Pick{mac::tag::kRoutine};
  }
  if (std::optional<proto::SessionId> session = proto::SessionId::parse(rid)) {
    if (act == "allow") return mac::cmd::Approve{true, *session};
    if (act == "deny") return mac::cmd::Approve{false, *session};
    return mac::cmd::OpenApp{*session};
  }
  return mac::cmd::OpenApp{std::nullopt};
}

// Settings that are not an object, a missing key, null and 0 all count as on, since JSON's false
// equals no value of another type.
bool posts(const nlohmann::ordered_json& settings) {
  auto found = settings.is_object() ? settings.find("notifications") : settings.end();
  return !(settings.is_object() && found != settings.end() && *found == false);
}

bool sounds(const nlohmann::ordered_json& settings) {
  auto found = settings.is_object() ? settings.find("sounds") : settings.end();
  return !(settings.is_object() && found != settings.end() && *found == false);
}

void Notices::post(Note note) {
  if (center_) center_->post(std::move(note));
}

void Notices::question(const ask::Question& q, const std::string& asker, bool sound) {
  if (!center_) return;
  // Asking again under the same id replaces the entry, so the list holds a question once and with
  // its newest text, as the center shows it once.
  std::erase_if(notified_, [&](const auto& e) { return e.first.id == q.id; });
  notified_.emplace_back(q, asker);
  center_->post(question_note(q, asker, sound));
}

void Notices::questions(const std::vector<ask::Question>& open) {
  if (!center_) return;
  auto still_open = [&](const ask::Question& q) {
    return std::any_of(open.begin(), open.end(), [&](const ask::Question& o) { return o.id == q.id; });
  };
  // The identifiers are gathered before the erase, which destroys the entries they are made from.
  // An answer from the user does not shorten the list; a question leaves it when it is missing
  // from `open`.
  std::vector<std::string> gone;
  for (const auto& [q, asker] : notified_)
    if (!still_open(q)) gone.push_back("ask:" + q.id);
  if (gone.empty()) return;
  std::erase_if(notified_, [&](const auto& e) { return !still_open(e.first); });
  center_->withdraw(std::move(gone));
}

void Notices::firing(const std::string& id, const std::string& title, const std::string& body, bool asks,
                     std::uint64_t now_ms) {
  post(firing_note(id, title, body, asks, now_ms));
}

void Notices::awake(const std::string& title, const std::string& body) { post(awake_note(title, body)); }

}  // namespace notify
