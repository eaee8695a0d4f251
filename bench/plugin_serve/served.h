// bench/plugin_serve/served.h: what the serve benchmarks share: the hello
// fixture compiled into a folder with its boot line, and a real
// `voro-plugin-host serve` on pipes, started as the daemon starts it (an
// empty environment, the folder as its working directory, the boot line).
#pragma once

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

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
  Served(const std::string& program, std::vector<std::string> args, const fs::path& dir) {
    ::signal(SIGPIPE, SIG_IGN);
    runner::SpawnOptions streams;
    streams.in = runner::Stdio::Pipe;
    streams.out = runner::Stdio::Pipe;
    auto child = runner::spawn({.program = program, .args = std::move(args), .cwd = dir, .env = runner::Env{}},
                               streams);
    if (!child) fail(child.error().text());
    child_ = std::move(*child);
    in_ = child_.take_stdin();
    out_ = child_.take_stdout();
  }
  ~Served() {
    ::close(in_);
    child_.wait();
    ::close(out_);
  }
  void write_line(const std::string& line) {
    std::string framed = line + "\n";
    for (std::size_t done = 0; done < framed.size();) {
      ssize_t n = ::write(in_, framed.data() + done, framed.size() - done);
      if (n <= 0) fail("the host stopped reading");
      done += static_cast<std::size_t>(n);
    }
  }
  std::string next_line() {
    for (;;) {
      if (auto at = buffer_.find('\n', scanned_); at != std::string::npos) {
        std::string line = buffer_.substr(0, at);
        buffer_.erase(0, at + 1);
        scanned_ = 0;
        return line;
      }
      scanned_ = buffer_.size();
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 60'000) <= 0) fail("no answer from the host within a minute");
      char chunk[65536];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) fail("the host ended");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  runner::Child child_;
  int in_ = -1, out_ = -1;
  std::string buffer_;
  std::size_t scanned_ = 0;
};


// One `tools/call` of greet on the pipe, answered "hello".
inline void call_greet(Served& host, std::uint64_t id) {
  host.write_line(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                  R"(,"method":"tools/call","params":{"name":"greet","arguments":{"q":1}}})");
  const std::string line = host.next_line();
  if (line.find(R"("text":"hello")") == std::string::npos) fail("unexpected answer: " + line);
}

}  // namespace plugin_bench
