// core/proto/browser_call.h: one browser action made for an agent, the
// payload of the BrowserCall request. The agents' browser tools build these
// from their JSON arguments (field names are the argument keys) and the
// daemon carries them out in the agent's browser.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/live.h"
#include "core/proto/record.h"

namespace proto {

// A state the page is made to show for the gallery of mocked states.
VORO_ENUM(MockState, Error, Empty, Slow, Huge, Offline, Off);

// One field that the fill action fills in: an element reference or CSS
// selector, and the value ("true"/"false" for checkboxes, paths one per line
// for file fields).
struct FillField {
  std::string target;
  std::string value;

  VORO_RECORD(FillField) {
    v("target", target);
    v("value", value);
  }
};

// What a Wait action waits for (one argument at a time).
struct WaitFor {
  struct Text {
    std::vector<std::string> any;  // any one of them appearing ends the wait
    VORO_RECORD(Text) { v(any); }
  };
  struct Gone {
    std::string text;
    VORO_RECORD(Gone) { v(text); }
  };
  struct Selector {
    std::string selector;
    VORO_RECORD(Selector) { v(selector); }
  };
  struct Url {
    std::string part;
    VORO_RECORD(Url) { v(part); }
  };
  VORO_UNIT(NetworkIdle);
  struct Ms {
    std::uint32_t ms = 0;
    VORO_RECORD(Ms) { v(ms); }
  };
  VORO_VARIANTS(WaitFor, Text, Gone, Selector, Url, NetworkIdle, Ms);
};

struct BrowserCall {
  struct Open {
    std::string url;
    bool new_tab = false;
    VORO_RECORD(Open) {
      v("url", url);
      v("new_tab", new_tab);
    }
  };
  VORO_UNIT(Back);
  VORO_UNIT(Forward);
  VORO_UNIT(Reload);
  struct Snapshot {
    bool full = false;
    std::optional<std::string> scope;
    VORO_RECORD(Snapshot) {
      v("full", full);
      v("scope", scope);
    }
  };
  struct Click {
    std::string target;
    bool double_ = false;
    VORO_RECORD(Click) {
      v("target", target);
      v("double", double_);
    }
  };
  struct Hover {
    std::string target;
    VORO_RECORD(Hover) { v("target", target); }
  };
  struct Press {
    std::string keys;
    VORO_RECORD(Press) { v("keys", keys); }
  };
  struct Screenshot {
    bool full_page = false;
    std::optional<std::string> target;
    VORO_RECORD(Screenshot) {
      v("full_page", full_page);
      v("target", target);
    }
  };
  struct Eval {
    std::string js;
    VORO_RECORD(Eval) { v("js", js); }
  };
  struct Wait {
    WaitFor what;
    std::uint32_t timeout_ms = 0;
    VORO_RECORD(Wait) {
      v("what", what);
      v("timeout_ms", timeout_ms);
    }
  };
  struct Console {
    bool all = false;
    bool errors_only = false;
    std::optional<std::string> filter;
    VORO_RECORD(Console) {
      v("all", all);
      v("errors_only", errors_only);
      v("filter", filter);
    }
  };
  struct Network {
    std::optional<std::string> filter;
    bool failed = false;
    bool all = false;
    std::optional<std::uint16_t> body_of;
    VORO_RECORD(Network) {
      v("filter", filter);
      v("failed", failed);
      v("all", all);
      v("body_of", body_of);
    }
  };
  struct Tab {
    std::optional<std::uint16_t> tab;
    std::optional<std::uint16_t> close_tab;
    VORO_RECORD(Tab) {
      v("tab", tab);
      v("close_tab", close_tab);
    }
  };
  struct Find {
    std::string find;
    VORO_RECORD(Find) { v("find", find); }
  };
  struct Fill {
    std::vector<FillField> fields_;
    bool submit = false;
    bool slowly = false;
    VORO_RECORD(Fill) {
      v("fields", fields_);
      v("submit", submit);
      v("slowly", slowly);
    }
  };
  VORO_UNIT(Errors);
  struct Inspect {
    std::optional<std::string> target;
    VORO_RECORD(Inspect) { v("target", target); }
  };
  struct Handoff {
    std::string reason;
    std::optional<std::string> url;
    VORO_RECORD(Handoff) {
      v("reason", reason);
      v("url", url);
    }
  };
  struct Emulate {
    Emulation emulation;
    bool reset = false;
    VORO_RECORD(Emulate) {
      v("emulation", emulation);
      v("reset", reset);
    }
  };
  struct Matrix {
    std::optional<std::string> url;
    std::vector<std::uint16_t> widths;
    std::vector<Theme> themes;
    VORO_RECORD(Matrix) {
      v("url", url);
      v("widths", widths);
      v("themes", themes);
    }
  };
  struct Login {
    std::optional<std::string> login;  // the saved login's name
    VORO_RECORD(Login) { v("login", login); }
  };
  struct FlowRun {
    std::string name;
    std::map<std::string, std::string> params;
    VORO_RECORD(FlowRun) {
      v("name", name);
      v("params", params);
    }
  };
  struct Mock {
    std::optional<MockState> state;  // none: the gallery of states
    std::optional<std::string> match;
    std::optional<std::string> url;
    VORO_RECORD(Mock) {
      v("state", state);
      v("match", match);
      v("url", url);
    }
  };
  VORO_VARIANTS(BrowserCall, Open, Back, Forward, Reload, Snapshot, Click, Hover, Press, Screenshot, Eval, Wait,
                Console, Network, Tab, Find, Fill, Errors, Inspect, Handoff, Emulate, Matrix, Login, FlowRun, Mock);
};

}  // namespace proto

VORO_EXTERN_CODEC(proto::FillField);
VORO_EXTERN_CODEC(proto::WaitFor);
VORO_EXTERN_CODEC(proto::BrowserCall);
