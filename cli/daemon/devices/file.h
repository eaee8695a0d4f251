// cli/daemon/devices/file.h: reading back the saved part of the device table.
// The device runtime writes the simulators and emulators it runs for agents
// to devices.json in the home folder so that a restarted daemon finds them
// again; load() is how every user of that table reads it. Nothing is cached:
// each caller reads the file afresh, under its own lock when it means to
// change and write it back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/proto/record.h"

namespace devices {

// One saved device. Only `platform` ("ios" or "android") must be present;
// every other key defaults to empty or 0.
struct SavedDev {
  std::string platform;
  std::string udid;
  std::string model;
  std::string runtime;
  std::string os;
  std::string app;
  std::string app_path;
  std::string exec;
  std::string app_name;
  std::string avd;
  std::uint16_t port = 0;
  std::uint32_t emulator_pid = 0;
  std::uint64_t emulator_started = 0;
  std::string package;
  std::uint64_t launched_at = 0;
  std::uint64_t log_cursor = 0;
  std::string log_seen;
  std::uint32_t log_errors = 0;

  VORO_RECORD(SavedDev) {
    v("platform", platform);
    v("udid", udid, proto::or_default);
    v("model", model, proto::or_default);
    v("runtime", runtime, proto::or_default);
    v("os", os, proto::or_default);
    v("app", app, proto::or_default);
    v("app_path", app_path, proto::or_default);
    v("exec", exec, proto::or_default);
    v("app_name", app_name, proto::or_default);
    v("avd", avd, proto::or_default);
    v("port", port, proto::or_default);
    v("emulator_pid", emulator_pid, proto::or_default);
    v("emulator_started", emulator_started, proto::or_default);
    v("package", package, proto::or_default);
    v("launched_at", launched_at, proto::or_default);
    v("log_cursor", log_cursor, proto::or_default);
    v("log_seen", log_seen, proto::or_default);
    v("log_errors", log_errors, proto::or_default);
  }
};

// The whole file: the format number, the golden simulators (mold key to
// UDID), each agent's device (by the agent's id text) and the devices still
// to delete. Default-made, it is the empty table.
struct Saved {
  std::uint32_t v = 0;
  std::map<std::string, std::string> goldens;
  std::map<std::string, SavedDev> agents;
  std::vector<SavedDev> doomed;

  VORO_RECORD(Saved) {
    v("v", this->v);
    v("goldens", goldens, proto::or_default);
    v("agents", agents, proto::or_default);
    v("doomed", doomed, proto::or_default);
  }
};

// devices.json in the home folder (VORO_HOME, read at each call).
std::filesystem::path path();

// The saved table. Never fails: a missing, unreadable or malformed file (a
// repeated or missing `v`, a value of the wrong type, an array of other than
// four elements, anything but white space after the value) gives the empty
// table, and the file is left as it is.
Saved load();

// The same reading of a text already in hand.
Saved parse(std::string_view text);

// The file's text for `saved`: pretty-printed with two-space indentation,
// `v` 1, `goldens` and `agents` always (keys sorted), `doomed` only when it
// holds records; in each record `platform` and `model` always, every other
// key only when it is not empty or 0.
std::string render(const Saved& saved);

}  // namespace devices

VORO_EXTERN_CODEC(devices::SavedDev);
VORO_EXTERN_CODEC(devices::Saved);
