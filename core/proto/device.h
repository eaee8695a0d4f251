// core/proto/device.h: an agent's simulated phone as clients draw it
// (`DeviceState`), the readiness of the machine's phone toolchains, the
// "bench" (`Bench`), and the user's requests on a device (`DeviceCall`) and
// on the bench (`Bench`). Binary form only. Plain values; the record guide
// is core/proto/record.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/proto/live.h"
#include "core/proto/record.h"

namespace device {

VORO_ENUM(Platform, Ios, Android);
VORO_ENUM(AppState, Running, Exited, Crashed);

// The app last opened on the device.
struct DeviceApp {
  std::string id;    // bundle identifier or package name
  std::string name;  // may be empty
  AppState state = AppState::Running;

  VORO_RECORD(DeviceApp) {
    v("id", id);
    v("name", name);
    v("state", state);
  }
};

struct BuildEnd {
  bool ok = false;
  std::uint32_t errors = 0;    // error lines in the build output
  std::uint32_t warnings = 0;
  std::uint64_t ms = 0;

  VORO_RECORD(BuildEnd) {
    v("ok", ok);
    v("errors", errors);
    v("warnings", warnings);
    v("ms", ms);
  }
};

// An app build, running while `ended` is absent.
struct BuildState {
  std::uint64_t started_at = 0;
  std::optional<BuildEnd> ended;

  VORO_RECORD(BuildState) {
    v("started_at", started_at);
    v("ended", ended);
  }
};

// The agent's last touch, in screen points.
struct DeviceTouch {
  std::uint32_t seq = 0;  // tells a new touch at the same point from the old one
  float x = 0;
  float y = 0;

  VORO_RECORD(DeviceTouch) {
    v("seq", seq);
    v("x", x);
    v("y", y);
  }
};

// The agent asks the user to take over the device.
struct HandoffAsk {
  std::string id;  // the question put to the user
  std::string reason;

  VORO_RECORD(HandoffAsk) {
    v("id", id);
    v("reason", reason);
  }
};

// What a client shows for one agent's device.
struct DeviceState {
  proto::LivePhase phase = proto::LivePhase::Empty;
  Platform platform = Platform::Ios;
  std::string model;  // the frame model's name; empty without one
  std::string os;
  std::string id;     // UDID or adb serial; empty without a device
  std::pair<std::uint16_t, std::uint16_t> points;  // screen size in points
  float scale = 0;    // pixels per point
  float radius = 0;   // screen corner radius, points
  float bezel = 0;    // frame width, points
  bool preparing = false;
  std::optional<DeviceApp> app;
  std::optional<BuildState> build;
  bool busy = false;  // an agent's device call is running
  std::optional<proto::LiveNote> action;
  std::optional<DeviceTouch> touch;
  bool dark = false;
  bool large_text = false;
  std::uint32_t log_errors = 0;
  bool view_only = false;
  std::optional<HandoffAsk> handoff;

  VORO_RECORD(DeviceState) {
    v("phase", phase);
    v("platform", platform);
    v("model", model);
    v("os", os);
    v("id", id);
    v("points", points);
    v("scale", scale);
    v("radius", radius);
    v("bezel", bezel);
    v("preparing", preparing);
    v("app", app);
    v("build", build);
    v("busy", busy);
    v("action", action);
    v("touch", touch);
    v("dark", dark);
    v("large_text", large_text);
    v("log_errors", log_errors);
    v("view_only", view_only);
    v("handoff", handoff);
  }
};

VORO_ENUM(BodyButton, Action, VolumeUp, VolumeDown, Power);
VORO_ENUM(Side, Left, Right, Top);

// A button drawn on the frame's edge.
struct SideButton {
  BodyButton kind = BodyButton::Action;
  Side side = Side::Left;
  float at = 0;   // from the frame's top (Left, Right) or left (Top)
  float len = 0;

  VORO_RECORD(SideButton) {
    v("kind", kind);
    v("side", side);
    v("at", at);
    v("len", len);
  }
};

// The camera cutout at the top of the screen, in points.
struct Cutout {
  struct Island {
    float w = 0;
    float h = 0;
    float top = 0;
    VORO_RECORD(Island) {
      v("w", w);
      v("h", h);
      v("top", top);
    }
  };
  struct Notch {
    float w = 0;
    float h = 0;
    VORO_RECORD(Notch) {
      v("w", w);
      v("h", h);
    }
  };
  VORO_VARIANTS(Cutout, Island, Notch);
};

// One phone frame the bench offers.
struct DeviceModel {
  std::string id;  // simulator device type or AVD name
  std::string name;
  Platform platform = Platform::Ios;
  std::string os;
  std::pair<std::uint16_t, std::uint16_t> points;
  float scale = 0;
  float radius = 0;
  float bezel = 0;
  std::vector<SideButton> buttons;
  std::optional<Cutout> cutout;

  VORO_RECORD(DeviceModel) {
    v("id", id);
    v("name", name);
    v("platform", platform);
    v("os", os);
    v("points", points);
    v("scale", scale);
    v("radius", radius);
    v("bezel", bezel);
    v("buttons", buttons);
    v("cutout", cutout);
  }
};

// Whether an iPhone simulator can be used.
struct IosReadiness {
  VORO_UNIT(Unknown);  // no check has run yet
  VORO_UNIT(NoXcode);
  struct License {
    std::string command;  // accepts the Xcode license
    VORO_RECORD(License) { v("command", command); }
  };
  struct FirstLaunch {
    std::string command;  // finishes Xcode's first launch
    VORO_RECORD(FirstLaunch) { v("command", command); }
  };
  struct NoRuntime {
    std::optional<std::uint8_t> downloading;  // percent of a runtime download under way
    VORO_RECORD(NoRuntime) { v("downloading", downloading); }
  };
  struct Broken {
    std::string detail;
    VORO_RECORD(Broken) { v("detail", detail); }
  };
  struct Ready {
    std::string xcode;  // the Xcode version, may be empty
    VORO_RECORD(Ready) { v("xcode", xcode); }
  };
  VORO_VARIANTS(IosReadiness, Unknown, NoXcode, License, FirstLaunch, NoRuntime, Broken, Ready);
};

// Whether an Android emulator can be used.
struct AndroidReadiness {
  VORO_UNIT(Unknown);
  VORO_UNIT(NoSdk);
  VORO_UNIT(NoAvd);
  struct Ready {
    std::vector<std::string> avds;
    VORO_RECORD(Ready) { v("avds", avds); }
  };
  VORO_VARIANTS(AndroidReadiness, Unknown, NoSdk, NoAvd, Ready);
};

// The state of the AXe helper.
struct Helper {
  VORO_UNIT(Missing);
  VORO_UNIT(Installing);
  struct Ready {
    std::string version;
    VORO_RECORD(Ready) { v("version", version); }
  };
  struct Failed {
    std::string error;
    VORO_RECORD(Failed) { v(error); }
  };
  VORO_VARIANTS(Helper, Missing, Installing, Ready, Failed);
};

// The bench as clients see it.
struct BenchInfo {
  IosReadiness ios;
  AndroidReadiness android;
  Helper helper;
  std::vector<DeviceModel> models;  // iOS models first, then one per Android virtual device
  std::uint32_t free_gb = 0;        // free space of the home volume, 10^9 bytes; 0 when unknown
  std::optional<std::filesystem::path> xcode_app;

  VORO_RECORD(BenchInfo) {
    v("ios", ios);
    v("android", android);
    v("helper", helper);
    v("models", models);
    v("free_gb", free_gb);
    v("xcode_app", xcode_app);
  }
};

// A user's request on an agent's device.
struct DeviceAction {
  struct TurnOn {
    Platform platform = Platform::Ios;
    std::optional<std::string> model;
    VORO_RECORD(TurnOn) {
      v("platform", platform);
      v("model", model);
    }
  };
  VORO_UNIT(TurnOff);
  VORO_UNIT(Relaunch);
  struct Appearance {
    bool dark = false;
    VORO_RECORD(Appearance) { v("dark", dark); }
  };
  struct TextSize {
    bool large = false;
    VORO_RECORD(TextSize) { v("large", large); }
  };
  VORO_UNIT(EraseAppData);
  VORO_UNIT(ShowOnMac);
  struct Logs {
    bool build = false;  // the build log, else the app log
    bool errors_only = false;
    VORO_RECORD(Logs) {
      v("build", build);
      v("errors_only", errors_only);
    }
  };
  VORO_UNIT(Screenshot);
  VORO_VARIANTS(DeviceAction, TurnOn, TurnOff, Relaunch, Appearance, TextSize, EraseAppData, ShowOnMac, Logs,
                Screenshot);
};

// A component the bench downloads: the AXe helper or the iOS simulator runtime.
VORO_ENUM(BenchInstall, Helper, Runtime);

}  // namespace device

VORO_EXTERN_CODEC(device::DeviceApp);
VORO_EXTERN_CODEC(device::BuildEnd);
VORO_EXTERN_CODEC(device::BuildState);
VORO_EXTERN_CODEC(device::DeviceTouch);
VORO_EXTERN_CODEC(device::HandoffAsk);
VORO_EXTERN_CODEC(device::DeviceState);
VORO_EXTERN_CODEC(device::SideButton);
VORO_EXTERN_CODEC(device::Cutout);
VORO_EXTERN_CODEC(device::DeviceModel);
VORO_EXTERN_CODEC(device::IosReadiness);
VORO_EXTERN_CODEC(device::AndroidReadiness);
VORO_EXTERN_CODEC(device::Helper);
VORO_EXTERN_CODEC(device::BenchInfo);
VORO_EXTERN_CODEC(device::DeviceAction);
