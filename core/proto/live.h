// core/proto/live.h: what a client sees of a view it follows live (an agent's
// browser, a device screen, an app window or a duel; the view is named by a
// LiveTarget, live_target.h): its state around the frames (LiveState and its
// parts), what the page pretends to be (Emulation), and the result of one
// browser or device call (BrowserOutput). Plain values declared with
// core/proto/record.h.
//
// On the wire an f32 is four little-endian bytes and a fixed group (`rect`,
// `viewport`) its members with no count. Emulation also has a JSON form (the
// browser manager saves it): six keys, every one optional, `viewport` as
// [width, height, touch].
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/live_target.h"
#include "core/proto/record.h"
#include "core/wire.h"

namespace proto {

VORO_ENUM(LivePhase, Empty, Starting, Live, Parked, Crashed, Closed, Missing);
VORO_ENUM(DialogKind, Alert, Confirm, Prompt, BeforeUnload);
VORO_ENUM(PointerKind, Click, Type, Hover);
VORO_ENUM(ControlFrom, Mac, Phone);
// The colour scheme a page is made to see.
VORO_ENUM(Theme, System, Light, Dark);
VORO_ENUM(NetworkSpeed, Normal, Slow, Offline);

struct LiveTab {
  std::uint32_t id = 0;
  std::string url;
  std::string title;

  VORO_RECORD(LiveTab) {
    v("id", id);
    v("url", url);
    v("title", title);
  }
};

// A JavaScript dialog open on the page.
struct LiveDialog {
  DialogKind kind = DialogKind::Alert;
  std::string origin;
  std::string message;
  std::string default_text;

  VORO_RECORD(LiveDialog) {
    v("kind", kind);
    v("origin", origin);
    v("message", message);
    v("default_text", default_text);
  }
};

// A numbered note; a download's note names its file.
struct LiveNote {
  std::uint32_t seq = 0;
  std::string text;
  std::optional<std::filesystem::path> path;

  VORO_RECORD(LiveNote) {
    v("seq", seq);
    v("text", text);
    v("path", path);
  }
};

// Where the agent last pointed.
struct LivePointer {
  std::uint32_t seq = 0;
  float x = 0;
  float y = 0;
  std::array<float, 4> rect{};
  PointerKind kind = PointerKind::Click;
  std::string label;

  VORO_RECORD(LivePointer) {
    v("seq", seq);
    v("x", x);
    v("y", y);
    v("rect", rect);
    v("kind", kind);
    v("label", label);
  }
};

// Who drives the view: the agent, or a person who took it over.
struct Control {
  VORO_UNIT(Agent);
  struct Person {
    ControlFrom from = ControlFrom::Mac;
    std::uint64_t since = 0;
    bool waiting = false;
    std::optional<std::uint64_t> returns_at;
    std::vector<std::string> signed_in;
    VORO_RECORD(Person) {
      v("from", from);
      v("since", since);
      v("waiting", waiting);
      v("returns_at", returns_at);
      v("signed_in", signed_in);
    }
  };
  VORO_VARIANTS(Control, Agent, Person);
};

// What a page pretends to be; an absent field is not emulated.
struct Emulation {
  std::optional<std::tuple<std::uint16_t, std::uint16_t, bool>> viewport;  // width, height, touch
  std::optional<Theme> theme;
  std::optional<bool> reduced_motion;
  std::optional<std::string> locale;
  std::optional<std::string> timezone;
  std::optional<NetworkSpeed> network;

  VORO_RECORD(Emulation) {
    v("viewport", viewport);
    v("theme", theme);
    v("reduced_motion", reduced_motion);
    v("locale", locale);
    v("timezone", timezone);
    v("network", network);
  }
};

// The flow being recorded in the page.
struct Recording {
  std::uint32_t steps = 0;
  bool sign_in = false;

  VORO_RECORD(Recording) {
    v("steps", steps);
    v("sign_in", sign_in);
  }
};

// The state of one followed view, sent whole at every change.
struct LiveState {
  LivePhase phase = LivePhase::Empty;
  std::vector<LiveTab> tabs;
  std::uint32_t active = 0;
  std::uint8_t progress = 0;
  bool can_back = false;
  bool can_forward = false;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint32_t errors = 0;
  std::uint32_t failed = 0;
  std::optional<LiveDialog> dialog;
  bool file_chooser = false;
  bool busy = false;
  std::optional<LiveNote> action;
  std::optional<LiveNote> download;
  Control control;
  std::optional<std::string> handoff;
  std::optional<LivePointer> pointer;
  Emulation emulation;
  std::optional<std::string> login;
  std::optional<std::string> held;
  std::optional<LiveNote> notice;
  std::optional<std::string> sealed;
  std::optional<Recording> recording;

  VORO_RECORD(LiveState) {
    v("phase", phase);
    v("tabs", tabs);
    v("active", active);
    v("progress", progress);
    v("can_back", can_back);
    v("can_forward", can_forward);
    v("width", width);
    v("height", height);
    v("errors", errors);
    v("failed", failed);
    v("dialog", dialog);
    v("file_chooser", file_chooser);
    v("busy", busy);
    v("action", action);
    v("download", download);
    v("control", control);
    v("handoff", handoff);
    v("pointer", pointer);
    v("emulation", emulation);
    v("login", login);
    v("held", held);
    v("notice", notice);
    v("sealed", sealed);
    v("recording", recording);
  }
};

// The result of one browser or device call: a text, or a screenshot.
struct BrowserOutput {
  struct Text {
    std::string text;
    VORO_RECORD(Text) { v(text); }
  };
  struct Shot {
    std::string text;
    std::string path;
    wire::Bytes jpeg;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    VORO_RECORD(Shot) {
      v("text", text);
      v("path", path);
      v("jpeg", jpeg);
      v("width", width);
      v("height", height);
    }
  };
  VORO_VARIANTS(BrowserOutput, Text, Shot);
};

}  // namespace proto

VORO_EXTERN_CODEC(proto::LiveTab);
VORO_EXTERN_CODEC(proto::LiveDialog);
VORO_EXTERN_CODEC(proto::LiveNote);
VORO_EXTERN_CODEC(proto::LivePointer);
VORO_EXTERN_CODEC(proto::Control);
VORO_EXTERN_CODEC(proto::Emulation);
VORO_EXTERN_CODEC(proto::Recording);
VORO_EXTERN_CODEC(proto::LiveState);
VORO_EXTERN_CODEC(proto::BrowserOutput);
