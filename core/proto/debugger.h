// core/proto/debugger.h: one agent's debug session as the apps see it
// (DebugState: its phase, where and why the program stopped, the top of the
// call stack, the top frame's variables, the breakpoints and the program's
// latest output). The daemon sends it in the DebugState message; binary
// only. Plain values declared with core/proto/record.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/record.h"

namespace debug {

VORO_ENUM(DebugPhase, Starting, Running, Paused, Ended);

// Why and where the program stopped.
struct DebugStop {
  std::string reason;  // the adapter's word: a breakpoint, a step, an exception
  std::string file;
  std::uint32_t line = 0;            // from 1
  std::optional<std::string> code;   // the source line's text
  std::optional<std::string> detail; // the exception's text

  VORO_RECORD(DebugStop) {
    v("reason", reason);
    v("file", file);
    v("line", line);
    v("code", code);
    v("detail", detail);
  }
};

struct DebugFrame {
  std::string name;
  std::string file;
  std::uint32_t line = 0;  // 0 when the adapter gave none

  VORO_RECORD(DebugFrame) {
    v("name", name);
    v("file", file);
    v("line", line);
  }
};

struct DebugVar {
  std::string name;
  std::string value;

  VORO_RECORD(DebugVar) {
    v("name", name);
    v("value", value);
  }
};

struct DebugState {
  DebugPhase phase = DebugPhase::Starting;
  std::string adapter;  // the adapter's label ("Node", "Go · Delve", ...)
  std::string program;
  std::optional<DebugStop> stop;  // present while paused
  std::vector<DebugFrame> frames;  // top frame first
  std::uint32_t more_frames = 0;
  std::vector<DebugVar> locals;    // of the top frame
  std::uint32_t more_locals = 0;
  std::vector<std::string> breakpoints;  // "file:line"
  std::optional<std::int32_t> exit_code;
  bool taken = false;  // the user took debugging over from the agent
  bool busy = false;   // one of the agent's debug commands is running
  std::vector<std::string> output;

  VORO_RECORD(DebugState) {
    v("phase", phase);
    v("adapter", adapter);
    v("program", program);
    v("stop", stop);
    v("frames", frames);
    v("more_frames", more_frames);
    v("locals", locals);
    v("more_locals", more_locals);
    v("breakpoints", breakpoints);
    v("exit_code", exit_code);
    v("taken", taken);
    v("busy", busy);
    v("output", output);
  }
};

}  // namespace debug

VORO_EXTERN_CODEC(debug::DebugStop);
VORO_EXTERN_CODEC(debug::DebugFrame);
VORO_EXTERN_CODEC(debug::DebugVar);
VORO_EXTERN_CODEC(debug::DebugState);
