// bench/plugin_serve/served.h: what the serve benchmarks share: the hello
// fixture compiled into a folder with its boot line, and a real
// `voro-plugin-host serve` on pipes, started as the daemon starts it (an
// empty environment, the folder as its working directory, the boot line).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/line_pipe.h"
#include "core/digest.h"
#include "core/plugin/extension.h"
#include "core/runner.h"
#include "core/versioned.h"
#include "plugin-host/sandbox/cache.h"
#include "plugin-host/sandbox/engine_hash.h"

namespace plugin_bench {

namespace fs = std::filesystem;

[[noreturn]] inline void fail(const std::string& text) {
  std::fprintf(stderr, "plugin bench: %s\n", text.c_str());
  std::exit(1);
}

inline std::string fixture(const char* file) {
  auto bytes = versioned::read_bytes(std::string(VORO_PLUGIN_FIXTURES) + "/hello/" + file);
  if (!bytes || !*bytes) fail(std::string("build the hello fixture first (") + file + ")");
  return **bytes;
}

// The hello fixture copied into `dir` and compiled there.
struct Prepared {
  plugin::Boot boot;
  std::string boot_line;
};
inline Prepared prepare(const fs::path& dir) {
  const std::string wasm = fixture("plugin.wasm");
  fs::create_directories(dir);
  std::ofstream(dir / "plugin.wasm", std::ios::binary) << wasm;
  std::ofstream(dir / "voro-plugin.toml") << fixture("voro-plugin.toml");
  auto compiled = sandbox::compile(wasm, dir / "plugin.cwasm");
  if (!compiled) fail(compiled.error().text());
  Prepared p;
  p.boot.dir = dir;
  p.boot.wasm_sha256 = digest::sha256_hex(wasm);
  p.boot.cwasm_sha256 = compiled->cwasm_sha256;
  p.boot.engine = sandbox::engine_hash();
  p.boot_line = nlohmann::ordered_json{{"dir", dir.string()}, {"name", "hello"}, {"wasm_sha256", p.boot.wasm_sha256},
                                       {"cwasm_sha256", p.boot.cwasm_sha256}, {"engine", p.boot.engine}}
                    .dump();
  return p;
}

// The host in `dir`, served on pipes.
class Served {
 public:
  Served(const fs::path& dir, const std::string& boot) : Served(VORO_PLUGIN_HOST, {"serve"}, dir) { write_line(boot); }
  // `program` on the same pipes, for a floor: cat answers each line with itself.
  Served(const std::string& program, std::vector<std::string> args, const fs::path& dir)
      : pipe_(started({.program = program, .args = std::move(args), .cwd = dir, .env = runner::Env{}})) {}
  ~Served() { pipe_.finish(); }
  void write_line(const std::string& line) {
    if (Status written = pipe_.write_line(line); !written) fail("the host: " + written.error().text());
  }
  std::string next_line() {
    Result<std::string> line = pipe_.next_line();
    if (!line) fail("the host: " + line.error().text());
    return std::move(*line);
  }

 private:
  static bench::LinePipe started(runner::Command command) {
    Result<bench::LinePipe> pipe = bench::LinePipe::start(std::move(command));
    if (!pipe) fail(pipe.error().text());
    return std::move(*pipe);
  }

  bench::LinePipe pipe_;
};


// One `tools/call` of greet on the pipe, answered "hello".
inline void call_greet(Served& host, std::uint64_t id) {
  host.write_line(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                  R"(,"method":"tools/call","params":{"name":"greet","arguments":{"q":1}}})");
  const std::string line = host.next_line();
  if (line.find(R"("text":"hello")") == std::string::npos) fail("unexpected answer: " + line);
}

}  // namespace plugin_bench
