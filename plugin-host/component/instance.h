// plugin-host/component/instance.h: one call's instance of a component: its
// core instances made in the call's store in the order the component
// builds them, each import taken from the instance the component names or
// bound to the host, and its exports called through the canonical ABI.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin-host/component/abi.h"
#include "plugin-host/component/binary.h"
#include "plugin-host/component/exports.h"
#include "plugin-host/wasm/engine.h"

namespace component {

// The host's side of an import the component lowers: the function `name`
// of the instance imported as `instance`, called with the guest as the
// lowering's options see it. None when the host has no such function.
using Bind = std::function<std::optional<sandbox::HostFunction>(std::string_view instance, std::string_view name,
                                                                 Guest& guest)>;

class Instance {
 public:
  // Makes every core instance of `linkage` over `modules` in `linked`. On
  // failure answers null and says why in `failure`.
  static std::unique_ptr<Instance> make(sandbox::Linked& linked, const Linkage& linkage,
                                        const std::vector<const sandbox::Module*>& modules, const Bind& bind,
                                        sandbox::Failure* failure);
  ~Instance();

  // An export of the component, ready for the calls of exports.h: the
  // guest its options name and its core function (with post-return).
  struct Export {
    std::unique_ptr<Guest> guest;
    sandbox::v0_1::CoreExport f;
    CoreCall post_return;
  };
  Result<std::unique_ptr<Export>> export_named(std::string_view name);

  // How the last core call failed (a trap, an exit, the budget), when one
  // did: it says more than the error a failed lift or lower carries.
  const std::optional<sandbox::Failure>& failure() const { return failure_; }
  Handles& handles() { return handles_; }

  struct Impl;

 private:
  Instance(std::unique_ptr<Impl> impl, Bind bind);
  std::unique_ptr<Impl> impl_;
  Bind bind_;
  std::optional<sandbox::Failure> failure_;
  Handles handles_;
  friend struct Impl;
};

}  // namespace component
