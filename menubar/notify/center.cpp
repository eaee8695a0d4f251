/*
 * Shows desktop notifications over the session bus from one detached thread and hands the user's
 * answers to a handler. Posting and withdrawing only queue a job under the mutex and signal an
 * eventfd; the thread takes the jobs in order, makes the bus calls, then sleeps in poll on that
 * descriptor and the bus. The connection, the server's capabilities and the map from our
 * identifiers to the server's numbers belong to that thread and need no lock. A note that finds no
 * connection is dropped, not kept for later.
 */
#include "menubar/notify/center.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <variant>

#include "core/proto/text.h"
#include "core/utf8.h"

namespace notify {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr std::uint64_t kCallTimeoutUs = 5'000'000;
constexpr auto kRetry = std::chrono::seconds(30);

// Identifiers to take off the screen. An empty list closes nothing but still makes the thread
// connect, which run uses at start.
struct Withdraw {
  std::vector<std::string> rids;
};
using Job = std::variant<Note, Withdraw>;

// A bus string: sd-bus refuses text that is not UTF-8.
std::string bus_text(std::string_view text) { return utf8::valid(text) ? std::string(text) : utf8::sanitize(text); }

// Working one character at a time means the ampersands it writes are never escaped again.
std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Flushing first sends messages still queued, such as a last close request, before the connection
// ends.
struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;

// Starts null and may stay so: the unref accepts null, so an early return needs no check.
struct MessageRef {
  sd_bus_message* m = nullptr;
  ~MessageRef() { sd_bus_message_unref(m); }
};

struct ErrorRef {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~ErrorRef() { sd_bus_error_free(&e); }
};

}  // namespace

// Cutting comes before escaping, so the limit of 240 can't split an escape sequence. The subtitle
// is not counted in that limit, and a newline joins the two only when both have text.
std::string body_text(const Note& note, bool markup) {
  std::string text = proto::truncate(note.body, 240);
  if (!note.subtitle.empty()) text = note.subtitle + (text.empty() ? "" : "\n" + text);
  return markup ? escape_markup(text) : text;
}

// Shared by Center and its thread through a shared_ptr, so it lives until both have let go.
struct Center::State {
  std::mutex mu;
  std::deque<Job> jobs;  // guarded by mu
  bool stopping = false;  // guarded by mu
  int wake_fd = -1;
  // Called on the center thread, so a slow handler holds up the jobs behind it.
  Handler handler;
  std::optional<std::string> address;

  // The center thread's own, never touched elsewhere.
  Bus bus;
  sd_bus_slot* match = nullptr;
  std::set<std::string> caps;
  std::optional<bool> told;  // the availability said last
  std::optional<std::chrono::steady_clock::time_point> tried_at;
  std::map<std::string, std::uint32_t> shown;  // our identifier -> the server's number

  ~State() {
    if (wake_fd >= 0) ::close(wake_fd);
  }

  // An eventfd adds up what is written: several wakes before the thread reads become one, and no
  // job is lost, since the queue itself holds them.
  void wake() {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }

  void tell(bool available) {
    // An empty optional equals neither value, so the first answer is printed either way and later
    // ones only on a change.
    if (told == available) return;
    told = available;
    std::cerr << "voro-menubar: notifications " << (available ? "authorized" : "not authorized") << "\n";
  }

  void drop_bus() {
    if (match) match = sd_bus_slot_unref(match);
    bus.reset();
    caps.clear();
    // The numbers mean nothing on a new connection: notifications shown before the drop can no
    // longer be replaced or withdrawn.
    shown.clear();
  }

  // Connects and asks the server what it can do; false when no server answers.
  bool connect() {
    if (bus) return true;
    const auto now = std::chrono::steady_clock::now();
    // Counts from the last attempt, even a successful one: connected at second 0 and lost at
    // second 10, the bus is not tried again before second 30. Notes posted in between are dropped.
    if (tried_at && now - *tried_at < kRetry) return false;
    tried_at = now;
    sd_bus* raw = nullptr;
    int r;
    if (address) {
      r = sd_bus_new(&raw);
      if (r >= 0) r = sd_bus_set_address(raw, address->c_str());
      // Must be set before the start: it makes sd-bus greet the other end as a message bus, not as
      // a direct peer.
      if (r >= 0) r = sd_bus_set_bus_client(raw, 1);
      if (r >= 0) r = sd_bus_start(raw);
    } else {
      r = sd_bus_open_user(&raw);
    }
    // Owns the raw connection before the result is checked, so a failed setup is released too.
    Bus opened(raw);
    if (r < 0) {
      tell(false);
      return false;
    }
    bus = std::move(opened);
    // Subscribed before any note can be sent, so no early click or closing is missed. The slot
    // keeps a pointer to this State, and drop_bus releases it.
    if (sd_bus_match_signal(bus.get(), &match, nullptr, kPath, kInterface, nullptr, &State::on_signal, this) < 0) {
      drop_bus();
      tell(false);
      return false;
    }
    ErrorRef error;
    MessageRef reply;
    // Also serves as the test that a notification server answers; a bus without one counts as not
    // authorized.
    if (sd_bus_call_method(bus.get(), kService, kPath, kInterface, "GetCapabilities", &error.e, &reply.m, "") < 0 ||
        sd_bus_message_enter_container(reply.m, 'a', "s") < 0) {
      drop_bus();
      tell(false);
      return false;
    }
    const char* cap = nullptr;
    while (sd_bus_message_read(reply.m, "s", &cap) > 0) caps.insert(cap);
    tell(true);
    return true;
  }

  // Runs inside sd_bus_process on the center thread, which is why it may use the map without a
  // lock. Returning 0 lets other handlers see the message.
  static int on_signal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<State*>(userdata);
    const char* member = sd_bus_message_get_member(m);
    if (!member) return 0;
    std::uint32_t id = 0;
    const char* text = nullptr;
    const std::string_view name(member);
    if (name == "NotificationClosed") {
      std::uint32_t reason = 0;
      if (sd_bus_message_read(m, "uu", &id, &reason) < 0) return 0;
      // Once forgotten, a later note with the same identifier is posted as new.
      std::erase_if(self->shown, [&](const auto& e) { return e.second == id; });
      return 0;
    }
    if (name != "ActionInvoked" && name != "NotificationReplied") return 0;
    if (sd_bus_message_read(m, "us", &id, &text) < 0 || !text) return 0;
    // The bus carries every program's notifications: only ours answer.
    auto ours = std::find_if(self->shown.begin(), self->shown.end(), [&](const auto& e) { return e.second == id; });
    if (ours == self->shown.end()) return 0;
    // The text is the action's key for a click and the typed words for a reply; a reply's action
    // is therefore set to "write" below.
    Response response{ours->first, text, std::nullopt};
    if (name == "NotificationReplied") {
      response.action = "write";
      response.text = text;
    } else if (response.action == "inline-reply") {
      // A server that offers the field as a plain button: no text came.
      response.action = "write";
    }
    if (self->handler) self->handler(std::move(response));
    return 0;
  }

  // One Notify; the server's number kept under the note's identifier.
  void notify(const Note& note) {
    if (!connect()) return;
    MessageRef m;
    if (sd_bus_message_new_method_call(bus.get(), &m.m, kService, kPath, kInterface, "Notify") < 0) return;
    auto replaces = shown.find(note.rid);
    // Zero asks for a new notification; a known number updates the one on screen in place.
    const std::uint32_t replaces_id = replaces == shown.end() ? 0 : replaces->second;
    const bool markup = caps.count("body-markup") > 0;
    int r = sd_bus_message_append(m.m, "susss", "Voro", replaces_id, "", bus_text(note.title).c_str(),
                                  bus_text(body_text(note, markup)).c_str());
    // Actions: the click, the note's own, and the written reply where the
    // server shows a field for it.
    std::vector<std::pair<std::string, std::string>> actions = {{"default", note.click}};
    actions.insert(actions.end(), note.actions.begin(), note.actions.end());
    const bool reply = note.reply && caps.count("inline-reply") > 0;
    if (reply) actions.emplace_back("inline-reply", *note.reply);
    // From here each step runs only while r is not negative, so the first failure skips the rest
    // and the single check before the call drops the note.
    if (r >= 0) r = sd_bus_message_open_container(m.m, 'a', "s");
    // The array is flat, key then title: a click titled "Open" goes out as "default", "Open".
    for (const auto& [key, title] : actions) {
      if (r >= 0) r = sd_bus_message_append(m.m, "ss", bus_text(key).c_str(), bus_text(title).c_str());
    }
    if (r >= 0) r = sd_bus_message_close_container(m.m);
    std::vector<std::pair<std::string, std::string>> hints;
    if (note.sound) hints.emplace_back("sound-name", *note.sound);
    if (reply) {
      hints.emplace_back("x-kde-reply-placeholder-text", note.reply_placeholder);
      hints.emplace_back("x-kde-reply-submit-button-text", note.reply_send);
    }
    if (r >= 0) r = sd_bus_message_open_container(m.m, 'a', "{sv}");
    for (const auto& [key, value] : hints) {
      if (r >= 0) r = sd_bus_message_append(m.m, "{sv}", key.c_str(), "s", bus_text(value).c_str());
    }
    if (r >= 0 && note.suppress_sound) r = sd_bus_message_append(m.m, "{sv}", "suppress-sound", "b", 1);
    if (r >= 0) r = sd_bus_message_append(m.m, "{sv}", "urgency", "y", std::uint8_t(note.urgent ? 2 : 1));
    if (r >= 0) r = sd_bus_message_close_container(m.m);
    // Zero means it never expires; -1 leaves the time to the server.
    if (r >= 0) r = sd_bus_message_append(m.m, "i", note.stays ? 0 : -1);
    if (r < 0) return;
    ErrorRef error;
    MessageRef answer;
    // Blocks this thread for up to five seconds, while post and withdraw can still queue.
    r = sd_bus_call(bus.get(), m.m, kCallTimeoutUs, &error.e, &answer.m);
    if (r < 0) {
      std::cerr << "voro-menubar: notification refused: "
                << (error.e.message ? error.e.message : std::strerror(-r)) << "\n";
      // A mere refusal keeps the connection; only a broken one is dropped, so that a later job can
      // reconnect.
      if (!sd_bus_is_open(bus.get())) drop_bus();
      return;
    }
    std::uint32_t id = 0;
    if (sd_bus_message_read(answer.m, "u", &id) >= 0 && id != 0) shown[note.rid] = id;
  }

  void close(const std::vector<std::string>& rids) {
    if (!bus) return;
    for (const std::string& rid : rids) {
      auto found = shown.find(rid);
      if (found == shown.end()) continue;
      const std::uint32_t id = found->second;
      // Forgotten before the call, so the entry is gone even if the server refuses, and the
      // closing signal that follows finds nothing to erase.
      shown.erase(found);
      ErrorRef error;
      (void)sd_bus_call_method(bus.get(), kService, kPath, kInterface, "CloseNotification", &error.e, nullptr, "u", id);
    }
  }

  // Handles what the bus has; false when the connection broke.
  bool process() {
    for (;;) {
      // Handles at most one message per call; a positive result means there may be more, zero that
      // the bus is idle.
      int r = sd_bus_process(bus.get(), nullptr);
      if (r < 0) return false;
      if (r == 0) return true;
    }
  }

  void run() {
    {
      // Asked once at start, so the answer is told even before a post.
      std::lock_guard<std::mutex> lock(mu);
      // Placed in front so that the connection is tried before any note posted meanwhile.
      jobs.emplace_front(Withdraw{});
    }
    for (;;) {
      // What the server said before a job came is heard first: a
      // notification it closed is not replaced but posted anew.
      if (bus && !process()) drop_bus();
      std::deque<Job> todo;
      {
        std::lock_guard<std::mutex> lock(mu);
        // Checked before the swap, so jobs still queued at the stop are discarded.
        if (stopping) break;
        // Taking the whole queue at once frees the lock before the slow bus calls.
        todo.swap(jobs);
      }
      for (Job& job : todo) {
        if (Note* note = std::get_if<Note>(&job)) {
          notify(*note);
        } else {
          if (!bus) connect();
          close(std::get<Withdraw>(job).rids);
        }
      }
      // The calls above may have read signals into sd-bus's own queue, where poll can't see them;
      // without this they would wait for the next wake.
      if (bus && !process()) drop_bus();

      pollfd fds[2] = {{wake_fd, POLLIN, 0}, {-1, 0, 0}};
      int timeout = -1;
      if (bus) {
        fds[1].fd = sd_bus_get_fd(bus.get());
        fds[1].events = static_cast<short>(sd_bus_get_events(bus.get()));
        std::uint64_t until = 0;
        if (sd_bus_get_timeout(bus.get(), &until) >= 0 && until != UINT64_MAX) {
          timespec ts{};
          ::clock_gettime(CLOCK_MONOTONIC, &ts);
          const std::uint64_t now = std::uint64_t(ts.tv_sec) * 1'000'000 + std::uint64_t(ts.tv_nsec) / 1000;
          // The deadline is absolute, in monotonic microseconds, and poll takes milliseconds.
          // Rounding up turns 1500 left into 2 ms, so poll does not wake just short of it and
          // spin; the cap is one minute.
          timeout = until <= now ? 0 : int(std::min<std::uint64_t>((until - now + 999) / 1000, 60'000));
        }
      }
      if (::poll(fds, bus ? 2 : 1, timeout) > 0 && (fds[0].revents & POLLIN)) {
        // Reading resets the counter; otherwise poll would return at once forever. It happens
        // before the next swap, so a job queued after the read wakes the thread again.
        std::uint64_t count = 0;
        (void)!::read(wake_fd, &count, sizeof count);
      }
    }
    drop_bus();
  }
};

Center::Center(std::shared_ptr<State> state) : state_(std::move(state)) {}

// The descriptor, handler and address are set before the thread starts, so it reads them without a
// lock. Its copy of the pointer keeps the State alive once detached.
std::unique_ptr<Center> Center::start(std::optional<std::string> address, Handler on_response) {
  auto state = std::make_shared<State>();
  state->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  state->handler = std::move(on_response);
  state->address = std::move(address);
  std::unique_ptr<Center> center(new Center(state));
  std::thread([state] { state->run(); }).detach();
  return center;
}

// Does not wait for the thread: a handler call may still be running or begin after this returns,
// so what the handler uses must outlive the Center.
Center::~Center() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->stopping = true;
  }
  state_->wake();
  // The thread holds the state itself and ends on its own; the descriptor
  // goes with the last reference.
}

// Returns without waiting for the bus, and the caller is not told whether the note was shown.
void Center::post(Note note) {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->jobs.emplace_back(std::move(note));
  }
  state_->wake();
}

// Shares the queue with post, so withdrawing right after posting closes that note once it has been
// shown.
void Center::withdraw(std::vector<std::string> rids) {
  if (rids.empty()) return;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->jobs.emplace_back(Withdraw{std::move(rids)});
  }
  state_->wake();
}

}  // namespace notify
