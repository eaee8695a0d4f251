/*
 * Exercises the panel end to end on the calling thread: shows it, optionally takes a snapshot,
 * submits a task and polls the daemon until its session list grows. Progress goes to standard
 * error, and the first failure to list sessions ends the run. Each query opens its own connection,
 * apart from the one that delivers the task.
 */
#include "menubar/quick/selftest.h"

#include <chrono>
#include <iostream>

#include "core/client.h"
#include "menubar/app/text.h"
#include "core/proto/session.h"
#include "menubar/quick/panel.h"

namespace quick {
namespace {

using namespace std::chrono_literals;

// Lets the platform handle its events for `span`.
void handle_events(platform::Platform& platform, const platform::Events& events, std::chrono::milliseconds span) {
  // The deadline is fixed once, so a wait() that returns early does not lengthen the span.
  const platform::Time until = platform.now() + span;
  while (platform.now() < until) platform.wait(until, events);
}

Result<std::vector<proto::SessionInfo>> list_sessions() {
  Result<client::Connection> conn = client::Connection::open(proto::ClientKind::Cli);
  if (!conn) return std::move(conn).error();
  return client::fetch_sessions(*conn);
}

}  // namespace

Status self_test(platform::Platform& platform, const platform::Events& events, const SelfTest& test) {
  std::cerr << "[quick] shortcut " << test.label << " registered: " << (test.registered ? "true" : "false") << "\n";
  if (!visible()) show();
  handle_events(platform, events, 500ms);
  if (!test.snapshot.empty())
    std::cerr << "[quick] snapshot: " << (snapshot(test.snapshot) ? "true" : "false") << "\n";
  // Has to come before the submit, or the new session could already be in the count.
  Result<std::vector<proto::SessionInfo>> before = list_sessions();
  if (!before) return std::move(before).error();
  type_and_submit(test.task);
  submit(kStart);
  // Up to 20 rounds of 250 ms give the daemon about five seconds, plus the time of the queries.
  for (int attempt = 0; attempt < 20; ++attempt) {
    handle_events(platform, events, 250ms);
    Result<std::vector<proto::SessionInfo>> now = list_sessions();
    if (!now) return std::move(now).error();
    if (now->size() <= before->size()) continue;
    const proto::SessionInfo* newest = nullptr;
    // On equal creation times the later entry in the list wins.
    for (const proto::SessionInfo& s : *now)
      if (!newest || s.created_at >= newest->created_at) newest = &s;
    std::cerr << "[quick] agent created: " << newest->display_name() << " in " << newest->cwd.string() << " ("
              << proto::enum_name(newest->agent.kind) << ")\n";
    return {};
  }
  return Error(mac::tr("the agent was not created"));
}

}  // namespace quick
