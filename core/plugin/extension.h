// core/plugin/extension.h: an installed extension as the daemon keeps it in
// its extension table: its names, what its manifest was granted, and the
// values of the boot record its host reads first. Plain values declared with
// core/proto/record.h; field order is the JSON key order.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/proto/record.h"

namespace plugin {

// One stored secret granted to an extension, and the hosts it may be sent to.
struct SecretGrant {
  std::string name;
  std::string label;
  bool required = false;
  std::vector<std::string> hosts;  // host patterns

  VORO_RECORD(SecretGrant) {
    v("name", name);
    v("label", label);
    v("required", required);
    v("hosts", hosts);
  }
};

// What the user granted an extension: the host patterns it may reach, its
// secrets, whether it may see the agents and show notifications, and the
// project events it receives.
struct Grant {
  std::vector<std::string> network;
  std::vector<SecretGrant> secrets;
  bool fleet = false;
  bool notify = false;
  std::vector<std::string> events;

  // What `wanted` asks for that `granted` does not already allow: network
  // entries no granted entry covers (a granted "*.D" covers the hosts below
  // D and "*." entries below D, never D itself), secrets not covered by the
  // first granted secret of their name (labels aside), fleet and notify
  // newly asked, events not granted. Never a plain set difference: an
  // update whose beyond() is empty installs without asking. (With the
  // manifest, core/plugin/manifest.cpp.)
  static Grant beyond(const Grant& wanted, const Grant& granted);
  // No network entry, secret or event, neither fleet nor notify.
  bool is_empty() const;

  VORO_RECORD(Grant) {
    v("network", network);
    v("secrets", secrets);
    v("fleet", fleet);
    v("notify", notify);
    v("events", events);
  }
};

// The first line a plug-in host reads: where the extension lives and which
// compiled forms of it the host may load.
struct Boot {
  std::filesystem::path dir;
  std::string name;
  std::string wasm_sha256;
  std::string cwasm_sha256;
  std::string engine;

  VORO_RECORD(Boot) {
    v("dir", dir);
    v("name", name);
    v("wasm_sha256", wasm_sha256);
    v("cwasm_sha256", cwasm_sha256);
    v("engine", engine);
  }
};

// One installed extension. `name` is its id: its folder under plugins/, its
// gateway entry and the key of its stored secrets ("plugin." + name).
struct Extension {
  std::string name;
  std::string title;  // the name shown to the user
  bool enabled = true;
  Grant grant;
  std::string wasm_sha256;
  std::string cwasm_sha256;
  std::string engine;

  VORO_RECORD(Extension) {
    v("name", name);
    v("title", title);
    v("enabled", enabled);
    v("grant", grant);
    v("wasm_sha256", wasm_sha256);
    v("cwasm_sha256", cwasm_sha256);
    v("engine", engine);
  }
};

// The boot record of `extension`, whose folder is `dir`.
Boot boot_of(const Extension& extension, const std::filesystem::path& dir);

}  // namespace plugin

VORO_EXTERN_CODEC(plugin::SecretGrant);
VORO_EXTERN_CODEC(plugin::Grant);
VORO_EXTERN_CODEC(plugin::Boot);
VORO_EXTERN_CODEC(plugin::Extension);
