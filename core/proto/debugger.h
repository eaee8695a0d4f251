// core/proto/debugger.h: one agent's debug session as the apps see it
// (`DebugState`, absent once the session ended) and what an app asks the
// daemon to do with it (`DebugCall`). Binary form only. Plain values; the
// record guide is core/proto/record.h.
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
  std::string reason;  // the adapter's word: breakpoint, step, exception, ...
  std::string file;
  std::uint32_t line = 0;  // from 1
  std::optional<std::string> code;    // the source line's text
  std::optional<std::string> detail;  // the exception's text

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
  std::string value;  // masked and shortened

  VORO_RECORD(DebugVar) {
    v("name", name);
    v("value", value);
  }
};

struct DebugState {
  DebugPhase phase = DebugPhase::Starting;
  std::string adapter;  // the adapter's label ("Node", "Go · Delve", ...)
  std::string program;
  std::optional<DebugStop> stop;  // while paused
  std::vector<DebugFrame> frames;  // top frame first
  std::uint32_t more_frames = 0;
  std::vector<DebugVar> locals;    // of the top frame
  std::uint32_t more_locals = 0;
  std::vector<std::string> breakpoints;  // "file:line"
  std::optional<std::int32_t> exit_code;
  bool taken = false;  // the user took over from the agent
  bool busy = false;
  std::vector<std::string> output;  // the program's latest lines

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

VORO_ENUM(DebugStep, Over, Into, Out);

// Continue, Step and Stop act only while the user has taken over.
struct DebugAction {
  VORO_UNIT(TakeOver);
  VORO_UNIT(GiveBack);
  VORO_UNIT(Continue);
  struct Step {
    DebugStep step = DebugStep::Over;
    VORO_RECORD(Step) { v(step); }
  };
  VORO_UNIT(Stop);
  VORO_VARIANTS(DebugAction, TakeOver, GiveBack, Continue, Step, Stop);
};

}  // namespace debug

VORO_EXTERN_CODEC(debug::DebugStop);
VORO_EXTERN_CODEC(debug::DebugFrame);
VORO_EXTERN_CODEC(debug::DebugVar);
VORO_EXTERN_CODEC(debug::DebugState);
VORO_EXTERN_CODEC(debug::DebugAction);
