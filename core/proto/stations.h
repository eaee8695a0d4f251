// core/proto/stations.h: project stations: named folders on machines of the
// fleet where a project's agents run commands or start. A project's list of
// stations (postos.json, `Postos`), the rules a machine grants others for
// its folders (posto-rules.json, `PostoRules`) and the output of one command
// run on a station (`RunResult`). Plain values; the record guide is
// core/proto/record.h.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/record.h"

namespace postos {

// One station. JSON: `machine` and `resident` may be missing.
struct Posto {
  std::string name;  // short, within the project ("db", "app")
  std::optional<std::string> machine;  // absent: this machine
  std::filesystem::path path;
  std::optional<std::string> resident;  // the agent CLI that lives there

  VORO_RECORD(Posto) {
    v("name", name);
    v("machine", machine);
    v("path", path);
    v("resident", resident);
  }
};

struct ProjectPostos {
  std::filesystem::path project;
  std::vector<Posto> postos;

  VORO_RECORD(ProjectPostos) {
    v("project", project);
    v("postos", postos);
  }
};

// What a command may do on a station without the user's approval.
VORO_ENUM(RunMode, Livre, Leitura, Aprovacao, Fechado);
constexpr auto voro_json_names(RunMode) {
  return std::array<std::string_view, 4>{"livre", "leitura", "aprovacao", "fechado"};
}

// The translated description of a mode ("nothing runs", ...).
std::string label(RunMode mode);

// What one folder of this machine allows other machines. JSON: a missing
// `approval_minutes` reads as 15.
struct PostoRule {
  std::filesystem::path path;      // with everything below it
  std::vector<std::string> peers;  // machine names, compared byte for byte
  RunMode run = RunMode::Leitura;
  bool agents = false;             // may those machines start agents there
  std::uint32_t approval_minutes = 15;  // then a missing answer counts as Deny

  VORO_RECORD(PostoRule) {
    v("path", path);
    v("peers", peers);
    v("run", run);
    v("agents", agents);
    v("approval_minutes", approval_minutes, proto::or_default);
  }
};

// The result of one command run on a station.
struct RunOutput {
  std::optional<std::int32_t> code;  // absent when killed or ended by a signal
  std::string stdout_text;           // at most 64 KiB, secrets masked
  std::string stderr_text;
  bool truncated = false;
  std::string allowed;  // why it ran: "rule", or the mark of the user's approval

  VORO_RECORD(RunOutput) {
    v("code", code);
    v("stdout", stdout_text);
    v("stderr", stderr_text);
    v("truncated", truncated);
    v("allowed", allowed);
  }
};

}  // namespace postos

VORO_EXTERN_CODEC(postos::Posto);
VORO_EXTERN_CODEC(postos::ProjectPostos);
VORO_EXTERN_CODEC(postos::PostoRule);
VORO_EXTERN_CODEC(postos::RunOutput);
