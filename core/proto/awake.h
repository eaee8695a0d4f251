// core/proto/awake.h: how the daemon keeps the computer awake, as it
// publishes it (AwakeState, the Awake message and the JSON output of
// `voro awake`) and as awake.json keeps its settings (AwakeMode, AwakeTemp,
// AwakeEnd, BatteryRule, SleepEpisode, SleepCause). Plain values declared
// with core/proto/record.h; every time stamp is ms since the Unix epoch.
//
// JSON reading: AwakeTemp needs "end" and "since"; SleepEpisode needs "at",
// "cause" and "working", and reads a missing "woke" as not woken and a
// missing "terminals" as 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/proto/awake_change.h"
#include "core/proto/ids.h"
#include "core/proto/record.h"

namespace awake {

// The mode, the battery rule, the end of an override and the change itself
// are declared with the SetAwake request's payload; the same records here.
using proto::AwakeChange;
using proto::AwakeEnd;
using proto::AwakeMode;
using proto::BatteryRule;

// A temporary override of the mode.
struct AwakeTemp {
  AwakeEnd end;
  std::uint64_t since = 0;

  VORO_RECORD(AwakeTemp) {
    v("end", end);
    v("since", since);
  }
};

// One reason why the computer is held awake.
struct Reason {
  // A project's orchestrator works, running `crew` agents.
  struct Orchestrator {
    std::string project;
    std::uint32_t crew = 0;
    VORO_RECORD(Orchestrator) {
      v("project", project);
      v("crew", crew);
    }
  };
  struct Work {
    std::uint32_t agents = 0;
    std::uint32_t terminals = 0;
    std::uint32_t checks = 0;
    std::vector<std::string> projects;
    VORO_RECORD(Work) {
      v("agents", agents);
      v("terminals", terminals);
      v("checks", checks);
      v("projects", projects);
    }
  };
  // A stored hold.
  struct Hold {
    std::string label;
    AwakeEnd end;
    VORO_RECORD(Hold) {
      v("label", label);
      v("end", end);
    }
  };
  struct Queue {
    std::uint32_t tasks = 0;
    VORO_RECORD(Queue) { v("tasks", tasks); }
  };
  VORO_UNIT(Temp);
  VORO_UNIT(Always);
  // A routine is due soon.
  struct Routine {
    std::string title;
    std::uint64_t at = 0;
    VORO_RECORD(Routine) {
      v("title", title);
      v("at", at);
    }
  };
  VORO_UNIT(Phone);  // the phone app is open
  // A grace period after the work ended.
  struct Grace {
    std::uint64_t until = 0;
    std::uint32_t needs_you = 0;  // sessions waiting for the user
    VORO_RECORD(Grace) {
      v("until", until);
      v("needs_you", needs_you);
    }
  };
  VORO_VARIANTS(Reason, Orchestrator, Work, Hold, Queue, Temp, Always, Routine, Phone, Grace);
};

// Why the battery rule let go of the hold.
struct Released {
  struct Battery {
    std::uint8_t percent = 0;
    VORO_RECORD(Battery) { v(percent); }
  };
  VORO_UNIT(OnBattery);
  VORO_VARIANTS(Released, Battery, OnBattery);
};

struct Power {
  bool on_ac = false;
  std::optional<std::uint8_t> percent;
  std::optional<std::uint32_t> minutes_left;

  VORO_RECORD(Power) {
    v("on_ac", on_ac);
    v("percent", percent);
    v("minutes_left", minutes_left);
  }
};

struct Lid {
  bool closed = false;
  bool sleeps_on_close = false;

  VORO_RECORD(Lid) {
    v("closed", closed);
    v("sleeps_on_close", sleeps_on_close);
  }
};

struct SleepCause {
  VORO_UNIT(Lid);
  struct Battery {
    std::uint8_t percent = 0;
    VORO_RECORD(Battery) { v(percent); }
  };
  VORO_UNIT(OnBattery);
  VORO_UNIT(Forced);
  VORO_UNIT(Idle);
  VORO_VARIANTS(SleepCause, Lid, Battery, OnBattery, Forced, Idle);
};

// One sleep of the computer.
struct SleepEpisode {
  std::uint64_t at = 0;
  std::optional<std::uint64_t> woke;  // absent while it has not woken
  SleepCause cause;
  std::uint32_t working = 0;    // working agents plus running terminal commands
  std::uint32_t terminals = 0;  // how many of `working` were terminal commands

  VORO_RECORD(SleepEpisode) {
    v("at", at);
    v("woke", woke);
    v("cause", cause);
    v("working", working);
    v("terminals", terminals, proto::or_default);
  }
};

struct AwakeState {
  AwakeMode mode = AwakeMode::Agents;
  std::optional<AwakeTemp> temp;
  BatteryRule battery = BatteryRule::Down20;
  bool keep_screen = false;
  bool for_routines = false;
  bool holding = false;     // the computer is held awake right now
  std::vector<Reason> why;  // the main reason first
  std::optional<Released> released;
  Power power;
  std::optional<Lid> lid;
  bool hot = false;  // the system slows down because of heat
  std::vector<std::pair<std::string, std::uint64_t>> silent;  // sessions silent too long: label, last activity
  std::optional<SleepEpisode> last_sleep;
  std::vector<std::string> others;  // other programs that hold the computer awake
  std::vector<std::pair<std::string, std::uint64_t>> long_;  // commands running too long: label, start

  VORO_RECORD(AwakeState) {
    v("mode", mode);
    v("temp", temp);
    v("battery", battery);
    v("keep_screen", keep_screen);
    v("for_routines", for_routines);
    v("holding", holding);
    v("why", why);
    v("released", released);
    v("power", power);
    v("lid", lid);
    v("hot", hot);
    v("silent", silent);
    v("last_sleep", last_sleep);
    v("others", others);
    v("long", long_);
  }
};

}  // namespace awake

VORO_EXTERN_CODEC(awake::AwakeTemp);
VORO_EXTERN_CODEC(awake::Reason);
VORO_EXTERN_CODEC(awake::Released);
VORO_EXTERN_CODEC(awake::Power);
VORO_EXTERN_CODEC(awake::Lid);
VORO_EXTERN_CODEC(awake::SleepCause);
VORO_EXTERN_CODEC(awake::SleepEpisode);
VORO_EXTERN_CODEC(awake::AwakeState);
