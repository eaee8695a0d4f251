// The headless platform: a fixture, a control socket and a dump folder.
#include "menubar/platform/headless.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/unique_fd.h"
#include "core/versioned.h"
#include "menubar/island/controller/dump_surface.h"
#include "menubar/island/controller/events.h"
#include "menubar/platform/desktop_facts.h"
#include "menubar/platform/dump.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A control line on its way from a reader thread to the main loop: the text without its line end,
// and the descriptor of the connection that sent it, so the answer goes back to the right client.
struct CtlLine {
  std::string text;
  int reply_fd;  // borrowed: the connection lives until its reader ends
};

// Two sides meet only in queue_: the control threads put lines in, and wait() takes them out and
// runs them on the thread that calls it. That is why the facts, the quick panel's copy and the
// pending answers need no lock.
class Headless : public Platform {
 public:
  Headless(bool manual, std::optional<std::uint64_t> start_ms, bool button, std::optional<std::string> notify_bus)
      : manual_(manual), button_(button), notify_bus_(std::move(notify_bus)), origin_(Clock::now()),
        wall_origin_(start_ms.value_or(real_wall_ms())), fixed_wall_(start_ms.has_value()) {}

  ~Headless() override {
    stopping_ = true;
    // A thread blocked in accept4 is not woken by closing the descriptor. Shutting the listening
    // socket down makes the call fail on Linux, and accept_loop then returns.
    if (listen_fd_.get() >= 0) ::shutdown(listen_fd_.get(), SHUT_RDWR);
    // The control threads are detached: they only touch what outlives them
    // through the shared queue state, which they hold themselves.
  }

  // The socket is bound and listening under a name of its own and only then
  // renamed to `socket_path`: a client that sees the path can connect (a
  // bound socket that does not listen yet refuses connections).
  Status open_ctl(const fs::path& socket_path) {
    fs::path bound = socket_path;
    // The extra name stays in the same folder, so the rename below is within one filesystem and
    // replaces the path in one step. A file left under that name is unlinked first, because bind
    // refuses a path that exists.
    bound += ".new";
    ::unlink(bound.c_str());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return Error(socket_path.string() + ": " + std::strerror(errno));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The test is on the longer name, the one that is bound, and >= keeps a byte for the closing
    // NUL. With Linux's 108-byte sun_path the bound name may have 107 bytes, so socket_path may
    // have 103.
    if (bound.native().size() >= sizeof addr.sun_path) return Error(socket_path.string() + ": the path is too long");
    std::memcpy(addr.sun_path, bound.c_str(), bound.native().size());
    // The chain stops at the first failure, so errno belongs to the step that failed. chmod comes
    // before rename: once the final path appears, its mode is already 0600.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 8) != 0 ||
        ::chmod(bound.c_str(), 0600) != 0 || ::rename(bound.c_str(), socket_path.c_str()) != 0) {
      // The text is taken before the unlink, which may set errno itself.
      const std::string why = std::strerror(errno);
      ::unlink(bound.c_str());
      return Error(socket_path.string() + ": " + why);
    }
    // The member takes the descriptor before the thread starts. The thread gets only the number,
    // while listen_fd_ owns it until the platform is destroyed.
    listen_fd_ = std::move(fd);
    std::thread([this, q = queue_, fd = listen_fd_.get()] { accept_loop(q, fd); }).detach();
    return {};
  }

  Dump& dump() { return dump_; }

  // The manual clock is the steady start time plus all advances: after "advance 500" and "advance
  // 250" it stands at origin_ + 750 ms, however long the test really took.
  Time now() override { return manual_ ? origin_ + std::chrono::milliseconds(advanced_.load()) : Clock::now(); }
  // There are three cases. A manual clock with a start time gives that time plus the advances:
  // 1000 and "advance 500" make 1500. A manual clock without one adds the advances to the real
  // time, which runs on. A real clock gives the system time, even when a start time was given.
  std::uint64_t wall_ms() override {
    if (manual_ && fixed_wall_) return wall_origin_ + advanced_.load();
    return real_wall_ms() + (manual_ ? advanced_.load() : 0);
  }

  // One loop pass begins here. The answers to the previous pass's lines go out first, since by now
  // the caller has done its work between the two calls; the new lines are then collected and run,
  // and their answers wait for the next call.
  void wait(Time deadline, const Events& events) override {
    answer_pending();
    std::deque<CtlLine> lines;
    {
      std::unique_lock<std::mutex> lock(queue_->mu);
      // Testing the state and not the signal covers a wake() or a line that came before this wait
      // began, and also spurious wakeups.
      auto ready = [&] { return queue_->woken || !queue_->lines.empty(); };
      if (manual_) {
        // The manual clock moves only with `advance`, which wakes us.
        if (now() < deadline) queue_->cv.wait(lock, ready);
      } else {
        queue_->cv.wait_until(lock, deadline, ready);
      }
      // Cleared under the same lock that wake() takes, so several wakes before this point count as
      // one and a later one ends the next wait.
      queue_->woken = false;
      // The swap empties the queue and lets the lines run after the lock is released. An event
      // handler may then call wake(), which locks the same non-recursive mutex.
      lines.swap(queue_->lines);
    }
    // Lines run in order of arrival, and the whole batch runs before wait() returns. After an
    // "advance", the other lines of the batch are handled before the caller can act on the new
    // time.
    for (CtlLine& line : lines) handle(line, events);
  }

  void wake() override {
    {
      // The flag is set under the lock, so it cannot fall between a waiter's test of the condition
      // and its going to sleep, where the notification would be lost.
      std::lock_guard<std::mutex> lock(queue_->mu);
      queue_->woken = true;
    }
    queue_->cv.notify_all();
  }

  // The menu is written with the limits last given to set_drawn_limits(), so a change of limits
  // must come before the menu it belongs to. They stay in force until replaced.
  void set_menu(const Menu& menu) override { dump_.menu(menu, drawn_); }

  void set_drawn_limits(std::optional<DrawnLimits> drawn) override { drawn_ = std::move(drawn); }

  void set_status(const StatusItem& status) override { dump_.status(status); }

  bool has_button() const override { return button_; }

  std::optional<std::string> notification_bus() const override { return notify_bus_; }

  // The island's desktop facts come from the fixture's "desktop" and the
  // "desktop <json>" control line.
  DesktopFacts& facts() { return facts_; }
  island::Desktop desktop() override { return facts_.desktop; }
  std::optional<island::FrontApp> front_app() override { return facts_.front; }
  island::SessionState session_state() override { return facts_.session; }
  bool reduce_motion() override { return facts_.reduce_motion; }
  bool increase_contrast() override { return facts_.increase_contrast; }

  // A copy is kept because the "type" and "key" lines depend on it: they are refused while the
  // panel is hidden, and they build the new text from the text shown here.
  void show_quick(const QuickView& view) override {
    quick_ = view;
    dump_.quick(view);
  }
  // The fixture's "screen" (x, y, width, height), else a 1920 × 1080 one.
  std::optional<Area> work_area() override { return area_; }
  void set_area(Area area) { area_ = area; }

  std::optional<std::string> shortcut_stores() const override { return stores_; }
  std::unique_ptr<island::Surface> island_surface() override {
    const char* dir = std::getenv("VORO_MENUBAR_DUMP");
    if (!dir || !*dir) return nullptr;
    // The callback captures this object and reads the pointer from facts_ when it is called, so it
    // must not be called once the platform is gone.
    Result<std::unique_ptr<island::DumpSurface>> surface =
        island::DumpSurface::open(dir, [this] { return facts_.desktop.pointer; });
    if (!surface) {
      std::fprintf(stderr, "voro-menubar: %s\n", surface.error().text().c_str());
      return nullptr;
    }
    return std::move(*surface);
  }
  void set_shortcut_stores(std::string stores) { stores_ = std::move(stores); }

  // The launch is recorded with a flag telling whether a program is really started. The result is
  // true in either case, also for a program that was not found.
  bool launch(const Launch& launch) override {
    // A test never opens a terminal window: that launch is only recorded.
    const bool start = launch.found && launch.what != "terminal";
    dump_.launched(launch, start);
    if (start) start_program(launch);
    return true;
  }

 private:
  // mu guards both lines and woken. The platform and every control thread share ownership, so a
  // reader still blocked on its connection has a valid queue after the platform is destroyed.
  struct Queue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<CtlLine> lines;
    bool woken = false;
  };

  static std::uint64_t real_wall_ms() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    // A system clock set before 1970 gives a negative count, which would turn into a huge number
    // when made unsigned; it becomes 0.
    return ms.count() < 0 ? 0 : static_cast<std::uint64_t>(ms.count());
  }

  // Each connection gets a detached reader of its own, so a silent client does not hold up the
  // others. An interrupted call is repeated; any other failure, such as the shutdown in the
  // destructor, ends the loop.
  static void accept_loop(std::shared_ptr<Queue> q, int listen_fd) {
    for (;;) {
      int conn = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) {
        if (errno == EINTR) continue;
        return;
      }
      std::thread([q, conn] { read_loop(q, conn); }).detach();
    }
  }

  // Reads one connection's lines into the queue. The descriptor stays open
  // while the app runs: the loop answers on it after the line's pass.
  static void read_loop(std::shared_ptr<Queue> q, int conn) {
    // Holds the unfinished line between reads: "lo" followed by "ck\npi" queues "lock" and keeps
    // "pi". Text with no newline when the connection ends is dropped.
    std::string buffer;
    char chunk[512];
    for (;;) {
      ssize_t n = ::read(conn, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the connection stays open for late answers; closed at exit
      buffer.append(chunk, static_cast<std::size_t>(n));
      std::size_t end;
      while ((end = buffer.find('\n')) != std::string::npos) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        {
          // The lock ends before the notification, so the woken loop does not run straight into a
          // mutex still held here. An empty line is queued too and gets an "unknown line" answer.
          std::lock_guard<std::mutex> lock(q->mu);
          q->lines.push_back({std::move(line), conn});
        }
        q->cv.notify_all();
      }
    }
  }

  // "hotkey <id> down|up": the id and whether the key went down.
  static std::optional<std::pair<std::uint32_t, bool>> hotkey_line(std::string_view text) {
    if (!text.starts_with("hotkey ")) return std::nullopt;
    text.remove_prefix(7);
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view edge = text.substr(space + 1);
    if (edge != "down" && edge != "up") return std::nullopt;
    std::uint32_t id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + space, id);
    // The number must fill everything up to the space. "hotkey 7 down" gives 7 and true; "hotkey
    // 7x down", an id above 4294967295 and a missing id give nothing, and handle() goes on to its
    // other forms.
    if (ec != std::errc() || end != text.data() + space || space == 0) return std::nullopt;
    return std::pair(id, edge == "down");
  }

  // MSG_NOSIGNAL turns a client that has gone away into a failed send, which is ignored, where a
  // SIGPIPE would by default end the process.
  void reply(int fd, const std::string& text) {
    std::string line = text + "\n";
    (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  }

  // The island's pointer lines, in window points: "move <x> <y>", "press
  // <x> <y>", "release <x> <y>", "menu <x> <y>"; "drag <paths…>" (files
  // dragged over the island's middle) and "drop <paths…>" (dropped there).
  static std::optional<island::UiEvent> island_line(std::string_view text) {
    // Words are split at spaces and runs of spaces count as one, so a path in a "drag" or "drop"
    // line cannot contain a space.
    std::vector<std::string> words;
    for (std::size_t at = 0; at < text.size();) {
      // For the last word find() returns npos, which min() turns into the end of the text.
      const std::size_t end = std::min(text.find(' ', at), text.size());
      if (end > at) words.emplace_back(text.substr(at, end - at));
      at = end + 1;
    }
    if (words.empty()) return std::nullopt;
    const std::string& verb = words[0];
    if (verb == "move" || verb == "press" || verb == "release" || verb == "menu") {
      if (words.size() != 3) return std::nullopt;
      double x = 0, y = 0;
      // Both coordinates must be whole, finite numbers. from_chars also reads "inf" and "nan",
      // hence the isfinite test.
      for (auto [word, out] : {std::pair{&words[1], &x}, std::pair{&words[2], &y}}) {
        auto [end, ec] = std::from_chars(word->data(), word->data() + word->size(), *out);
        if (ec != std::errc() || end != word->data() + word->size() || !std::isfinite(*out)) return std::nullopt;
      }
      if (verb == "move") return island::UiEvent{island::UiEvent::Move{x, y}};
      if (verb == "press") return island::UiEvent{island::UiEvent::Press{x, y}};
      if (verb == "release") return island::UiEvent{island::UiEvent::Release{x, y}};
      return island::UiEvent{island::UiEvent::Menu{x, y}};
    }
    if ((verb == "drag" || verb == "drop") && words.size() >= 2) {
      const island::Zone::Box& a = island::ZONE.area;
      double x = a.x + a.width / 2, y = a.y + a.height / 2;
      std::size_t first = 1;
      // "drop <x> <y> <paths…>" drops at that window point.
      double at[2];
      auto number_at = [&](std::size_t i, double& out) {
        const std::string& word = words[i];
        auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
        return ec == std::errc() && end == word.data() + word.size() && std::isfinite(out);
      };
      // Four words are needed so that a path is left after the two numbers. "drop 10 20 /a" drops
      // /a at (10, 20), while "drop 10 20" drops two paths named 10 and 20 in the middle.
      if (words.size() >= 4 && number_at(1, at[0]) && number_at(2, at[1])) {
        x = at[0];
        y = at[1];
        first = 3;
      }
      std::vector<std::string> paths(words.begin() + static_cast<std::ptrdiff_t>(first), words.end());
      // A drag makes two events in a fixed order: FilesNear is pushed here, and DragOver is
      // returned for handle() to push after it. Because of this push the function must run only
      // once per line.
      if (verb == "drag") {
        island::push({island::UiEvent::FilesNear{}});
        return island::UiEvent{island::UiEvent::DragOver{x, y, static_cast<std::uint32_t>(paths.size())}};
      }
      // The same pattern for a drop: the paths go out first, and the returned FilesGone follows
      // them.
      island::push({island::UiEvent::Dropped{std::move(paths), x, y}});
      return island::UiEvent{island::UiEvent::FilesGone{}};
    }
    return std::nullopt;
  }

  void answer_pending() {
    for (auto& [fd, text] : pending_) reply(fd, text);
    pending_.clear();
  }

  // Queues the one answer of a line that is turned down. Callers return right after it, so the
  // "ok" at the end of handle() is not added as well.
  void refuse(const CtlLine& line, const std::string& why) { pending_.emplace_back(line.reply_fd, "error: " + why); }

  // Trailing spaces go first, then the word, and the space before the word stays: "buy red milk "
  // becomes "buy red ". A single word leaves an empty text.
  static std::string without_last_word(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    while (!text.empty() && text.back() != ' ') text.pop_back();
    return text;
  }

  // Each line gets exactly one answer. A form whose number does not parse fails its condition and
  // falls through, so "pick x" ends as an unknown line. A handler that is not set is skipped, and
  // the line is still answered "ok".
  void handle(const CtlLine& line, const Events& events) {
    const std::string& text = line.text;
    // The rest of the line must be one integer: "-3" is read, while "+3", "3 " and an empty rest
    // are not.
    auto number = [&](std::size_t from, std::int64_t& out) {
      const char* first = text.data() + from;
      const char* last = text.data() + text.size();
      auto [end, ec] = std::from_chars(first, last, out);
      return ec == std::errc() && end == last && first != last;
    };
    std::int64_t value = 0;
    if (text.starts_with("pick ") && number(5, value)) {
      if (events.pick) events.pick(value);
    } else if (text == "menu open") {
      if (events.menu_opened) events.menu_opened();
    } else if (text == "menu close") {
      if (events.menu_closed) events.menu_closed();
    } else if (text.starts_with("type ")) {
      if (!quick_.visible) return refuse(line, "the quick-task panel is hidden");
      // The handler gets the whole new text, not just the addition: with "buy" in the field, "type
      // ing" sends "buying". quick_ itself changes only in show_quick().
      if (events.quick_typed) events.quick_typed(quick_.text + text.substr(5));
    } else if (text.starts_with("key ")) {
      if (!quick_.visible) return refuse(line, "the quick-task panel is hidden");
      const std::string name = text.substr(4);
      static constexpr std::string_view kKeys[] = {"return", "alt-return", "ctrl-return", "tab", "escape", "ctrl-backspace"};
      if (std::find(std::begin(kKeys), std::end(kKeys), name) == std::end(kKeys)) return refuse(line, "unknown key: " + name);
      // The handler sees the key first. Only when it does not take it, or none is set, does the
      // field's own editing apply.
      const bool taken = events.quick_key && events.quick_key(name);
      // The field's own Ctrl+BackSpace: the word before the end goes.
      if (!taken && name == "ctrl-backspace" && events.quick_typed) events.quick_typed(without_last_word(quick_.text));
    } else if (text == "blur") {
      if (events.quick_focus_out) events.quick_focus_out();
    } else if (std::optional<std::pair<std::uint32_t, bool>> key = hotkey_line(text)) {
      if (events.hotkey) events.hotkey(key->first, key->second);
    } else if (text.starts_with("advance ") && number(8, value) && value >= 0) {
      // Negative values fail the condition, so the manual clock cannot run backwards.
      advanced_ += static_cast<std::uint64_t>(value);
    } else if (text == "lock" || text == "unlock") {
      facts_.session.locked = text == "lock";
    } else if (text == "screens") {
      // A second display comes, or goes again.
      if (facts_.desktop.screens.size() > 1) {
        facts_.desktop.screens.pop_back();
      } else {
        island::Screen beside;
        // The new display stands at the right edge of the first: a first one at x = 0 and 1920
        // wide puts it at x = 1920. With no display at all it starts at 0.
        const double right = facts_.desktop.screens.empty()
                                 ? 0
                                 : facts_.desktop.screens[0].frame.x + facts_.desktop.screens[0].frame.w;
        beside.frame = {right, 0, 1920, 1080};
        beside.visible = {right, 0, 1920, 1056};
        facts_.desktop.screens.push_back(beside);
      }
    } else if (text.starts_with("front ") && number(6, value) && value > 0) {
      // The front window is that process's: its executable stands for the app.
      std::error_code ec;
      // The link is read at once, so the process must be running now and its link readable; any
      // failure is answered as "no such process".
      const std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + std::to_string(value) + "/exe", ec);
      if (ec) return refuse(line, "no such process: " + std::to_string(value));
      facts_.front = island::FrontApp{"", exe.string()};
    } else if (std::optional<island::UiEvent> event = island_line(text)) {
      // The pointer is where the line puts it, as the desktop reports it.
      const island::Zone::Box& panel = island::ZONE.panel;
      // Only events that carry a position move the pointer. The y axis is turned over: window
      // points count down from the panel's top, the desktop's count up. With a panel at y = 100
      // and 50 high, y = 10 in the window becomes 140. The pointer is set before the event is
      // pushed, so whoever handles the event finds it in place.
      std::visit(
          [&](const auto& e) {
            if constexpr (requires { e.x; e.y; })
              facts_.desktop.pointer = {panel.x + e.x, panel.y + panel.height - e.y};
          },
          event->value);
      island::push(std::move(*event));
    } else if (text.starts_with("desktop ")) {
      Result<Json> json = json::parse(text.substr(8));
      // A parse error and a refused object end in the same Status, so both are answered with their
      // own text.
      Status applied = json ? apply_desktop_json(facts_, *json) : Status(std::move(json).error());
      if (!applied) {
        pending_.emplace_back(line.reply_fd, "error: " + applied.error().text());
        return;
      }
    } else {
      pending_.emplace_back(line.reply_fd, "error: unknown line: " + text);
      return;
    }
    // Only queued here; the next wait() sends it, after the caller has finished this pass.
    pending_.emplace_back(line.reply_fd, "ok");
  }

  const bool manual_;
  const bool button_;
  const std::optional<std::string> notify_bus_;
  const Time origin_;
  const std::uint64_t wall_origin_;
  const bool fixed_wall_;
  // The sum of all "advance" lines in milliseconds. Both now() and wall_ms() add it, so the two
  // manual clocks move together.
  std::atomic<std::uint64_t> advanced_{0};
  std::atomic<bool> stopping_{false};
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  UniqueFd listen_fd_;
  std::vector<std::pair<int, std::string>> pending_;  // main thread only
  Dump dump_;
  std::optional<DrawnLimits> drawn_;  // of the next menu
  DesktopFacts facts_;                // main thread only
  QuickView quick_;                   // the panel as last shown
  Area area_{0, 0, 1920, 1080};
  std::optional<std::string> stores_;  // the fixture's "shortcut_stores"
};

}  // namespace

// The fixture is checked and applied in full before the control socket opens, so no client can
// connect to a half-configured platform. Any failure returns at once and destroys what was built
// so far.
Result<std::unique_ptr<Platform>> open_headless(const std::string& fixture_path) {
  Result<std::optional<std::string>> text = versioned::read_file(fixture_path);
  if (!text) return std::move(text).error();
  // The outer result tells of a failed read, the inner optional of a file that is not there; each
  // has its own error.
  if (!*text) return Error(fixture_path + ": no such file");
  Result<Json> fixture = json::parse(**text);
  if (!fixture) return std::move(fixture).error().context(fixture_path);
  if (!fixture->is_object()) return Error(fixture_path + ": the fixture is no JSON object");
  bool manual = false;
  if (auto clock = fixture->find("clock"); clock != fixture->end()) {
    if (*clock == "manual") manual = true;
    else if (*clock != "real") return Error(fixture_path + ": \"clock\" is \"manual\" or \"real\"");
  }
  std::optional<std::uint64_t> start_ms;
  if (auto now = fixture->find("now_ms"); now != fixture->end()) {
    // A negative or fractional number is refused here, before the conversion to an unsigned count.
    if (!now->is_number_unsigned()) return Error(fixture_path + ": \"now_ms\" is a count of milliseconds");
    start_ms = now->get<std::uint64_t>();
  }
  bool button = true;
  if (auto b = fixture->find("button"); b != fixture->end()) {
    if (!b->is_boolean()) return Error(fixture_path + ": \"button\" is true or false");
    button = b->get<bool>();
  }
  // Notifications only where the fixture asks for them: true for the
  // session bus of the environment, or a bus address.
  std::optional<std::string> notify_bus;
  if (auto n = fixture->find("notifications"); n != fixture->end()) {
    // A text is kept as given. false leaves notify_bus unset, just as a missing key does, and
    // anything but a text or a boolean is an error.
    if (n->is_string()) notify_bus = n->get<std::string>();
    else if (*n == true) notify_bus = std::string();
    else if (*n != false) return Error(fixture_path + ": \"notifications\" is true, false or a bus address");
  }
  auto headless = std::make_unique<Headless>(manual, start_ms, button, std::move(notify_bus));
  if (auto desktop = fixture->find("desktop"); desktop != fixture->end()) {
    VORO_TRY_STATUS(apply_desktop_json(headless->facts(), *desktop).context(fixture_path));
  }
  if (auto screen = fixture->find("screen"); screen != fixture->end()) {
    // The kind, the length and each element are checked before the four values are read by index.
    if (!screen->is_array() || screen->size() != 4 ||
        !std::all_of(screen->begin(), screen->end(), [](const Json& n) { return n.is_number_integer(); }))
      return Error(fixture_path + ": \"screen\" is [x, y, width, height] in pixels");
    headless->set_area({(*screen)[0].get<int>(), (*screen)[1].get<int>(), (*screen)[2].get<int>(), (*screen)[3].get<int>()});
  }
  if (auto stores = fixture->find("shortcut_stores"); stores != fixture->end()) {
    if (!stores->is_object()) return Error(fixture_path + ": \"shortcut_stores\" is a JSON object");
    headless->set_shortcut_stores(json::dump(*stores, json::Layout::Compact));
  }
  // An unset or empty variable means no control socket. Clients may connect as soon as the path
  // appears; their lines stay in the queue until the first wait().
  if (const char* ctl = std::getenv("VORO_MENUBAR_CTL"); ctl && *ctl)
    VORO_TRY_STATUS(headless->open_ctl(ctl).context("VORO_MENUBAR_CTL"));
  VORO_TRY_STATUS(open_dump_from_environment(headless->dump()));
  return std::unique_ptr<Platform>(std::move(headless));
}

}  // namespace platform
