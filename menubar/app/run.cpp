#include "menubar/app/run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "core/client.h"
#include "core/hotkey/hotkey.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/times.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "menubar/app/app_copies.h"
#include "menubar/app/launch.h"
#include "menubar/app/link.h"
#include "menubar/app/menu.h"
#include "menubar/app/settings.h"
#include "menubar/app/shared.h"
#include "menubar/app/ship.h"
#include "menubar/app/text.h"
#include "menubar/draw/limits_view.h"
#include "menubar/hotkeys/hotkeys.h"
#include "menubar/limits/selftest.h"
#include "menubar/notify/notices.h"
#include "menubar/platform/platform.h"
#include "menubar/presence/app.h"
#include "core/context/context.h"
#include "menubar/quick/panel.h"
#include "menubar/screen/ai_path.h"
#include "menubar/screen/screen.h"
#include "menubar/quick/selftest.h"
#include "menubar/tap/access.h"
#include "menubar/tap/listener.h"

namespace mac {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Time;

// menubar.lock, held exclusively for the life of the process; none when
// another copy of this home holds it or the file cannot be opened.
std::optional<UniqueFd> single_instance() {
  UniqueFd fd(::open((paths::voro_home() / "menubar.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return fd;
}

void login_start(int argc, char** argv) {
  bool login = false;
  for (int i = 1; i < argc; ++i) login = login || std::string_view(argv[i]) == "--login";
  if (!login) return;
  std::optional<fs::path> folder = exe_folder();
  if (!folder) return;
  const fs::path voro = *folder / "voro";
  std::error_code ec;
  if (!fs::is_regular_file(voro, ec)) return;
  Result<client::Connection> conn = client::connect_current(proto::ClientKind::Cli, voro);
  if (!conn) std::cerr << "voro-menubar: could not start the daemon at login: " << conn.error().text() << "\n";
}

// The island's context menu, kept for the voice presence.
platform::Menu island_menu() {
  platform::MenuItem mute, settings;
  mute.title = tr("Mute for 1 hour");
  mute.tag = tag::kMute;
  settings.title = tr("Island settings…");
  settings.tag = tag::kIslandSettings;
  return {mute, settings};
}

// The island's menu as the voice presence pops it up: its items' titles and tags.
std::vector<std::pair<std::string, std::int64_t>> menu_entries(const platform::Menu& menu) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const platform::MenuItem& item : menu)
    if (item.kind == platform::MenuItem::Kind::Item) out.emplace_back(item.title, item.tag);
  return out;
}

class App {
 public:
  App(std::shared_ptr<platform::Platform> platform, UniqueFd lock)
      : platform_(std::move(platform)), lock_(std::move(lock)), launcher_(*platform_) {}

  Status run() {
    settings_ = reader_.read();
    if (platform_->has_button()) ship_.emplace();
    island_ = island_menu();
    language_ = i18n::current();
    badge_ = badge_mode(settings_);
    started_at_ = platform_->now();
    settings_read_at_ = started_at_;

    events_.pick = [this](std::int64_t t) { commands_->send(cmd::Pick{t}); };
    events_.menu_opened = [this] { menu_will_open(); };
    events_.menu_closed = [this] { menu_open_ = false; };
    events_.hotkey = [this](std::uint32_t id, bool down) { pressed_.push_back({id, down}); };
    install_quick();
    start_hotkeys();
    // The notices before the voice presence, which posts its session
    // notices through them.
    start_notifications();
    presence_ = presence::start(
        {platform_, shared_, commands_, hotkeys_.get(), notices_ ? &*notices_ : nullptr, [this] { open_quick(); }},
        settings_);
    if (presence_) presence_->menu = menu_entries(island_);
    watch_voice_key();
    if (const char* task = std::getenv("VORO_QUICK_SELFTEST")) return quick_self_test(task);
    std::thread(follow, shared_, commands_, platform_).detach();
    // The first menu shows before the first wait: under a manual clock that
    // wait may last until the first control line.
    settle(platform_->now());
    for (;;) {
      if (pass()) return {};
    }
  }

 private:
  // The quick-task panel, its field's keys and the shortcut that opens it.
  void install_quick() {
    quick::install(*platform_, [commands = commands_, platform = platform_](proto::SessionId session) {
      commands->send(cmd::OpenApp{session});
      platform->wake();
    });
    events_.quick_typed = [](const std::string& text) { quick::typed(text); };
    events_.quick_key = [](const std::string& name) { return quick::key(name); };
    events_.quick_focus_out = [] { quick::focus_out(); };
  }

  Status quick_self_test(const char* task) {
    quick::SelfTest test;
    test.task = task;
    if (const char* snapshot = std::getenv("VORO_QUICK_SNAPSHOT")) test.snapshot = snapshot;
    const auto key = settings_.is_object() ? settings_.find("quick_task_key") : settings_.end();
    test.label = hotkey::label(key != settings_.end() ? &*key : nullptr);
    test.registered = quick_registered_;
    return quick::self_test(*platform_, events_, test);
  }

  // Whether the menu shows a running clock.
  bool timed() {
    std::lock_guard<std::mutex> lock(shared_->mu);
    for (const proto::SessionInfo& s : shared_->sessions)
      if (s.status == proto::Status::Working) return true;
    return shared_->awake && (shared_->awake->holding || shared_->awake->temp.has_value());
  }

  // One turn of the loop; true when the app is to end quietly.
  bool pass() {
    const bool timed = this->timed();
    Time now = platform_->now();
    Time deadline = settings_read_at_ + 3s;
    if (timed) {
      const std::uint64_t wall = platform_->wall_ms();
      deadline = std::min(deadline, now + std::chrono::milliseconds(15000 - wall % 15000));
    }
    if (ship_) {
      if (std::optional<Time> blink = ship_->next_blink(visible())) deadline = std::min(deadline, *blink);
    }
    if (menu_open_) deadline = std::min(deadline, now + 250ms);
    if (presence_)
      if (std::optional<Time> due = presence_->next_deadline()) deadline = std::min(deadline, *due);
    // Shortcut events that Xlib read while it waited for an answer are no
    // longer on the socket: taken now, they are handed on without waiting.
    hotkeys_->pump(pressed_);
    if (!pressed_.empty()) deadline = now;

    platform_->wait(deadline, events_);
    now = platform_->now();

    if (ship_) ship_->blink(now);
    if (menu_open_) limits_tick();
    hotkeys_->pump(pressed_);
    hand_on_hotkeys();
    if (tap_) {
      // The voice key's edges are the voice presence's; without it they go.
      std::vector<tap::Edge> edges;
      tap_->pump(edges);
      if (presence_)
        for (tap::Edge edge : edges) presence_->edge(edge);
    }
    // The voice presence hears of a sent quick task once it is built.
    if (quick::take_sent() && presence_) presence_->quick_sent();
    while (std::optional<Cmd> command = commands_->try_recv()) carry_out(*command);
    if (presence_) presence_->pointer();
    if (presence_) presence_->tick();
    return settle(now);
  }

  // Rebuilds the menu when the state moved, ends the app when the daemon is
  // gone with no agents, re-reads the settings when due and shows the
  // status item; true when the app is to end.
  bool settle(Time now) {
    const bool timed = this->timed();
    Snapshot snap;
    std::optional<Time> changed_at;
    std::uint64_t changes = 0;
    {
      std::lock_guard<std::mutex> lock(shared_->mu);
      snap.awake = shared_->awake;
      snap.sessions = shared_->sessions;
      snap.schedules = shared_->schedules;
      snap.limits = shared_->limits;
      snap.limits_version = shared_->limits_version;
      snap.connected = shared_->connected;
      changed_at = shared_->changed_at;
      changes = shared_->changes;
    }
    snap.badge_mode = badge_;
    const std::uint64_t wall = platform_->wall_ms();
    const std::uint64_t generation = changes + (timed ? wall / 15000 : 0);
    if (!built_ || *built_ != generation) {
      Built menu = rebuild(snap, wall);
      rows_ = std::move(menu.rows);
      title_ = menu.title;
      badge_text_ = menu.badge;
      shown_version_ = snap.limits_version;
      shown_minute_ = wall / 60000;
      if (ship_) ship_->show(menu.glyph_state, menu.holding, now);
      platform_->set_drawn_limits(drawn_limits(snap, wall));
      platform_->set_menu(menu.menu);
      built_ = generation;
    }

    if (!snap.connected && now - started_at_ > 20s && (!changed_at || now - *changed_at > 30s) &&
        !client::holders_alive())
      return true;

    if (now - settings_read_at_ >= 3s) refresh_settings(now);
    show_status();
    return false;
  }

  // The section the menu draws for its limits, as rebuild() lists them.
  static std::optional<platform::DrawnLimits> drawn_limits(const Snapshot& snap, std::uint64_t wall) {
    if (!snap.connected || snap.limits.empty()) return std::nullopt;
    const limits::Section section(snap.limits, wall, snap.limits_version);
    return platform::DrawnLimits{section.height(), section.spoken(), section.spinners().size()};
  }

  bool visible() const { return menubar_visible(settings_) && !hidden_; }

  void show_status() {
    platform::StatusItem status;
    status.visible = visible();
    status.title = title_;
    status.badge = badge_text_;
    if (ship_) ship_->paint(status);
    platform_->set_status(status);
  }

  void refresh_settings(Time now) {
    settings_read_at_ = now;
    settings_ = reader_.read();
    if (hidden_ && !hidden_for_run_ && menubar_visible(settings_)) hidden_ = false;
    if (now - owners_read_at_ >= 300s) {
      owners_ = hotkeys::owners(*platform_);
      owners_read_at_ = now;
    }
    apply_hotkeys();
    if (presence_) presence_->settings(presence::Settings::read(settings_));
    watch_voice_key();
    if (i18n::current() != language_) {
      language_ = i18n::current();
      island_ = island_menu();
      if (presence_) presence_->menu = menu_entries(island_);
      built_.reset();
    }
    if (std::uint8_t badge = badge_mode(settings_); badge != badge_) {
      badge_ = badge;
      built_.reset();
    }
    if (ship_) ship_->reshow(now);
  }

  void menu_will_open() {
    send_request(*shared_, proto::ClientMsg(proto::ClientMsg::GetLimits{false}));
    menu_open_ = true;
  }

  // While the menu is open its limits rows follow new readings and the minute.
  void limits_tick() {
    std::uint64_t version;
    {
      std::lock_guard<std::mutex> lock(shared_->mu);
      version = shared_->limits_version;
    }
    if (version != shown_version_ || platform_->wall_ms() / 60000 != shown_minute_) built_.reset();
  }

  // Start-up: the shortcuts other programs hold, then the app's own.
  void start_hotkeys() {
    std::shared_ptr<platform::Platform> platform = platform_;
    hotkeys_ = std::make_unique<hotkeys::Hotkeys>([platform] { platform->wake(); });
    owners_ = hotkeys::owners(*platform_);
    owners_read_at_ = platform_->now();
    apply_hotkeys();
  }

  // The shortcut settings as the last read found them.
  void apply_hotkeys() {
    const bool was = quick_registered_;
    hotkeys::apply_settings(*hotkeys_, settings_, owners_, [this] { return voice_access(); }, quick_registered_);
    if (was && !quick_registered_) hide_quick();
  }

  // What the voice slot needs of the key watch, which opens on first need.
  hotkeys::VoiceAccess voice_access() {
    if (!tap_) {
      std::shared_ptr<platform::Platform> platform = platform_;
      tap_ = std::make_unique<tap::Listener>([platform] { platform->wake(); });
    }
    return {tap::fn_usage(), tap_->may_listen(), tap_->has_fn_key()};
  }

  // The shortcuts pressed and released since the last pass, in order.
  void hand_on_hotkeys() {
    std::vector<hotkeys::Key> pressed;
    pressed.swap(pressed_);
    for (const hotkeys::Key& key : pressed) on_hotkey(key.id, key.down);
  }

  // One shortcut event: a press of the quick task, capture or look key
  // marks its slot of hotkeys.json seen; then the key acts.
  void on_hotkey(std::uint32_t id, bool down) {
    if (down) {
      if (id == 1) hotkey::mark_seen("quick");
      else if (id == 5) hotkey::mark_seen("capture");
      else if (id == 6) hotkey::mark_seen("look");
    }
    // The quick-task key goes through the presence's hold (a tap opens the
    // panel, a hold may talk); without a presence, a press opens the panel.
    if (id == 1) {
      if (presence_) presence_->quick_key(down);
      else if (down) open_quick();
    }
    if (presence_ && id >= presence::kAllowKey && id <= presence::kLookKey) presence_->key(id, down);
  }

  // The quick-task shortcut's action: toggles the quick-task panel and, when
  // it opened, reads the front app's context for it.
  // The window screenshot is the voice presence's to allow; without it the
  // panel asks for none, and none at all while `app_context` is false.
  void open_quick() {
    quick::show();
    if (!quick::visible()) return;
    const auto allowed = settings_.is_object() ? settings_.find("app_context") : settings_.end();
    if (allowed != settings_.end() && *allowed == false) return;
    screen::context_for(ai_path(), false, screen::Sink{commands_, [platform = platform_] { platform->wake(); }}, false);
  }
  // The quick-task shortcut stopped working: the panel, when shown, goes.
  void hide_quick() {
    if (quick::visible()) quick::show();
  }

  // The front app's context read for the panel: it goes to the panel with
  // the project folder it belongs to. A spoken request's is the voice
  // presence's.
  void front_context(const cmd::Context& front) {
    if (front.voice) {
      if (presence_) presence_->context(true, front.context);
      return;
    }
    if (!front.context) return;
    std::optional<context::AppContext> read = context::AppContext::parse(*front.context);
    if (!read) return;
    std::vector<proto::SessionInfo> sessions;
    {
      std::lock_guard<std::mutex> lock(shared_->mu);
      sessions = shared_->sessions;
    }
    quick::set_context(*read, context::project_for(*read, sessions, quick::preferences().recent));
  }

  void carry_out(Cmd& command) {
    if (auto* pick = std::get_if<cmd::Pick>(&command)) return this->pick(pick->tag);
    if (auto* open = std::get_if<cmd::OpenApp>(&command)) return launcher_.open_app(open->session);
    if (auto* front = std::get_if<cmd::Context>(&command)) return front_context(*front);
    if (presence_arm(command)) return;
    if (voice_arm(command)) return;
    if (notify_arm(command)) return;
  }

  // The dictation's, the looks' and the captures' helpers and workers.
  bool voice_arm(Cmd& command) {
    if (!presence_) return false;
    if (auto* voice = std::get_if<cmd::Voice>(&command)) {
      presence_->voice(voice->line, voice->run);
    } else if (auto* look = std::get_if<cmd::Look>(&command)) {
      presence_->look_line(look->object);
    } else if (auto* capture = std::get_if<cmd::Capture>(&command)) {
      presence_->capture_line(capture->object);
    } else if (auto* recording = std::get_if<cmd::Recording>(&command)) {
      presence_->recorder_started(std::move(*recording));
    } else if (auto* asked = std::get_if<cmd::Asked>(&command)) {
      presence_->asked(static_cast<privacy::Permission>(asked->code), asked->flag);
    } else {
      return false;
    }
    return true;
  }

  // The voice key's watch follows the settings once the shortcuts opened it.
  void watch_voice_key() {
    if (presence_ && tap_) presence_->watch_voice_key(*tap_);
  }

  // What the voice presence takes: daemon events, answers and deliveries.
  bool presence_arm(Cmd& command) {
    if (!presence_) return false;
    if (auto* event = std::get_if<cmd::Event>(&command)) {
      presence_->daemon(*event->msg);
    } else if (auto* approved = std::get_if<cmd::Approved>(&command)) {
      presence_->answered(approved->session, approved->delivered);
    } else if (auto* delivered = std::get_if<cmd::Delivered>(&command)) {
      presence_->delivered(delivered->delivered, delivered->data);
    } else {
      return false;
    }
    return true;
  }

  // Notifications: their answers go through the center's thread as
  // commands; the bus is never read on this loop.
  void start_notifications() {
    std::optional<std::string> bus = platform_->notification_bus();
    if (!bus) {
      notices_.emplace(nullptr);
      return;
    }
    auto respond = [shared = shared_, commands = commands_, platform = platform_](notify::Response response) {
      commands->send(notify::respond(response, [&](const std::string& qid) {
        std::lock_guard<std::mutex> lock(shared->mu);
        std::optional<std::optional<proto::SessionId>> found;
        for (const ask::Question& q : shared->questions)
          if (q.id == qid) found = q.session;
        return found;
      }));
      platform->wake();
    };
    notices_.emplace(notify::Center::start(bus->empty() ? std::nullopt : std::optional(*bus), std::move(respond)));
  }

  bool notify_arm(Cmd& command) {
    using proto::ClientMsg;
    if (auto* q = std::get_if<cmd::Question>(&command)) {
      const Json settings = reader_.read();
      if (!notify::posts(settings)) return true;
      notices_->question(*q->question, asker(*q->question), notify::sounds(settings));
    } else if (auto* open = std::get_if<cmd::Questions>(&command)) {
      notices_->questions(*open->questions);
    } else if (auto* f = std::get_if<cmd::Firing>(&command)) {
      if (notify::posts(reader_.read())) notices_->firing(f->id, f->title, f->body, f->asks, platform_->wall_ms());
    } else if (auto* a = std::get_if<cmd::AwakeNotice>(&command)) {
      if (notify::posts(reader_.read())) notices_->awake(a->title, a->body);
    } else if (auto* approve = std::get_if<cmd::Approve>(&command)) {
      short_request(ClientMsg(ClientMsg::AnswerPermission{approve->session, approve->allow}));
    } else if (auto* answer = std::get_if<cmd::FiringAnswer>(&command)) {
      send_request(*shared_, ClientMsg(ClientMsg::AnswerAutomation{answer->id, answer->yes}));
    } else if (auto* answer = std::get_if<cmd::Answer>(&command)) {
      short_request(ClientMsg(ClientMsg::AnswerQuestion{answer->question, ask::Reply{answer->choice, answer->text}}));
    } else {
      return false;
    }
    return true;
  }

  // Who asks: the session's name while the app knows the session, else "Voro".
  std::string asker(const ask::Question& q) {
    std::lock_guard<std::mutex> lock(shared_->mu);
    if (q.session)
      for (const proto::SessionInfo& s : shared_->sessions)
        if (s.id == *q.session) return s.display_name();
    return "Voro";
  }

  void pick(std::int64_t t) {
    const std::uint64_t wall = platform_->wall_ms();
    using proto::AwakeChange;
    using proto::AwakeEnd;
    using proto::AwakeMode;
    if (t >= 0) {
      const auto index = static_cast<std::size_t>(t);
      return launcher_.open_app(index < rows_.size() ? std::optional(rows_[index]) : std::nullopt);
    }
    switch (t) {
      case tag::kOpen: return launcher_.open_app(std::nullopt);
      case tag::kHide:
        hidden_ = true;
        hidden_for_run_ = hide_from_menu_bar() == Hidden::ThisRunOnly || hidden_for_run_;
        return show_status();
      case tag::kRoutine: return launcher_.open_url("voro://routines");
      case tag::kIslandSettings: return launcher_.open_app(std::nullopt);
      case tag::kBoard: return launcher_.open_board();
      case tag::kQuit: return quit_all();
      case tag::kAlways: return set_awake(AwakeChange{AwakeChange::Mode{AwakeMode::Always}});
      case tag::kAgents: return set_awake(AwakeChange{AwakeChange::Mode{AwakeMode::Agents}});
      case tag::kNever: return set_awake(AwakeChange{AwakeChange::Mode{AwakeMode::Never}});
      case tag::kOneHour: return set_awake(AwakeChange{AwakeChange::Temp{AwakeEnd{AwakeEnd::At{wall + 3'600'000}}}});
      case tag::kThreeHours: return set_awake(AwakeChange{AwakeChange::Temp{AwakeEnd{AwakeEnd::At{wall + 10'800'000}}}});
      case tag::kUntilEight:
        return set_awake(AwakeChange{AwakeChange::Temp{AwakeEnd{AwakeEnd::At{times::next_local(480, wall)}}}});
      case tag::kEndNow: return set_awake(AwakeChange{AwakeChange::Temp{std::nullopt}});
      case tag::kAwakeSettings: return launcher_.open_url("voro://settings");
      case tag::kMute:
        if (presence_) presence_->mute();
        return;
      default: return;  // -8, -9 and unknown tags
    }
  }

  // "Quit Voro": the daemon stops the agents and leaves, the main app's
  // copies are asked to end (and killed after half a second when they do
  // not), then this app ends.
  [[noreturn]] void quit_all() {
    short_request(proto::ClientMsg(proto::ClientMsg::Shutdown{true}));
    end_app_copies(std::chrono::milliseconds(500));
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(0);
  }

  std::shared_ptr<platform::Platform> platform_;
  UniqueFd lock_;
  Launcher launcher_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::shared_ptr<CmdChannel> commands_ = std::make_shared<CmdChannel>();
  platform::Events events_;
  std::vector<hotkeys::Key> pressed_;  // shortcut events not yet handed on, in order
  std::unique_ptr<hotkeys::Hotkeys> hotkeys_;
  std::unique_ptr<tap::Listener> tap_;  // the voice key watch, once the voice slot asked
  std::vector<hotkey::Owner> owners_;   // shortcuts other programs hold
  Time owners_read_at_{};
  bool quick_registered_ = false;
  SettingsReader reader_;
  Json settings_;
  std::optional<Ship> ship_;
  std::optional<notify::Notices> notices_;
  std::unique_ptr<presence::Presence> presence_;  // after the hotkeys and notices it uses
  platform::Menu island_;
  std::vector<proto::SessionId> rows_;
  std::string title_;
  std::optional<std::string> badge_text_;
  std::optional<std::uint64_t> built_;
  std::uint64_t shown_version_ = 0, shown_minute_ = 0;
  Time started_at_{}, settings_read_at_{};
  i18n::Lang language_ = i18n::Lang::En;
  std::uint8_t badge_ = 0;
  bool hidden_ = false;          // hidden by the pick until the settings say otherwise
  bool hidden_for_run_ = false;  // the settings could not keep it: hidden for this run
  bool menu_open_ = false;
};

}  // namespace

Status run(int argc, char** argv) {
  // A value that is not valid text is no request for the diagnostic.
  if (const char* selftest = std::getenv("VORO_LIMITS_SELFTEST"); selftest && *selftest && utf8::valid(selftest))
    return limits::self_test(selftest);
  std::error_code ec;
  fs::create_directories(paths::voro_home(), ec);
  if (ec) return {};
  std::optional<UniqueFd> lock = single_instance();
  if (!lock) return {};
  login_start(argc, argv);
  if (::syscall(SYS_gettid) != ::getpid()) return Error("must run on the main thread");
  Result<std::unique_ptr<platform::Platform>> platform = platform::open_platform();
  if (!platform) return std::move(platform).error();
  App app(std::shared_ptr<platform::Platform>(std::move(*platform)), std::move(*lock));
  return app.run();
}

}  // namespace mac
