/*
 * Wires the voice presence to the running app: start() fills a table of hooks with closures over
 * the platform, the command channel, the shortcuts and the notifications, then builds the Presence
 * from it and gives it an island to draw on. Work that ends elsewhere, such as a permission answer
 * or a delivery, reports back by one path: a command is put on the channel, then the platform is
 * woken. The closures hold the platform and the channel by shared pointer, but the shortcuts and
 * notices by raw pointer, so those two must outlive the presence.
 */
#include "menubar/presence/app.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/client.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/runner.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "menubar/app/launch.h"
#include "menubar/app/shared.h"
#include "menubar/hotkeys/hotkeys.h"
#include "menubar/island/controller/island.h"
#include "menubar/island/controller/surface.h"
#include "menubar/island/model/system.h"
#include "menubar/notify/notices.h"
#include "menubar/platform/dump.h"
#include "menubar/platform/gtk.h"
#include "menubar/platform/platform.h"
#include "menubar/presence/x_facts.h"
#include "menubar/tap/access.h"
#include "menubar/quick/deliver.h"
#include "menubar/quick/panel.h"
#include "menubar/screen/ai_path.h"
#include "menubar/screen/screen.h"
#include "menubar/sounds/files.h"
#include "menubar/sounds/server_output.h"

namespace presence {
namespace {

using Json = nlohmann::ordered_json;
using privacy::Permission;

// Whether voro-ai finds a microphone ("microfone" granted in its status).
bool microphone_there() {
  const std::filesystem::path helper = mac::ai_path();
  if (helper.empty()) return false;
  // The helper runs as a child process and the caller waits for it, up to the five-second limit; a
  // failed run counts as no microphone.
  runner::Command command;
  command.program = helper.string();
  command.args = {"permissions"};
  command.timeout = std::chrono::seconds(5);
  Result<runner::Finished> done = runner::run(command);
  if (!done) return false;
  std::istringstream lines(done->out);
  for (std::string line; std::getline(lines, line);) {
    Result<Json> doc = json::parse(line);
    // Output lines that are not JSON objects are passed over, so other text around the status does
    // no harm.
    if (!doc || !doc->is_object()) continue;
    // The first line whose status has the microphone's key decides, whatever lines follow; a value
    // other than "granted" gives false.
    if (auto status = doc->find("status"); status != doc->end() && status->is_object())
      if (auto mic = status->find("microfone"); mic != status->end()) return *mic == "granted";
  }
  return false;
}

// The island on this platform's window (the dump folder's record headless,
// the X11 window on a desktop), drawn at the scale of the first screen and
// timed by the platform's clock.
std::shared_ptr<island::Island> island_on(const std::shared_ptr<platform::Platform>& platform) {
  const island::Desktop desktop = platform->desktop();
  // Stays empty when the platform reports no screen, leaving the choice of scale to the Island.
  std::optional<double> scale;
  if (!desktop.screens.empty()) scale = desktop.screens.front().scale;
  return std::make_shared<island::Island>(platform->island_surface(), [platform] { return platform->now(); }, scale);
}

}  // namespace

// Sends the answer, then a Ping on the same connection, and reads replies until the Pong. An Error
// on the way is only noted, since stopping there would leave the loop before the Pong.
bool answer_permission(const proto::SessionId& id, bool allow) {
  Result<client::Connection> conn =
      client::Connection::open_at(paths::socket_path(), proto::ClientKind::Cli, std::chrono::seconds(5));
  if (!conn || !conn->send(proto::ClientMsg(proto::ClientMsg::AnswerPermission{id, allow}))) return false;
  // The Ping's answer comes after any Error for the answer itself.
  bool refused = false;
  Status pinged = conn->request_until(proto::ClientMsg(proto::ClientMsg::Ping{}), [&](proto::ServerMsg& reply) {
    if (reply.get_if<proto::ServerMsg::Error>()) refused = true;
    return reply.get_if<proto::ServerMsg::Pong>() != nullptr;
  });
  // A lost connection or missing Pong also gives false, so false does not prove that the daemon
  // ignored the answer.
  return pinged && !refused;
}

std::unique_ptr<Presence> start(const AppParts& parts, const Json& settings) {
  std::shared_ptr<platform::Platform> platform = parts.platform;
  std::shared_ptr<mac::CmdChannel> commands = parts.commands;
  auto wake = [platform] { platform->wake(); };

  // An empty variable counts as unset: the platform is headless only when the value has at least
  // one character.
  const bool headless = [] {
    const char* fixture = std::getenv("VORO_MENUBAR_PLATFORM");
    return fixture && *fixture;
  }();
  std::unique_ptr<sounds::Output> output;
  if (!headless) output = sounds::server_output(platform::gtk_event_sounds);
  // Reached when headless, and also on a desktop where no sound server output could be made. Only
  // the headless case opens the dump file; failing to open it is reported and the start goes on.
  if (!output) {
    auto lines = std::make_shared<platform::JsonLines>();
    if (headless)
      if (Status opened = lines->open_in_dump("sounds.jsonl"); !opened)
        std::cerr << "voro-menubar: " << opened.error().message() << "\n";
    // The closure shares ownership of the writer, which keeps it alive as long as the output.
    output = sounds::logged_output([lines](const Json& line) { lines->write(line); });
  }

  Hooks hooks;
  hooks.wall_ms = [platform] { return platform->wall_ms(); };
  hooks.mono = [platform] { return platform->now(); };
  // The facts are gathered afresh at each call, so the presence sees one consistent set per call
  // and must ask again to notice a change.
  hooks.facts = [platform] {
    Facts f;
    f.desktop = platform->desktop();
    f.voro_in_front = island::voro_in_front(*platform);
    f.session = island::session_now(*platform);
    f.reduce_motion = island::reduce_motion(*platform);
    f.increase_contrast = island::increase_contrast(*platform);
    return f;
  };
  hooks.request = [shared = parts.shared](const proto::ClientMsg& msg) { mac::send_request(*shared, msg); };
  hotkeys::Hotkeys* keys = parts.hotkeys;
  // Without shortcuts registration answers -1 and the other key hooks do nothing or answer false.
  hooks.register_key = [keys](std::uint32_t id, std::uint32_t code, std::uint32_t mods) {
    return keys ? keys->register_key(id, code, mods) : -1;
  };
  hooks.unregister_key = [keys](std::uint32_t id) {
    if (keys) keys->unregister(id);
  };
  hooks.terminate_server = [keys] { return keys && terminate_server_bound(keys->display()); };
  notify::Notices* notices = parts.notices;
  hooks.notify = [notices](const sounds::Notice& n) {
    if (!notices) return;
    // Only an agent's session that waits for input gets a note that can be answered; a shell's
    // note is plain.
    const bool answerable = n.agent && n.kind == proto::NoticeKind::NeedsInput;
    notices->post(notify::session_note(n.session, n.title, n.subtitle, n.body, answerable, std::nullopt));
  };
  // The file is looked up and read whole at each call, so a changed sound is picked up without a
  // restart; no file, or one that cannot be opened, gives nullopt.
  hooks.sound_file = [platform](const std::string& name) -> std::optional<std::string> {
    std::optional<std::filesystem::path> file = sounds::notification_sound(paths::voro_home(), name, platform->wall_ms());
    if (!file) return std::nullopt;
    std::ifstream in(*file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  hooks.open_app = [commands, wake](const std::optional<proto::SessionId>& id) {
    // The command goes in before the wake, so that the woken loop finds it; the other way round it
    // could wake to an empty channel and sleep again.
    commands->send(mac::cmd::OpenApp{id});
    wake();
  };
  hooks.answer_permission = [commands, wake](const proto::SessionId& id, bool allow) {
    // answer_permission() blocks, so it gets its own thread. The thread is detached and may
    // outlive this call, hence the captures by value; the result returns with its session id as an
    // Approved command.
    std::thread([commands, wake, id, allow] {
      commands->send(mac::cmd::Approved{answer_permission(id, allow), id});
      wake();
    }).detach();
  };
  // A delivery off the main thread; its outcome and note come back as a command.
  auto send = [commands, wake](route::Destination to, std::string text, std::string note) {
    // The note takes no part in the delivery: the callback keeps a copy and returns it beside the
    // outcome, so the receiver can tell what was delivered.
    deliver::send(std::move(to), std::move(text), [commands, wake, note](deliver::Outcome outcome) {
      commands->send(mac::cmd::Delivered{outcome.ok(), note});
      wake();
    });
  };
  hooks.deliver = [send](route::Destination to, std::string text) { send(std::move(to), std::move(text), ""); };
  hooks.available = [keys](Permission p) {
    // This case runs the helper and can hold the caller for seconds; the other permissions are
    // judged from the display, which is null without shortcuts.
    if (p == Permission::Microphone) return microphone_there();
    return display_gives(keys ? keys->display() : nullptr, p);
  };
  hooks.open_quick = parts.open_quick;
  // Dictation, looks and captures.
  hooks.helper = [] { return mac::ai_path(); };
  hooks.sink = [commands, wake] { return screen::Sink{commands, wake}; };
  hooks.send = send;
  hooks.draft = [platform](std::string text) {
    mac::Launcher launcher(*platform);
    deliver::draft(launcher, text);
  };
  hooks.quick_with = [](std::string text, std::vector<std::filesystem::path> files) {
    quick::show_with(text, std::move(files));
  };
  hooks.open_settings = [platform](Permission p) { privacy::open_settings(*platform, p); };
  hooks.wake = wake;
  hooks.pick = [commands, wake](std::int64_t tag) {
    commands->send(mac::cmd::Pick{tag});
    wake();
  };
  hooks.error_line = [](const std::string& line) { std::cerr << line << "\n"; };

  auto presence =
      std::make_unique<Presence>(std::move(hooks), std::move(output), Settings::read(settings), paths::voro_home());
  // The island comes after construction because show_on() is a method of the finished presence;
  // until then its screen is unset, which the island methods check for.
  presence->show_on(island_on(platform));
  return presence;
}

}  // namespace presence
