// core/proto/live_input.h: what a client sends into a view it follows live
// (LiveInput, after the view's LiveTarget). Clients write it, the daemon
// reads it; the binary form is the only one that travels. Plain values
// declared with core/proto/record.h.
//
// Pointer positions and wheel deltas are CSS pixels of the page's viewport;
// `modifiers` is the DevTools bit set (1 Alt, 2 Ctrl, 4 Meta, 8 Shift).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/live.h"
#include "core/proto/record.h"

namespace proto {

VORO_ENUM(MouseKind, Pressed, Released, Moved);
VORO_ENUM(MouseButton, None, Left, Middle, Right);
// A device's hardware buttons; Assistant is Siri on an iPhone.
VORO_ENUM(DeviceButton, Home, Lock, Assistant, Back, AppSwitcher);

struct LiveInput {
  struct Mouse {
    MouseKind kind = MouseKind::Moved;
    float x = 0;
    float y = 0;
    MouseButton button = MouseButton::None;
    std::uint8_t buttons = 0;  // the held buttons, a bit set
    std::uint8_t click_count = 0;
    std::uint8_t modifiers = 0;
    VORO_RECORD(Mouse) {
      v("kind", kind);
      v("x", x);
      v("y", y);
      v("button", button);
      v("buttons", buttons);
      v("click_count", click_count);
      v("modifiers", modifiers);
    }
  };
  struct Wheel {
    float x = 0;
    float y = 0;
    float delta_x = 0;
    float delta_y = 0;
    std::uint8_t modifiers = 0;
    VORO_RECORD(Wheel) {
      v("x", x);
      v("y", y);
      v("delta_x", delta_x);
      v("delta_y", delta_y);
      v("modifiers", modifiers);
    }
  };
  struct Key {
    bool down = false;
    std::string key;
    std::string code;
    std::uint16_t key_code = 0;
    std::uint8_t modifiers = 0;
    std::vector<std::string> commands;  // editing commands
    VORO_RECORD(Key) {
      v("down", down);
      v("key", key);
      v("code", code);
      v("key_code", key_code);
      v("modifiers", modifiers);
      v("commands", commands);
    }
  };
  struct Text {
    std::string text;
    VORO_RECORD(Text) { v("text", text); }
  };
  // An input-method composition in progress.
  struct Compose {
    std::string text;
    std::uint32_t selection_start = 0;
    std::uint32_t selection_end = 0;
    VORO_RECORD(Compose) {
      v("text", text);
      v("selection_start", selection_start);
      v("selection_end", selection_end);
    }
  };
  struct Navigate {
    std::string url;
    VORO_RECORD(Navigate) { v("url", url); }
  };
  VORO_UNIT(Back);
  VORO_UNIT(Forward);
  VORO_UNIT(Reload);
  VORO_UNIT(Copy);
  VORO_UNIT(Cut);
  struct SelectTab {
    std::uint32_t id = 0;
    VORO_RECORD(SelectTab) { v("id", id); }
  };
  struct CloseTab {
    std::uint32_t id = 0;
    VORO_RECORD(CloseTab) { v("id", id); }
  };
  // The answer to the page's JavaScript dialog.
  struct Dialog {
    bool accept = false;
    std::optional<std::string> text;
    VORO_RECORD(Dialog) {
      v("accept", accept);
      v("text", text);
    }
  };
  // Files for the open file chooser.
  struct Files {
    std::vector<std::filesystem::path> paths;
    VORO_RECORD(Files) { v("paths", paths); }
  };
  VORO_UNIT(StopLoading);
  struct Button {
    DeviceButton button = DeviceButton::Home;
    VORO_RECORD(Button) { v("button", button); }
  };
  // The user takes the agent's page over, or stays in control.
  VORO_UNIT(TakeOver);
  VORO_UNIT(Stay);
  // The user gives the page back, with a note, first saving the login under
  // `login` when given.
  struct GiveBack {
    std::optional<std::string> note;
    std::optional<std::string> login;
    VORO_RECORD(GiveBack) {
      v("note", note);
      v("login", login);
    }
  };
  struct Emulate {
    Emulation emulation;
    VORO_RECORD(Emulate) { v(emulation); }
  };
  // Saves the page's current login under `name`; `share` hands it to the
  // project's other agents too.
  struct SaveLogin {
    std::string name;
    bool share = false;
    VORO_RECORD(SaveLogin) {
      v("name", name);
      v("share", share);
    }
  };
  // Signs the browser in with a saved login, or as a guest when absent.
  struct SwitchLogin {
    std::optional<std::string> login;
    VORO_RECORD(SwitchLogin) { v("login", login); }
  };
  // Lets the agent see a sealed site again.
  struct Unseal {
    std::string origin;
    VORO_RECORD(Unseal) { v("origin", origin); }
  };
  VORO_UNIT(RecordFlow);
  // A note the user adds to the flow being recorded.
  struct FlowNote {
    std::string text;
    VORO_RECORD(FlowNote) { v("text", text); }
  };
  struct SaveFlow {
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> login;
    VORO_RECORD(SaveFlow) {
      v("name", name);
      v("description", description);
      v("login", login);
    }
  };
  VORO_UNIT(DiscardRecording);
  VORO_UNIT(CaptureStates);
  // Opens the address, or one the browser manager chooses when absent or blank.
  struct Open {
    std::optional<std::string> url;
    VORO_RECORD(Open) { v("url", url); }
  };
  VORO_VARIANTS(LiveInput, Mouse, Wheel, Key, Text, Compose, Navigate, Back, Forward, Reload, Copy, Cut, SelectTab,
                CloseTab, Dialog, Files, StopLoading, Button, TakeOver, Stay, GiveBack, Emulate, SaveLogin, SwitchLogin,
                Unseal, RecordFlow, FlowNote, SaveFlow, DiscardRecording, CaptureStates, Open);
};

}  // namespace proto

VORO_EXTERN_CODEC(proto::LiveInput);
