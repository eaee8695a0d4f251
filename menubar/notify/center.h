// menubar/notify/center.h: desktop notifications over the session bus's
// org.freedesktop.Notifications, held by a thread of its own so that no bus
// call ever holds the app's loop.
//
// A notification is named by our request identifier ("ask:<id>", a session
// id, "firing:<id>", "awake"); the center keeps the server's number for each
// one shown, so posting the same identifier again replaces it (replaces_id)
// and withdrawing it closes it (CloseNotification). The actions ride on each
// Notify, "default" being the click; the reply field is offered only when the
// server lists "inline-reply". What the user did comes back through the
// handler, on the center's thread, for the notifications this process posted.
//
// The center answers to a server only once GetCapabilities answered ("voro-
// menubar: notifications authorized"); when none answers it says "not
// authorized" once and drops what is posted, asking again at most every 30 s.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace notify {

// One notification to show.
struct Note {
  std::string rid;  // our request identifier
  std::string title;
  std::string subtitle;  // shown as the body's first line
  std::string body;
  std::string click;  // the title of the click ("default")
  std::vector<std::pair<std::string, std::string>> actions;  // key and title, in order
  // The written reply, when the server can take one: its button title,
  // submit title and placeholder.
  std::optional<std::string> reply;
  std::string reply_send, reply_placeholder;
  std::optional<std::string> sound;  // a freedesktop sound name
  // The server plays no sound of its own for it: the app plays the sound
  // itself, or means the notification to be silent.
  bool suppress_sound = false;
  bool urgent = false;
  bool stays = false;  // waits for the user instead of expiring
};

// What the user did with one of our notifications.
struct Response {
  std::string rid;
  std::string action;               // "default" for the click, "write" for a written reply
  std::optional<std::string> text;  // the written reply
};

class Center {
 public:
  using Handler = std::function<void(Response)>;

  // Starts the center's thread on the bus at `address`, or on the user's
  // session bus without one. Nothing blocks here.
  static std::unique_ptr<Center> start(std::optional<std::string> address, Handler on_response);
  ~Center();
  Center(const Center&) = delete;
  Center& operator=(const Center&) = delete;

  // Shows `note`, replacing the one shown under the same identifier.
  void post(Note note);
  // Closes the notifications shown under these identifiers.
  void withdraw(std::vector<std::string> rids);

  struct State;

 private:
  explicit Center(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// The text of the body as a server shows it: the subtitle, a line break and
// the body cut to 240 characters; with `markup` (the server's "body-markup")
// the characters markup would read are escaped.
std::string body_text(const Note& note, bool markup);

}  // namespace notify
