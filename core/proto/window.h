// core/proto/window.h: the desktop app windows that the user releases to
// agents: one agent's window as the apps see it (`WindowState`), the user's
// action on it (`WindowCall`) and the daemon's answer (`WindowResult`).
// Binary form only. Floats compare numerically, so a NaN frame never equals
// itself. Plain values; the record guide is core/proto/record.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/live.h"
#include "core/proto/record.h"

namespace window {

// One window of a Mac app, as the desktop helper reports it.
struct WindowInfo {
  std::uint32_t id = 0;  // the helper's window number
  std::int32_t pid = 0;
  std::string app;
  std::string bundle;  // empty when the helper gave none
  std::string title;
  std::array<float, 4> frame{};  // x, y, width, height in screen points

  VORO_RECORD(WindowInfo) {
    v("id", id);
    v("pid", pid);
    v("app", app);
    v("bundle", bundle);
    v("title", title);
    v("frame", frame);
  }
};

// The desktop helper's permissions.
struct WindowAccess {
  bool screen = false;         // Screen Recording
  bool accessibility = false;  // Accessibility
  bool checked = false;

  VORO_RECORD(WindowAccess) {
    v("screen", screen);
    v("accessibility", accessibility);
    v("checked", checked);
  }
};

// An agent's pending request for a window.
struct WindowAsk {
  std::uint32_t seq = 0;
  std::string reason;
  std::optional<std::string> app;

  VORO_RECORD(WindowAsk) {
    v("seq", seq);
    v("reason", reason);
    v("app", app);
  }
};

// How the agent's actions reach a granted window.
VORO_ENUM(WindowDrive, Native, Electron, Cdp);

// A window the user may grant, with the agent that holds it now.
struct Pickable {
  WindowInfo window;
  std::optional<proto::SessionId> holder;

  VORO_RECORD(Pickable) {
    v("window", window);
    v("holder", holder);
  }
};

// What the user asks the daemon to do with an agent's window.
struct WindowAction {
  VORO_UNIT(List);
  struct Grant {
    std::uint32_t window = 0;  // the window's id
    VORO_RECORD(Grant) { v(window); }
  };
  VORO_UNIT(Revoke);
  VORO_UNIT(TakeOver);
  VORO_UNIT(GiveBack);
  VORO_UNIT(CheckAccess);
  VORO_UNIT(Dismiss);
  VORO_UNIT(Reopen);
  VORO_VARIANTS(WindowAction, List, Grant, Revoke, TakeOver, GiveBack, CheckAccess, Dismiss, Reopen);
};

// The daemon's answer to a WindowAction.
struct WindowReply {
  struct Done {
    std::string sentence;
    VORO_RECORD(Done) { v(sentence); }
  };
  struct Windows {
    std::vector<Pickable> list;
    WindowAccess access;
    VORO_RECORD(Windows) {
      v("list", list);
      v("access", access);
    }
  };
  VORO_VARIANTS(WindowReply, Done, Windows);
};

// One agent's window as the apps see it.
struct WindowState {
  proto::LivePhase phase = proto::LivePhase::Empty;
  std::optional<WindowInfo> window;  // the granted window
  WindowAccess access;
  bool taken = false;  // the user took the window over; the agent waits
  bool busy = false;
  std::optional<proto::LiveNote> action;
  std::optional<WindowAsk> asked;
  WindowDrive drive = WindowDrive::Native;

  VORO_RECORD(WindowState) {
    v("phase", phase);
    v("window", window);
    v("access", access);
    v("taken", taken);
    v("busy", busy);
    v("action", action);
    v("asked", asked);
    v("drive", drive);
  }
};

}  // namespace window

VORO_EXTERN_CODEC(window::WindowInfo);
VORO_EXTERN_CODEC(window::WindowAccess);
VORO_EXTERN_CODEC(window::WindowAsk);
VORO_EXTERN_CODEC(window::Pickable);
VORO_EXTERN_CODEC(window::WindowAction);
VORO_EXTERN_CODEC(window::WindowReply);
VORO_EXTERN_CODEC(window::WindowState);
