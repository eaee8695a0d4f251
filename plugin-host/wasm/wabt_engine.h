// plugin-host/wasm/wabt_engine.h: what the engine's own sources share. Only
// the C++17 sources of plugin-host/wasm/ include it (it brings libwabt's
// headers along).
#pragma once

#include <string>
#include <string_view>

#include "plugin-host/wasm/engine.h"
#include "wabt/common.h"
#include "wabt/feature.h"

namespace wabt_engine {

// The module name of the imports the rewriter adds; a guest's own import
// from it is refused.
inline constexpr std::string_view kImportModule = "voro:sandbox";
inline constexpr std::string_view kTick = "tick";
inline constexpr std::string_view kMemoryGrow = "memory.grow";
inline constexpr std::string_view kTableGrowFuncref = "table.grow.funcref";
inline constexpr std::string_view kTableGrowExternref = "table.grow.externref";
// Changes whenever the rewriter writes different code for the same input.
inline constexpr int kRewriterVersion = 4;
// Fuel handed out by one `tick`. A unit stands for at most 64 instructions
// of the guest's own (loop iterations and function entries pay by their
// length; short functions that neither loop nor call are free, their callers
// pay for the call): between two ticks run at most a few million
// instructions, some ms, and the value stack grows by at most about
// kFuel * 64 values.
inline constexpr int kFuel = 1000;
// Most parameters and locals one function may have (what other engines allow).
inline constexpr wabt::Index kMaxLocals = 50000;
// Deepest nesting of blocks, loops and ifs in one function.
inline constexpr wabt::Index kMaxNesting = 10000;

// WebAssembly's defaults plus extended constant expressions.
wabt::Features features();

// Engine::rewrite.
sandbox::Rewritten rewrite(std::string_view wasm);

}  // namespace wabt_engine
