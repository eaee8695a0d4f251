// core/flow/action.h: the action of one step of a recorded browser flow, and
// the readers of its parts. A step names one action by its key: "open" (an
// address), "sign_in", "click" (a target), "fill" and "press" (a key). A
// target is the element's accessible role and name. Each record reads from an
// object (members by name, others ignored, a repeated one refused) or from an
// array of its fields in order.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/record.h"
#include "core/result.h"

namespace flow {

struct Target {
  std::string role;
  std::string name;
  VORO_RECORD(Target) {
    v("role", role);
    v("name", name);
  }
};

struct Action {
  struct Open {
    static constexpr std::string_view voro_json_name = "open";
    std::string url;
    VORO_RECORD(Open) { v(url); }
  };
  struct SignIn {
    static constexpr std::string_view voro_json_name = "sign_in";
    std::string at;
    std::optional<std::string> then;
    Target password;
    VORO_RECORD(SignIn) {
      v("at", at);
      v("then", then);
      v("password", password);
    }
  };
  struct Click {
    static constexpr std::string_view voro_json_name = "click";
    Target target;
    VORO_RECORD(Click) { v(target); }
  };
  struct Fill {
    static constexpr std::string_view voro_json_name = "fill";
    Target target;
    std::string value;
    bool submit = false;
    VORO_RECORD(Fill) {
      v("target", target);
      v("value", value);
      v("submit", submit, proto::or_default);
    }
  };
  struct Press {
    static constexpr std::string_view voro_json_name = "press";
    std::string key;
    VORO_RECORD(Press) { v(key); }
  };
  VORO_VARIANTS(Action, Open, SignIn, Click, Fill, Press);
};

// Takes the step's action out of `step`, a step object whose other members
// are left for the step's other fields: the first member in document order
// whose key names an action (exact case) is read and removed. No such member
// fails with "no variant of enum Action found in flattened data"; a value
// that does not read fails with the reader's error, and `step` is unchanged.
Result<Action> take_action(nlohmann::ordered_json& step);

// The value under a step's "sign_in", "fill" or "click" key; the error names
// the field ("missing field `at`", "duplicate field `at`") or the shape.
Result<Action::SignIn> read_sign_in(const nlohmann::ordered_json& value);
Result<Action::Fill> read_fill(const nlohmann::ordered_json& value);
Result<Target> read_target(const nlohmann::ordered_json& value);

}  // namespace flow

VORO_EXTERN_CODEC(flow::Target);
VORO_EXTERN_CODEC(flow::Action);
