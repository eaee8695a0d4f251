// plugin-host/component/wasi_cli.cpp: wasi:cli and wasi:random. An extension
// has no environment, arguments or working folder, no terminal, a closed
// standard input and its standard output and error in the call's Printed
// buffers; exit ends the call.
#include <sys/random.h>

#include <cerrno>

#include "plugin-host/component/wasi_functions.h"
#include "plugin-host/wasm/engine.h"

namespace sandbox::wasi {
namespace {

using namespace component::types;

// A default Val has no items, which stands for an empty list whatever the element type, so one
// function serves both the environment and the arguments.
Result<std::vector<Val>> empty_list(Ctx&, std::vector<Val>&) { return one(Val{}); }
Result<std::vector<Val>> no_value(Ctx&, std::vector<Val>&) { return one(none()); }

// Overwrites the whole of `out`, whose size sets how much is read. getrandom may deliver fewer
// bytes than asked, so the loop goes on from `got` until none is left; an empty string succeeds
// without a system call.
Status fill(std::string& out) {
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    // A signal before any byte arrived is not a failure; the same request is made again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return errno_error("could not read the system's random source", errno);
    got += std::size_t(n);
  }
  return {};
}

Result<std::string> random_bytes(std::string_view function, std::uint64_t length) {
  // Refused before the host allocates: no guest can take more than its
  // memory budget, and the length is the guest's to choose.
  if (length > kMemoryBudget) {
    return Error(std::string(function) + " asked for " + std::to_string(length) + " bytes, more than the " +
                 std::to_string(kMemoryBudget / (1024 * 1024)) + " MB a call's memory may hold");
  }
  // The check above bounds `length`, so a guest's count is only now turned into an allocation.
  std::string out(std::size_t(length), '\0');
  VORO_TRY_STATUS(fill(out));
  return out;
}

Result<std::uint64_t> random_u64() {
  std::string bits(8, '\0');
  VORO_TRY_STATUS(fill(bits));
  std::uint64_t v = 0;
  // The first byte ends up highest: 0x01 then 0x02 gives 0x0102. Without the cast, a negative char
  // would sign-extend and set all the bits above it.
  for (char b : bits) v = v << 8 | std::uint8_t(b);
  return v;
}

// Both random interfaces get the system's source; only the names differ.
void add_random(Table& t, std::string_view interface, const std::string& bytes_name, const std::string& u64_name) {
  // The name is captured by copy because the table keeps the function after this call's references
  // are gone.
  t.add(interface, bytes_name, {u64()}, bytes(), [bytes_name](Ctx&, std::vector<Val>& a) -> Result<std::vector<Val>> {
    auto b = random_bytes(bytes_name, a.at(0).num);
    if (!b) return std::move(b).error();
    return one(Val::text(std::move(*b)));
  });
  t.add(interface, u64_name, {}, u64(), [](Ctx&, std::vector<Val>&) -> Result<std::vector<Val>> {
    auto v = random_u64();
    if (!v) return std::move(v).error();
    return one(Val::of(*v));
  });
}

void add_stdio(Table& t) {
  // Each call issues a new resource that counts towards kMaxResources. The null buffer is never
  // used, since reads of an input stream answer closed.
  t.add("wasi:cli/stdin", "get-stdin", {}, own("input-stream"),
        [](Ctx& c, std::vector<Val>&) { return issue(c, Resource{Kind::input_stream, nullptr, {}}); });
  // Streams from repeated calls share the call's one buffer, so their output lands there in the
  // order written.
  t.add("wasi:cli/stdout", "get-stdout", {}, own("output-stream"),
        [](Ctx& c, std::vector<Val>&) { return issue(c, Resource{Kind::output_stream, &c.res.out(), {}}); });
  t.add("wasi:cli/stderr", "get-stderr", {}, own("output-stream"),
        [](Ctx& c, std::vector<Val>&) { return issue(c, Resource{Kind::output_stream, &c.res.err(), {}}); });

  // Not a terminal: no terminal resource is ever handed out.
  add_foreign_drop(t, "wasi:cli/terminal-input", "terminal-input");
  add_foreign_drop(t, "wasi:cli/terminal-output", "terminal-output");
  t.add("wasi:cli/terminal-stdin", "get-terminal-stdin", {}, option(own("terminal-input")), no_value);
  t.add("wasi:cli/terminal-stdout", "get-terminal-stdout", {}, option(own("terminal-output")), no_value);
  t.add("wasi:cli/terminal-stderr", "get-terminal-stderr", {}, option(own("terminal-output")), no_value);
}

}  // namespace

void add_cli(Table& t) {
  constexpr std::string_view env = "wasi:cli/environment";
  t.add(env, "get-environment", {}, list(tuple({string(), string()})), empty_list);
  t.add(env, "get-arguments", {}, list(string()), empty_list);
  t.add(env, "initial-cwd", {}, option(string()), no_value);

  constexpr std::string_view exit = "wasi:cli/exit";
  // The argument is a result without payloads, so `num` is its case: 0 (ok) gives status 0, and 1
  // (error) gives status 1. Returning an Error rather than an answer is what ends the call.
  t.add(exit, "exit", {result(nullptr, nullptr)}, nullptr,
        [](Ctx&, std::vector<Val>& a) -> Result<std::vector<Val>> { return exit_error(a.at(0).num == 0 ? 0 : 1); });
  t.add(exit, "exit-with-code", {u8()}, nullptr,
        [](Ctx&, std::vector<Val>& a) -> Result<std::vector<Val>> { return exit_error(std::uint8_t(a.at(0).num)); });

  add_stdio(t);

  add_random(t, "wasi:random/random", "get-random-bytes", "get-random-u64");
  add_random(t, "wasi:random/insecure", "get-insecure-random-bytes", "get-insecure-random-u64");
  t.add("wasi:random/insecure-seed", "insecure-seed", {}, tuple({u64(), u64()}),
        [](Ctx&, std::vector<Val>&) -> Result<std::vector<Val>> {
          // Both halves are drawn before either is checked; if both fail, the first error is
          // reported.
          auto a = random_u64(), b = random_u64();
          if (!a) return std::move(a).error();
          if (!b) return std::move(b).error();
          return one(Val::all({Val::of(*a), Val::of(*b)}));
        });
}

}  // namespace sandbox::wasi
