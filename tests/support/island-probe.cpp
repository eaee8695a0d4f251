// island-probe: follows a running daemon on an event connection of the
// tray app's kind and feeds its session events to the island's model as the
// app does (Sessions, Changed, Removed, Activity and Questions; no sounds,
// no requests), on a screen with a camera housing (1512 × 982, inset 32,
// free areas of 660 each side). Every time the island would show something
// new it prints one JSON line:
//
//   {"at": <ms>, "view": {...}, "describe": "...", "place": {...} | null,
//    "layout": {...} | null}
//
// the layout measured with Pango in the app's fonts.
//
// Test-only: never installed. It ends when the daemon closes the stream,
// or after --exit-after <ms> without a new view. --png <dir> draws each view
// where the island's drawing is built in; this build has none and refuses.
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

#include "core/client.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/times.h"
#include "menubar/island/layout/layout.h"
#include "menubar/island/layout/pango_measure.h"
#include "menubar/island/model/island.h"
#include "menubar/island/model/view_json.h"
#include "menubar/platform/desktop_facts.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using island::model::Island;
using island::model::View;

// The stream's events, handed from the reader thread to the main one.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<proto::ServerMsg> events;
  bool ended = false;
};

void read_events(client::Connection conn, std::shared_ptr<Inbox> inbox) {
  for (;;) {
    Result<std::optional<proto::ServerMsg>> frame = conn.read();
    std::lock_guard<std::mutex> lock(inbox->mu);
    if (!frame || !*frame) {
      inbox->ended = true;
      inbox->cv.notify_all();
      return;
    }
    inbox->events.push_back(std::move(**frame));
    inbox->cv.notify_all();
  }
}

// What the app does with one event (its presence controller's steps for
// these five kinds); other events are ignored.
void apply(Island& model, const proto::ServerMsg& msg, std::uint64_t now) {
  using M = proto::ServerMsg;
  if (const auto* c = msg.get_if<M::Changed>()) {
    model.changed(c->session, now);
  } else if (const auto* r = msg.get_if<M::Removed>()) {
    model.removed(r->id, now);
  } else if (const auto* a = msg.get_if<M::Activity>()) {
    model.activity(a->id, a->entry);
  } else if (const auto* s = msg.get_if<M::Sessions>()) {
    model.replace(s->sessions, now);
  } else if (const auto* q = msg.get_if<M::Questions>()) {
    model.asked.clear();
    for (const auto& question : q->questions) {
      if (question.session) model.asked.insert(*question.session);
    }
    model.refresh(now);
  }
}

int usage() {
  std::cerr << "usage: island-probe [--exit-after <ms>] [--png <dir>]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::chrono::milliseconds> exit_after;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--exit-after" && i + 1 < argc) {
      exit_after = std::chrono::milliseconds(std::strtoull(argv[++i], nullptr, 10));
    } else if (arg == "--png" && i + 1 < argc) {
      std::cerr << "island-probe: --png needs the island's drawing, which this build does not have\n";
      return 2;
    } else {
      return usage();
    }
  }
  i18n::follow_settings();

  Result<client::Connection> conn =
      client::connect_current_until(proto::ClientKind::MenuBar, std::nullopt, client::Clock::now() + 20s);
  if (!conn) {
    std::cerr << "island-probe: " << conn.error().text() << "\n";
    return 1;
  }
  if (!conn->send(proto::ClientMsg(proto::ClientMsg::ListSessions{}))) {
    std::cerr << "island-probe: the daemon closed the connection\n";
    return 1;
  }
  auto inbox = std::make_shared<Inbox>();
  std::thread(read_events, std::move(*conn), inbox).detach();

  Island model;
  island::Desktop desktop{{platform::housing_screen()}, 0, {756, 900}, std::vector<island::StatusWindow>{}};
  const island::layout::Measure measure = island::layout::pango_measure();
  std::optional<View> shown;
  auto last_new = std::chrono::steady_clock::now();
  for (;;) {
    std::deque<proto::ServerMsg> events;
    bool ended = false;
    {
      std::unique_lock<std::mutex> lock(inbox->mu);
      std::uint64_t now = times::now_ms();
      auto deadline = model.next_deadline(now);
      auto wait = deadline ? std::chrono::milliseconds(*deadline - now) : std::chrono::milliseconds(500);
      wait = std::min<std::chrono::milliseconds>(wait, 500ms);
      inbox->cv.wait_for(lock, wait, [&] { return inbox->ended || !inbox->events.empty(); });
      events.swap(inbox->events);
      ended = inbox->ended;
    }
    std::uint64_t now = times::now_ms();
    for (const auto& msg : events) apply(model, msg, now);
    model.tick(now);
    View view = model.view(now);
    if (!shown || !(view == *shown)) {
      auto place = island::place_for(view, desktop);
      Json line{{"at", now},
                {"view", island::model::to_json(view)},
                {"describe", island::describe(view)},
                {"place", place ? island::to_json(*place) : Json(nullptr)},
                {"layout", nullptr}};
      if (place) {
        if (auto laid = island::layout::layout(view, *place, measure)) line["layout"] = island::layout::to_json(*laid);
      }
      std::cout << line.dump() << std::endl;
      shown = std::move(view);
      last_new = std::chrono::steady_clock::now();
    }
    if (ended) return 0;
    if (exit_after && std::chrono::steady_clock::now() - last_new >= *exit_after) return 0;
  }
}
