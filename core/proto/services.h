// core/proto/services.h: a project's developer services as clients see them
// and drive them. The Services event carries one PortalInfo per project
// portal (its dev servers and Docker containers), ServiceLog a service's
// LogLines, and ServiceResult the answer to a ServiceCall (a ServiceOutput or
// an error text). Plain values declared with core/proto/record.h; they travel
// only in the binary form (their JSON form exists but nothing stores it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/record.h"

namespace proto {

VORO_ENUM(ServiceState, Stopped, Starting, Running, Crashed);
VORO_ENUM(DockerState, Absent, Stopped, Running);
VORO_ENUM(LogLevel, Info, Warn, Error);

// One dev server.
struct ServiceInfo {
  SessionId id;  // also names the service in ServiceLog
  std::string name;
  std::string command;
  ServiceState state = ServiceState::Stopped;
  std::optional<std::uint16_t> port;
  std::optional<SessionId> started_by;
  std::uint64_t since = 0;
  std::optional<std::int32_t> exit_code;
  std::optional<float> cpu;
  std::optional<std::uint64_t> memory;
  std::optional<std::string> last_line;

  VORO_RECORD(ServiceInfo) {
    v("id", id);
    v("name", name);
    v("command", command);
    v("state", state);
    v("port", port);
    v("started_by", started_by);
    v("since", since);
    v("exit_code", exit_code);
    v("cpu", cpu);
    v("memory", memory);
    v("last_line", last_line);
  }
};

// One Docker container of a project.
struct ContainerInfo {
  std::string id;
  std::string name;
  std::string service;  // its compose service
  bool running = false;
  std::string status;
  std::vector<std::uint16_t> ports;

  VORO_RECORD(ContainerInfo) {
    v("id", id);
    v("name", name);
    v("service", service);
    v("running", running);
    v("status", status);
    v("ports", ports);
  }
};

// One project portal with everything that runs for it.
struct PortalInfo {
  std::filesystem::path project;
  std::filesystem::path cwd;
  std::string slug;
  std::string url;
  std::uint16_t base = 0;  // first port of the portal's block
  std::optional<std::string> compose_project;
  std::optional<std::string> command;
  std::vector<std::string> candidates;
  std::vector<std::pair<std::string, std::string>> extras;
  std::vector<ServiceInfo> services;
  std::vector<std::pair<SessionId, std::uint16_t>> agent_ports;
  DockerState docker = DockerState::Absent;
  std::vector<ContainerInfo> containers;
  std::optional<std::string> lan;

  VORO_RECORD(PortalInfo) {
    v("project", project);
    v("cwd", cwd);
    v("slug", slug);
    v("url", url);
    v("base", base);
    v("compose_project", compose_project);
    v("command", command);
    v("candidates", candidates);
    v("extras", extras);
    v("services", services);
    v("agent_ports", agent_ports);
    v("docker", docker);
    v("containers", containers);
    v("lan", lan);
  }
};

// One line of a service's log.
struct LogLine {
  std::uint64_t ts = 0;
  LogLevel level = LogLevel::Info;
  std::string text;
  std::uint32_t repeat = 0;

  VORO_RECORD(LogLine) {
    v("ts", ts);
    v("level", level);
    v("text", text);
    v("repeat", repeat);
  }
};

// The successful result of a service call.
struct ServiceOutput {
  VORO_UNIT(Done);
  struct Text {
    std::string text;
    VORO_RECORD(Text) { v(text); }
  };
  struct Url {
    std::string url;
    VORO_RECORD(Url) { v(url); }
  };
  // The app opened to the local network (its address), or closed again.
  struct Shared {
    std::optional<std::string> url;
    VORO_RECORD(Shared) { v(url); }
  };
  VORO_VARIANTS(ServiceOutput, Done, Text, Url, Shared);
};

// Which dev server a call is about: by its id, or by name in a project's portal.
struct ServiceRef {
  struct Id {
    SessionId id;
    VORO_RECORD(Id) { v(id); }
  };
  struct Named {
    std::filesystem::path project;
    std::string name;
    VORO_RECORD(Named) {
      v("project", project);
      v("name", name);
    }
  };
  VORO_VARIANTS(ServiceRef, Id, Named);
};

// An operation on the developer services (answered by a ServiceOutput).
struct ServiceCall {
  VORO_UNIT(List);
  struct Open {
    std::filesystem::path project;
    bool start = false;  // start the web dev server when nothing answers
    VORO_RECORD(Open) {
      v("project", project);
      v("start", start);
    }
  };
  struct Start {
    std::filesystem::path project;
    std::optional<std::string> name;  // absent: "web"
    VORO_RECORD(Start) {
      v("project", project);
      v("name", name);
    }
  };
  struct Stop {
    ServiceRef service;
    VORO_RECORD(Stop) { v(service); }
  };
  struct Restart {
    ServiceRef service;
    VORO_RECORD(Restart) { v(service); }
  };
  struct Logs {
    ServiceRef service;
    std::optional<std::uint64_t> since;
    std::optional<std::string> filter;
    bool errors = false;
    std::uint32_t limit = 0;
    // How many lines to show at most: `limit`, 80 for 0, never above 2000.
    std::uint32_t lines() const;
    VORO_RECORD(Logs) {
      v("service", service);
      v("since", since);
      v("filter", filter);
      v("errors", errors);
      v("limit", limit);
    }
  };
  struct ContainerLogs {
    std::string container;
    std::uint32_t tail = 0;
    // How many lines to ask the Docker engine for: `tail` within 1 to 2000.
    std::uint32_t lines() const;
    // True when `container` is a non-empty text of ASCII letters, digits,
    // "_", "." and "-" that starts with a letter or digit (as Docker's names
    // and ids do), so it can stand in the engine's URL as it is: "." and ".."
    // would otherwise climb out of the container's path.
    bool valid() const;
    VORO_RECORD(ContainerLogs) {
      v("container", container);
      v("tail", tail);
    }
  };
  struct SetCommand {
    std::filesystem::path project;
    std::string command;  // empty clears it
    VORO_RECORD(SetCommand) {
      v("project", project);
      v("command", command);
    }
  };
  struct Share {
    std::filesystem::path project;
    bool on = false;
    VORO_RECORD(Share) {
      v("project", project);
      v("on", on);
    }
  };
  VORO_UNIT(StopAll);
  VORO_VARIANTS(ServiceCall, List, Open, Start, Stop, Restart, Logs, ContainerLogs, SetCommand, Share, StopAll);
};

}  // namespace proto

VORO_EXTERN_CODEC(proto::ServiceInfo);
VORO_EXTERN_CODEC(proto::ContainerInfo);
VORO_EXTERN_CODEC(proto::PortalInfo);
VORO_EXTERN_CODEC(proto::LogLine);
VORO_EXTERN_CODEC(proto::ServiceOutput);
VORO_EXTERN_CODEC(proto::ServiceRef);
VORO_EXTERN_CODEC(proto::ServiceCall);
