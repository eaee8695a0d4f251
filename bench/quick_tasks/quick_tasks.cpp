// bench/quick_tasks: what the quick-task panel adds to the daemon's work.
//
// 1. A delivery to a new session (deliver::send_blocking: its own
//    connection, the CreateSession, the wait for Created) beside a bare
//    client::Connection sending the same request: at most 1.2x, so the
//    delivery adds nothing of note to the request itself.
// 2. Applying the shortcut settings when nothing changed (the loop does it
//    every 3 s) beside reading settings.json and hotkeys.json alone: at
//    most 1.3x, so an unchanged setting costs little more than its reading.
//
// The sessions are terminals whose prompt ends them at once. Medians of
// --runs alternating runs (15 by default); PASS or MISS per row.
#include <cstdio>
#include <string>

#include "bench/harness.h"
#include "core/client.h"
#include "core/proto/client_msg.h"
#include "core/proto/create_request.h"
#include "core/proto/server_msg.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/versioned.h"
#include "menubar/app/settings.h"
#include "menubar/hotkeys/hotkeys.h"
#include "menubar/quick/deliver.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"

namespace {

constexpr const char* kPrompt = "exit";

proto::CreateRequest same_request(const std::filesystem::path& folder) {
  proto::CreateRequest request;
  request.agent.kind = proto::AgentKind::Shell;
  request.cwd = folder;
  request.prompt = kPrompt;
  request.cols = 120;
  request.rows = 36;
  return request;
}

// The settings and the shortcut report, read and parsed: the floor of an
// application that changes nothing.
bool read_both() {
  bool ok = true;
  for (const std::filesystem::path& file : {paths::settings_path(), hotkey::registered_path()}) {
    Result<std::optional<std::string>> text = versioned::read_file(file);
    ok = ok && text && *text && json::parse(**text).ok();
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  harness::catch_interrupts();
  int runs = 15;
  if (!harness::parse_flags(argc, argv, {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 3); }}},
                            "quick_tasks [--runs N]"))
    return 2;
  test_support::become_terminal_user();
  test_support::TempHome home;
  test_support::TempDir project("voro-quick-bench");
  test_support::ScopedEnv no_notify("VORO_NO_NOTIFY", "1");
  const std::filesystem::path folder = std::filesystem::canonical(project.path());
  try {
    test_support::LiveDaemon daemon(VORO_BINARY, std::chrono::seconds(60), std::chrono::seconds(20));
    bool failed = false;
    auto ours = [&] {
      deliver::Outcome outcome = deliver::send_blocking(deliver::Destination{deliver::Destination::New{folder, proto::AgentKind::Shell}}, kPrompt);
      if (!outcome) std::fprintf(stderr, "quick_tasks: %s\n", outcome.error().text().c_str()), failed = true;
    };
    auto bare = [&] {
      Result<client::Connection> conn = client::Connection::open(proto::ClientKind::Cli);
      if (!conn) return (void)(failed = true);
      Result<proto::SessionId> made = conn->request<proto::SessionId>(
          proto::ClientMsg(proto::ClientMsg::CreateSession{same_request(folder)}),
          [](proto::ServerMsg& reply) -> std::optional<proto::SessionId> {
            if (auto* created = reply.get_if<proto::ServerMsg::Created>()) return created->id;
            return std::nullopt;
          });
      if (!made) std::fprintf(stderr, "quick_tasks: %s\n", made.error().text().c_str()), failed = true;
    };
    ours();
    bare();
    const harness::Medians delivery = harness::alternating_medians(runs, ours, bare);
    if (failed || harness::interrupted()) return 1;
    harness::time_row("delivery to a new session vs a bare CreateSession", delivery.ours, delivery.floor, 1.2);

    // The settings of a user who keeps the defaults but the quick-task key.
    home.write("settings.json", R"({"language": "en", "quick_task_key": "control-option-space", "capture": true,
      "recent_projects": [")" + folder.string() + R"("], "default_agent": "Claude", "app_context": true})");
    ::unsetenv("DISPLAY");  // no X server: every grab is refused the same way each time
    hotkeys::Hotkeys keys([] {});
    mac::SettingsReader reader;
    bool quick_registered = false;
    auto apply = [&] {
      hotkeys::apply_settings(keys, reader.read(), {}, [] { return hotkeys::VoiceAccess{}; }, quick_registered);
    };
    apply();  // the first application writes hotkeys.json; the runs change nothing
    if (!read_both()) {
      std::fprintf(stderr, "quick_tasks: settings.json or hotkeys.json was not written\n");
      return 1;
    }
    const harness::Medians settings = harness::alternating_medians(runs * 20, apply, [] { (void)read_both(); });
    harness::time_row("shortcut settings applied unchanged vs reading both files", settings.ours, settings.floor, 1.3);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quick_tasks: %s\n", e.what());
    return 1;
  }
  return 0;
}
